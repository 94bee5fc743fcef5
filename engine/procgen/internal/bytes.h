#pragma once

// Little-endian loads and stores for the byte forms of this module.

#include <bit>
#include <cstdint>
#include <cstring>

namespace kemlin::procgen {

// The byte forms are little-endian, as the machines this builds for are: a copy suffices.
static_assert(std::endian::native == std::endian::little);

inline void StoreLe32(std::uint8_t* out, std::uint32_t v) { std::memcpy(out, &v, 4); }
inline void StoreLe64(std::uint8_t* out, std::uint64_t v) { std::memcpy(out, &v, 8); }
inline std::uint32_t LoadLe32(const std::uint8_t* in) {
  std::uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}
inline std::uint64_t LoadLe64(const std::uint8_t* in) {
  std::uint64_t v;
  std::memcpy(&v, in, 8);
  return v;
}

}  // namespace kemlin::procgen
