#include "engine/render/api/frame_constants.h"

#include <bit>

namespace kemlin::render {
namespace {

std::uint32_t ToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return sign | 0x7E00u;   // NaN
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;  // 65520 and up, infinity
  if (magnitude >= 0x38800000u) {                       // 2^-14: a normal half
    const std::uint32_t exponent = (magnitude >> 23) - 127u + 15u;
    const std::uint32_t mantissa = magnitude & 0x7FFFFFu;
    std::uint32_t half = (exponent << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
    return sign | half;
  }
  if (magnitude < 0x33000000u) return sign;  // below 2^-25
  // Subnormal: the value in units of 2^-24, rounded to nearest even.
  const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
  const int exponent = static_cast<int>(magnitude >> 23) - 127;
  const auto shift = static_cast<std::uint32_t>(-(exponent + 1));
  std::uint32_t half = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
  const std::uint32_t halfway = 1u << (shift - 1u);
  if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
  return sign | half;
}

}  // namespace

FrameConstants InitialFrameConstants() {
  FrameConstants constants;
  constants.exposure = 1.0f;
  constants.sun_angular_radius = 0.00465f;
  return constants;
}

std::uint32_t PackHalf2(float a, float b) {
  return ToHalf(a) | (ToHalf(b) << 16);
}

FrameCamera CameraOf(const FrameConstants& constants) {
  const auto axis = [&](int i) {
    return static_cast<double>(constants.camera_pos_hi[i]) +
           static_cast<double>(constants.camera_pos_lo[i]);
  };
  return {axis(0), axis(1), axis(2)};
}

}  // namespace kemlin::render
