#include "engine/assets/api/vt_file.h"

#include "engine/assets/internal/little_endian.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace kemlin::assets {
namespace {

constexpr char kMagic[4] = {'K', 'V', 'T', '1'};
constexpr std::uint32_t kMinSide = 128;
constexpr std::uint32_t kMaxSide = 65536;

using internal::U32;
using internal::U64;

bool ValidSide(std::uint32_t side) {
  return side >= kMinSide && side <= kMaxSide && (side & (side - 1)) == 0;
}

std::uint32_t PagesAcross(std::uint32_t side, std::uint32_t level) {
  const std::uint32_t texels = std::max<std::uint32_t>(side >> level, 1);
  return (texels + kVtPageSize - 1) / kVtPageSize;
}

std::string Mismatch(std::string_view field, std::uint64_t value, std::uint64_t expected) {
  return fmt::format("virtual texture: {} is {}, expected {}", field, value, expected);
}

}  // namespace

ReadResult<VtHeader> ReadVtHeader(std::span<const std::byte> bytes) {
  using Result = ReadResult<VtHeader>;
  if (bytes.size() < kVtHeaderSize) {
    return Result::Fail(fmt::format("virtual texture: {} bytes, shorter than the header", bytes.size()));
  }
  Result result;
  VtHeader& header = result.value;
  header.width = U32(bytes, 8);
  header.height = U32(bytes, 12);
  if (!ValidSide(header.width) || !ValidSide(header.height)) {
    return Result::Fail(fmt::format("virtual texture: {} x {} is not a power of two from 128 to 65536",
                                    header.width, header.height));
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return Result::Fail("virtual texture: no KVT1 magic");
  if (const std::uint32_t version = U32(bytes, 4); version != kVtVersion) {
    return Result::Fail(Mismatch("version", version, kVtVersion));
  }

  // With both sides powers of two from 128, level l ends when the larger side halved l
  // times reaches 128: at most 10 levels.
  std::uint32_t levels = 1;
  while ((std::max(header.width, header.height) >> (levels - 1)) > kVtPageSize) ++levels;
  std::uint32_t pages = 0;
  for (std::uint32_t l = 0; l < levels; ++l) {
    header.columns[l] = PagesAcross(header.width, l);
    header.rows[l] = PagesAcross(header.height, l);
    header.first_page[l] = pages;
    pages += header.columns[l] * header.rows[l];
  }
  header.level_count = U32(bytes, 16);
  if (header.level_count != levels) return Result::Fail(Mismatch("level count", header.level_count, levels));
  if (const std::uint32_t v = U32(bytes, 20); v != kVtPageSize) return Result::Fail(Mismatch("page size", v, kVtPageSize));
  if (const std::uint32_t v = U32(bytes, 24); v != kVtBorder) return Result::Fail(Mismatch("border", v, kVtBorder));
  if (const std::uint32_t v = U32(bytes, 28); v != kVtPageBytes) {
    return Result::Fail(Mismatch("page bytes", v, kVtPageBytes));
  }
  header.page_count = U32(bytes, 32);
  if (header.page_count != pages) return Result::Fail(Mismatch("page count", header.page_count, pages));
  const std::uint32_t indexed = U32(bytes, 40);
  if (indexed > 1) return Result::Fail(fmt::format("virtual texture: indexed flag is {}", indexed));
  header.indexed = indexed == 1;
  header.second_value = U64(bytes, 56);
  if (header.second_value < kVtPageBytes) {
    return Result::Fail(fmt::format("virtual texture: value at byte 56 is {}, below one page's {} bytes",
                                    header.second_value, kVtPageBytes));
  }
  header.data_offset = U64(bytes, 48);
  const std::uint64_t data_start =
      kVtHeaderSize + (header.indexed ? 4 * (std::uint64_t{header.page_count} + 1) : 0);
  if (header.data_offset < data_start) {
    return Result::Fail(fmt::format("virtual texture: data offset {} is below {}", header.data_offset, data_start));
  }
  return result;
}

ReadResult<std::vector<std::uint32_t>> ReadVtIndex(const VtHeader& header, std::span<const std::byte> bytes) {
  using Result = ReadResult<std::vector<std::uint32_t>>;
  Result result;
  if (!header.indexed) return result;
  const std::uint64_t entries = std::uint64_t{header.page_count} + 1;
  if (bytes.size() < entries * 4) {
    return Result::Fail(fmt::format("virtual texture: page index needs {} bytes, {} given", entries * 4,
                                    bytes.size()));
  }
  std::vector<std::uint32_t>& table = result.value;
  table.resize(entries);
  std::memcpy(table.data(), bytes.data(), entries * 4);
  if (table[0] != 0) return Result::Fail(fmt::format("virtual texture: page index starts at {}", table[0]));
  for (std::size_t n = 0; n + 1 < table.size(); ++n) {
    if (table[n + 1] <= table[n] || table[n + 1] - table[n] > 2 * kVtPageBytes) {
      return Result::Fail(fmt::format("virtual texture: page {} spans {} to {}", n, table[n], table[n + 1]));
    }
  }
  return result;
}

VtPage LocateVtPage(const VtHeader& header, std::uint32_t page) {
  std::uint32_t level = 0;
  while (level + 1 < header.level_count && header.first_page[level + 1] <= page) ++level;
  const std::uint32_t k = page - header.first_page[level];
  const std::uint32_t columns = header.columns[level];
  if (columns == 0) return {};  // not a header ReadVtHeader accepted
  return {level, k % columns, k / columns};
}

}  // namespace kemlin::assets
