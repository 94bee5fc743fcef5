#pragma once

// Little-endian fields of the binary asset formats, read at byte offsets the caller has
// already checked against the size of `bytes`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kemlin::assets::internal {

inline std::uint32_t U32(std::span<const std::byte> bytes, std::uint64_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

inline std::uint64_t U64(std::span<const std::byte> bytes, std::uint64_t at) {
  std::uint64_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace kemlin::assets::internal
