// The world shape's GPU records and rules in the common subset of C++ and GLSL: the two
// constant blocks, the height key of the splat buffer, the pixel and cell a splat thread
// takes, and the per-texel rule of the resolve. The shaders and the CPU tests run the same
// lines.
#ifndef KEMLIN_WORLD_SHAPE_SHADERS_SHAPE_COMMON_H
#define KEMLIN_WORLD_SHAPE_SHADERS_SHAPE_COMMON_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
#include <cstddef>
namespace kemlin::world_shape::shader {
using namespace kemlin::shader_common;
// The splat's matrix as its one row-vector product (`clip * inv_view_proj`) reads it, not
// GLSL's mat4 in general.
struct mat4 {
  float m[4][4];  // m[row][column]; a row vector is multiplied from the left
};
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
SC_CONST float kUnknownHeight = -1e30f;
SC_CONST float kKnownAbove = -5e29f;
// A new sample this much below the remembered height still confirms it.
SC_CONST float kConfirmBelow = 0.05f;

// The splat buffer's key of a height: unsigned order of keys is the order of heights, and
// no finite height has key 0 (an empty texel).
SC_FUNC uint ShapeHeightKey(float height) {
  uint b = floatBitsToUint(height);
  return (b & 0x80000000u) != 0u ? ~b : (b | 0x80000000u);
}

SC_FUNC float ShapeKeyHeight(uint key) {
  return (key & 0x80000000u) != 0u ? uintBitsToFloat(key & 0x7FFFFFFFu) : uintBitsToFloat(~key);
}

// The depth pixel thread (tx, ty) of a splat dispatch reads: one of each stride x stride
// block, moved through the block by the jitter.
SC_FUNC uvec2 ShapeSplatPixel(uint tx, uint ty, uint stride, uint jitter) {
  return uvec2(tx * stride + jitter % stride, ty * stride + jitter / stride);
}

// The window texel of a world point (x, z); false when it falls outside the window.
SC_FUNC bool ShapeSplatCell(float x, float z, float texel_m, ivec2 origin, uint resolution,
                            SC_OUT(ivec2) cell) {
  cell = ivec2(int(floor(x / texel_m)) - origin.x, int(floor(z / texel_m)) - origin.y);
  int n = int(resolution);
  return cell.x >= 0 && cell.y >= 0 && cell.x < n && cell.y < n;
}

// One texel of the resolve. `prev` is (height, age) of the same world cell in the previous
// map, or (kUnknownHeight, 0) when there is none; `key` the texel's splat key (0: no
// sample). A higher or about equal sample replaces the height at once; a lower one only
// once the remembered height has gone unconfirmed longer than `hold_s`; an unknown texel
// does not age.
SC_FUNC vec2 ShapeResolveTexel(vec2 prev, uint key, float dt, float hold_s) {
  bool known = prev.x > kKnownAbove;
  vec2 held = known ? vec2(prev.x, prev.y + dt) : prev;
  if (key == 0u) return held;
  float h = ShapeKeyHeight(key);
  if (!known || h >= prev.x - kConfirmBelow || prev.y > hold_s) return vec2(h, 0.0f);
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
#endif
