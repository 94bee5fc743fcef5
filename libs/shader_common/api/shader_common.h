// One header, two languages: records and per-element maths written once in the common
// subset of C++20 and GLSL 4.60, so a shader and its CPU tests run the same lines. This
// header gives the C++ side GLSL's scalar and vector types and the built-ins those lines
// use; on the GLSL side it only defines the few qualifiers that differ.
//
// Writing for both languages:
// - Construct vectors with parentheses: `vec3(a, b, c)` is a GLSL constructor and, here,
//   a C++ one. `uint(f)`, `int(u)` and `float(i)` are casts in both. A shared record
//   (struct) is built member by member or by a function of its header: clang 14, which
//   builds the fuzz targets, has no parenthesised aggregate initialisation.
// - Header functions start with SC_FUNC (inline in C++); output parameters are
//   SC_OUT(type), inputs passed by reference SC_IN(type); constants SC_CONST.
// - Reinterpreting bits goes through floatBitsToUint / uintBitsToFloat (and the int
//   versions), which C++ gets here; so do umulExtended / imulExtended for the high word of
//   a 32-bit product.
// - A float that both sides must compute to the same bits lands in an SC_PRECISE variable
//   (GLSL's `precise`: no fused or reordered operations); the C++ build has contraction
//   off, so there it is empty.
// - Records shared with std140/std430 blocks keep every member's offset; their sizes are
//   checked with static_assert on the C++ side (`#ifdef __cplusplus`).
//
// A header includes this one and, on the C++ side, opens its own namespace with
// `using namespace kemlin::shader_common;`.
#ifndef KEMLIN_LIBS_SHADER_COMMON_H
#define KEMLIN_LIBS_SHADER_COMMON_H

#ifdef __cplusplus
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kemlin::shader_common {

using uint = std::uint32_t;

struct uvec2 {
  uint x, y;
  uvec2() = default;
  constexpr uvec2(uint xx, uint yy) : x(xx), y(yy) {}
  friend bool operator==(const uvec2&, const uvec2&) = default;
};
struct uvec3 {
  uint x, y, z;
  uvec3() = default;
  constexpr uvec3(uint xx, uint yy, uint zz) : x(xx), y(yy), z(zz) {}
  friend bool operator==(const uvec3&, const uvec3&) = default;
};
struct uvec4 {
  uint x, y, z, w;
  uvec4() = default;
  constexpr uvec4(uint xx, uint yy, uint zz, uint ww) : x(xx), y(yy), z(zz), w(ww) {}
  friend bool operator==(const uvec4&, const uvec4&) = default;
};
struct ivec2 {
  int x, y;
  ivec2() = default;
  constexpr ivec2(int xx, int yy) : x(xx), y(yy) {}
  friend bool operator==(const ivec2&, const ivec2&) = default;
};
struct ivec4 {
  int x, y, z, w;
  ivec4() = default;
  constexpr ivec4(int xx, int yy, int zz, int ww) : x(xx), y(yy), z(zz), w(ww) {}
  friend bool operator==(const ivec4&, const ivec4&) = default;
};
struct vec2 {
  float x, y;
  vec2() = default;
  constexpr vec2(float xx, float yy) : x(xx), y(yy) {}
  friend bool operator==(const vec2&, const vec2&) = default;
};
struct vec3 {
  float x, y, z;
  vec3() = default;
  constexpr vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
  friend bool operator==(const vec3&, const vec3&) = default;
};
struct vec4 {
  float x, y, z, w;
  vec4() = default;
  constexpr vec4(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
  friend bool operator==(const vec4&, const vec4&) = default;
};

inline uint floatBitsToUint(float f) { return std::bit_cast<uint>(f); }
inline float uintBitsToFloat(uint u) { return std::bit_cast<float>(u); }
inline int floatBitsToInt(float f) { return std::bit_cast<int>(f); }
inline float intBitsToFloat(int i) { return std::bit_cast<float>(i); }
inline int bitCount(uint v) { return std::popcount(v); }
inline bool isnan(float v) { return std::isnan(v); }
inline void umulExtended(uint a, uint b, uint& msb, uint& lsb) {
  const std::uint64_t product = std::uint64_t{a} * b;
  msb = static_cast<uint>(product >> 32);
  lsb = static_cast<uint>(product);
}
inline void imulExtended(int a, int b, int& msb, int& lsb) {
  const std::uint64_t product = static_cast<std::uint64_t>(std::int64_t{a} * b);
  msb = static_cast<int>(static_cast<uint>(product >> 32));
  lsb = static_cast<int>(static_cast<uint>(product));
}

using std::abs;
using std::ceil;
using std::cos;
using std::exp2;
using std::floor;
using std::log2;
using std::max;
using std::min;
using std::pow;
using std::sin;
using std::sqrt;
// GLSL's clamp takes mixed literals (clamp(x, 0.0, 1.0) with a float x); std::clamp would not.
inline float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline int clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
inline uint clamp(uint v, uint lo, uint hi) { return std::min(std::max(v, lo), hi); }
inline float fract(float v) { return v - std::floor(v); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float smoothstep(float e0, float e1, float x) {
  const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(vec3 a, vec3 b) { return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

}  // namespace kemlin::shader_common

#define SC_FUNC inline
#define SC_CONST constexpr
#define SC_OUT(type) type&
#define SC_INOUT(type) type&
#define SC_IN(type) const type&
#define SC_PRECISE
#else
#define SC_FUNC
#define SC_CONST const
#define SC_OUT(type) out type
#define SC_INOUT(type) inout type
#define SC_IN(type) in type
#define SC_PRECISE precise
#endif

#endif  // KEMLIN_LIBS_SHADER_COMMON_H
