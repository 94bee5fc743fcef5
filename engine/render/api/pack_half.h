#pragma once

// Two floats packed into one 32-bit word of IEEE binary16 halves, as the scene's packed
// vertex data holds them.

#include <cstdint>

namespace kemlin::render {

// `a` in the low 16 bits, `b` in the high 16 bits, each rounded to nearest even: NaN
// becomes a quiet NaN with its sign, magnitudes from 65520 on become infinity, below 2^-25
// a signed zero.
std::uint32_t PackHalf2(float a, float b);
// One half of the pair.
std::uint16_t FloatToHalf(float value);

}  // namespace kemlin::render
