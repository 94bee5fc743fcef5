#include "libs/shader_common/api/shader_common.h"

#include <gtest/gtest.h>

namespace kemlin::shader_common {
namespace {

SC_FUNC void Split(SC_IN(vec3) v, SC_OUT(uint) bits, SC_INOUT(float) sum) {
  bits = floatBitsToUint(v.x);
  sum += clamp(v.y, 0.0f, 1.0f);
}

TEST(ShaderCommon, GlslSpellingsWorkInCpp) {
  // Parenthesised construction, casts, qualifiers and bit reinterpretation as GLSL writes them.
  const vec3 v = vec3(1.5f, 2.0f, -3.0f);
  uint bits = 0;
  float sum = 0.25f;
  Split(v, bits, sum);
  EXPECT_EQ(bits, 0x3FC00000u);
  EXPECT_EQ(sum, 1.25f);
  EXPECT_EQ(uintBitsToFloat(bits), 1.5f);
  EXPECT_EQ(intBitsToFloat(floatBitsToInt(-2.0f)), -2.0f);
  EXPECT_EQ(uint(3.9f), 3u);
  EXPECT_EQ(int(uint(7)), 7);
}

TEST(ShaderCommon, BuiltinsMatchGlsl) {
  EXPECT_EQ(clamp(-1, 0, 5), 0);
  EXPECT_EQ(clamp(9u, 2u, 4u), 4u);
  EXPECT_FLOAT_EQ(fract(-0.25f), 0.75f);
  EXPECT_FLOAT_EQ(mix(2.0f, 4.0f, 0.25f), 2.5f);
  EXPECT_FLOAT_EQ(smoothstep(0.0f, 2.0f, 1.0f), 0.5f);
  EXPECT_EQ(smoothstep(0.65f, 1.0f, 0.5f), 0.0f);
  EXPECT_EQ(smoothstep(0.65f, 1.0f, 1.5f), 1.0f);
  EXPECT_EQ(bitCount(0x80000101u), 3);
  EXPECT_EQ(cross(vec3(1, 0, 0), vec3(0, 1, 0)), vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(dot(vec3(1, 2, 3), vec3(4, -5, 6)), 12.0f);
}

}  // namespace
}  // namespace kemlin::shader_common
