#include "libs/shader_common/api/shader_common.h"

#include <gtest/gtest.h>

#include <climits>
#include <type_traits>

namespace kemlin::shader_common {
namespace {

SC_FUNC void Split(SC_IN(vec3) v, SC_OUT(uint) bits, SC_INOUT(float) sum) {
  bits = floatBitsToUint(v.x);
  sum += clamp(v.y, 0.0f, 1.0f);
}

// Records holding vectors are filled and copied byte for byte into std140/std430 blocks.
static_assert(sizeof(uvec2) == 8 && sizeof(uvec3) == 12 && sizeof(uvec4) == 16 && sizeof(ivec2) == 8 &&
              sizeof(ivec4) == 16 && sizeof(vec2) == 8 && sizeof(vec3) == 12 && sizeof(vec4) == 16);
static_assert(std::is_trivial_v<uvec4> && std::is_standard_layout_v<uvec4> && std::is_trivial_v<vec3> &&
              std::is_standard_layout_v<vec3> && std::is_trivial_v<ivec2> && std::is_standard_layout_v<ivec2>);

TEST(ShaderCommon, VectorsBuildWithParenthesesOrBracesAndZeroInARecord) {
  struct Record {
    uvec4 handles;
    vec2 origin;
    int count;
  };
  const Record zero{};
  EXPECT_EQ(zero.handles, uvec4(0u, 0u, 0u, 0u));
  EXPECT_EQ(zero.origin, vec2(0.0f, 0.0f));
  const Record filled{uvec4{1u, 2u, 3u, 4u}, vec2(0.5f, -0.5f), 3};
  EXPECT_EQ(filled.handles.z, 3u);
  EXPECT_EQ(filled.origin, vec2(0.5f, -0.5f));
  EXPECT_NE(filled.origin, vec2(-0.5f, 0.5f));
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
  EXPECT_TRUE(isnan(uintBitsToFloat(0x7fc00000u)));
  EXPECT_FALSE(isnan(1.0f));
  EXPECT_EQ(cross(vec3(1, 0, 0), vec3(0, 1, 0)), vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(dot(vec3(1, 2, 3), vec3(4, -5, 6)), 12.0f);
}

TEST(ShaderCommon, ExtendedProductsGiveBothWords) {
  struct UCase {
    uint a, b, msb, lsb;
  };
  const UCase unsigned_cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x00000001u},
      {0x80000000u, 2u, 1u, 0u},
      {123456789u, 987654321u, 0x01B13114u, 0xFBFF5385u},
      {0u, 0xFFFFFFFFu, 0u, 0u},
  };
  for (const UCase& c : unsigned_cases) {
    uint msb = 7u;
    uint lsb = 7u;
    umulExtended(c.a, c.b, msb, lsb);
    EXPECT_EQ(msb, c.msb) << c.a << " * " << c.b;
    EXPECT_EQ(lsb, c.lsb) << c.a << " * " << c.b;
  }
  // Signed: the high word carries the sign of the whole 64-bit product.
  struct ICase {
    int a, b, msb, lsb;
  };
  const ICase signed_cases[] = {
      {-3, 5, -1, -15},
      {INT_MAX, INT_MIN, -1073741824, INT_MIN},
      {INT_MIN, INT_MIN, 1073741824, 0},
      {123456789, -987654321, -28389653, 67153019},
  };
  for (const ICase& c : signed_cases) {
    int msb = 7;
    int lsb = 7;
    imulExtended(c.a, c.b, msb, lsb);
    EXPECT_EQ(msb, c.msb) << c.a << " * " << c.b;
    EXPECT_EQ(lsb, c.lsb) << c.a << " * " << c.b;
  }
}

}  // namespace
}  // namespace kemlin::shader_common
