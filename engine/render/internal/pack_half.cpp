#include "engine/render/api/pack_half.h"

#include <bit>

namespace kemlin::render {

std::uint16_t FloatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return sign | 0x7E00u;  // NaN
  // 65520 (0x477FF000) and above round to infinity, infinity included.
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;
  const std::int32_t exponent = static_cast<std::int32_t>(magnitude >> 23) - 127;
  if (exponent >= -14) {
    // Normal half: drop 13 mantissa bits, rounding to nearest even (a carry moves the
    // exponent, which stays below infinity by the test above).
    const std::uint32_t rebased = magnitude - (112u << 23);
    const std::uint32_t rounded = rebased + 0x0FFFu + ((rebased >> 13) & 1u);
    return static_cast<std::uint16_t>(sign | (rounded >> 13));
  }
  if (exponent < -25) return sign;  // below 2^-25: zero
  // Subnormal half: the value in units of 2^-24 is the 24-bit mantissa shifted right by
  // -exponent - 1 (14 to 24 places), rounded to nearest even.
  const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
  const auto shift = static_cast<std::uint32_t>(-exponent - 1);
  const std::uint32_t whole = mantissa >> shift;
  const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
  const std::uint32_t half_way = 1u << (shift - 1);
  std::uint32_t result = whole;
  if (remainder > half_way || (remainder == half_way && (whole & 1u) != 0)) ++result;
  return static_cast<std::uint16_t>(sign | result);
}

std::uint32_t PackHalf2(float a, float b) {
  return static_cast<std::uint32_t>(FloatToHalf(a)) | (static_cast<std::uint32_t>(FloatToHalf(b)) << 16);
}

}  // namespace kemlin::render
