// The world shape's GPU records and rules in the common subset of C++ and GLSL: the two
// constant blocks, the height key of the splat buffer, the pixel and cell a splat thread
// takes, and the per-texel rule of the resolve. The shaders and the CPU tests run the same
// lines.
#ifndef KEMLIN_WORLD_SHAPE_SHADERS_SHAPE_COMMON_H
#define KEMLIN_WORLD_SHAPE_SHADERS_SHAPE_COMMON_H

#ifdef __cplusplus
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
namespace kemlin::world_shape::shader {
using uint = std::uint32_t;
struct uvec2 {
  uint x;
  uint y;
};
struct ivec2 {
  std::int32_t x;
  std::int32_t y;
};
struct vec2 {
  float x;
  float y;
};
struct vec4 {
  float x;
  float y;
  float z;
  float w;
};
struct mat4 {
  float m[4][4];  // m[row][column]; a row vector is multiplied from the left
};
#define SH_FUNC inline
#define SH_CONST constexpr
#define SH_OUT(type) type&
#define SH_UVEC2(a, b) uvec2{(a), (b)}
#define SH_IVEC2(a, b) ivec2{(a), (b)}
#define SH_VEC2(a, b) vec2{(a), (b)}
#define SH_BITS(f) std::bit_cast<uint>(f)
#define SH_FLOAT(u) std::bit_cast<float>(u)
#define SH_FLOOR_INT(v) static_cast<std::int32_t>(std::floor(v))
#define SH_INT(v) static_cast<std::int32_t>(v)
#else
#define SH_FUNC
#define SH_CONST const
#define SH_OUT(type) out type
#define SH_UVEC2(a, b) uvec2((a), (b))
#define SH_IVEC2(a, b) ivec2((a), (b))
#define SH_VEC2(a, b) vec2((a), (b))
#define SH_BITS(f) floatBitsToUint(f)
#define SH_FLOAT(u) uintBitsToFloat(u)
#define SH_FLOOR_INT(v) int(floor(v))
#define SH_INT(v) int(v)
#endif

// Constants of the depth splat (128 bytes, std140). `inv_view_proj` maps (clip x, clip y,
// depth, 1), a row vector, to a camera-relative homogeneous position.
struct DepthSplatPass {
  mat4 inv_view_proj;
  vec4 camera;
  vec2 viewport;
  uint stride;
  uint jitter;
  uvec2 depth;  // bindings: .x is the heap index
  uvec2 splat;
  ivec2 origin;
  float texel_m;
  uint resolution;
};

// Constants of the resolve (48 bytes).
struct ResolvePass {
  uvec2 splat;
  uvec2 prev;
  uvec2 map;
  ivec2 shift;  // new origin minus old origin, texels
  uint resolution;
  uint reset;  // 1: the previous map is ignored
  float dt;
  float hold_s;
};

// A texel nobody has seen: height -1e30 with age 0; any height above -5e29 is known.
SH_CONST float kUnknownHeight = -1e30f;
SH_CONST float kKnownAbove = -5e29f;
// A new sample this much below the remembered height still confirms it.
SH_CONST float kConfirmBelow = 0.05f;

// The splat buffer's key of a height: unsigned order of keys is the order of heights, and
// no finite height has key 0 (an empty texel).
SH_FUNC uint ShapeHeightKey(float height) {
  uint b = SH_BITS(height);
  return (b & 0x80000000u) != 0u ? ~b : (b | 0x80000000u);
}

SH_FUNC float ShapeKeyHeight(uint key) {
  return (key & 0x80000000u) != 0u ? SH_FLOAT(key & 0x7FFFFFFFu) : SH_FLOAT(~key);
}

// The depth pixel thread (tx, ty) of a splat dispatch reads: one of each stride x stride
// block, moved through the block by the jitter.
SH_FUNC uvec2 ShapeSplatPixel(uint tx, uint ty, uint stride, uint jitter) {
  return SH_UVEC2(tx * stride + jitter % stride, ty * stride + jitter / stride);
}

// The window texel of a world point (x, z); false when it falls outside the window.
SH_FUNC bool ShapeSplatCell(float x, float z, float texel_m, ivec2 origin, uint resolution,
                            SH_OUT(ivec2) cell) {
  cell = SH_IVEC2(SH_FLOOR_INT(x / texel_m) - origin.x, SH_FLOOR_INT(z / texel_m) - origin.y);
  int n = SH_INT(resolution);
  return cell.x >= 0 && cell.y >= 0 && cell.x < n && cell.y < n;
}

// One texel of the resolve. `prev` is (height, age) of the same world cell in the previous
// map, or (kUnknownHeight, 0) when there is none; `key` the texel's splat key (0: no
// sample). A higher or about equal sample replaces the height at once; a lower one only
// once the remembered height has gone unconfirmed longer than `hold_s`; an unknown texel
// does not age.
SH_FUNC vec2 ShapeResolveTexel(vec2 prev, uint key, float dt, float hold_s) {
  bool known = prev.x > kKnownAbove;
  vec2 held = known ? SH_VEC2(prev.x, prev.y + dt) : prev;
  if (key == 0u) return held;
  float h = ShapeKeyHeight(key);
  if (!known || h >= prev.x - kConfirmBelow || prev.y > hold_s) return SH_VEC2(h, 0.0f);
  return held;
}

#ifdef __cplusplus
static_assert(sizeof(DepthSplatPass) == 128);
static_assert(sizeof(ResolvePass) == 48);
static_assert(offsetof(DepthSplatPass, camera) == 64 && offsetof(DepthSplatPass, viewport) == 80 &&
              offsetof(DepthSplatPass, stride) == 88 && offsetof(DepthSplatPass, depth) == 96 &&
              offsetof(DepthSplatPass, splat) == 104 && offsetof(DepthSplatPass, origin) == 112 &&
              offsetof(DepthSplatPass, texel_m) == 120 && offsetof(DepthSplatPass, resolution) == 124);
static_assert(offsetof(ResolvePass, shift) == 24 && offsetof(ResolvePass, resolution) == 32 &&
              offsetof(ResolvePass, dt) == 40 && offsetof(ResolvePass, hold_s) == 44);
}  // namespace kemlin::world_shape::shader
#endif
#undef SH_FUNC
#undef SH_CONST
#undef SH_OUT
#undef SH_UVEC2
#undef SH_IVEC2
#undef SH_VEC2
#undef SH_BITS
#undef SH_FLOAT
#undef SH_FLOOR_INT
#undef SH_INT
#endif
