#pragma once

// Virtual texture page files ("KVT1", ".kvt"): a large texture stored as 128 x 128 texel
// pages with a 4-texel border, level by level, behind a 64-byte header and an optional
// page index table. Pages are numbered level by level from level 0, row by row, left to
// right. Everything is little-endian.

#include "engine/assets/api/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kemlin::assets {

inline constexpr std::size_t kVtHeaderSize = 64;
inline constexpr std::uint32_t kVtVersion = 2;
inline constexpr std::uint32_t kVtPageSize = 128;
inline constexpr std::uint32_t kVtBorder = 4;
inline constexpr std::uint32_t kVtPageBytes = 18496;  // 136 x 136 texels in 16-byte 4 x 4 blocks
inline constexpr std::uint32_t kVtMaxLevels = 16;

struct VtHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t level_count = 0;
  std::uint32_t page_count = 0;
  bool indexed = false;
  std::uint64_t data_offset = 0;
  std::uint64_t second_value = 0;  // the 64-bit value at byte 56; at least one page's bytes
  std::array<std::uint32_t, kVtMaxLevels> columns{};
  std::array<std::uint32_t, kVtMaxLevels> rows{};
  std::array<std::uint32_t, kVtMaxLevels> first_page{};
};

struct VtPage {
  std::uint32_t level = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};

ReadResult<VtHeader> ReadVtHeader(std::span<const std::byte> bytes);
// `bytes` are what follows the header. Empty table when the file is not indexed; page n's
// stored bytes are entries n to n + 1, relative to the data offset.
ReadResult<std::vector<std::uint32_t>> ReadVtIndex(const VtHeader& header, std::span<const std::byte> bytes);
// `page` must be below the header's page count.
VtPage LocateVtPage(const VtHeader& header, std::uint32_t page);

}  // namespace kemlin::assets
