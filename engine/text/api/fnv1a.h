#pragma once

// 64-bit FNV-1a: the hash of names and of compiled tables' contents, identical on every
// machine. Values are fed as their bytes in memory order (little-endian hosts).

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kemlin::text {

inline constexpr std::uint64_t kFnv1aBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

constexpr std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1aBasis) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1aPrime;
  }
  return hash;
}

// Feeds the bytes of a trivially copyable value into `hash`.
template <class T>
void Fnv1a64Feed(std::uint64_t& hash, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  hash = Fnv1a64(std::string_view(bytes, sizeof(T)), hash);
}

}  // namespace kemlin::text
