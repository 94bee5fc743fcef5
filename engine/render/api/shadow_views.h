#pragma once

// The shadow views the renderer's two shadow-caster passes draw, as the shadows module
// (sun levels) and the lighting module (local-light cube faces) write them into the render
// world each frame. Those modules register the singletons; the renderer only reads them.

#include <cstddef>
#include <cstdint>

namespace kemlin::render {

// A camera-relative view-projection (row vector times matrix, stored like FrameConstants'
// view_proj) and the six culling planes (left, right, bottom, top, near, far; a point is
// inside when dot(n, p) + w >= 0).
struct ShadowView {
  float view_proj[16] = {};
  float frustum[6][4] = {};
};
static_assert(sizeof(ShadowView) == 160);

inline constexpr std::uint32_t kMaxShadowLevels = 16;
inline constexpr std::uint32_t kMaxLocalShadowLights = 4;
inline constexpr std::uint32_t kMaxLocalShadowFaces = 6 * kMaxLocalShadowLights;

// The sun's shadow levels this frame; levels past 16 are ignored.
struct ShadowCasterViews {
  std::uint32_t count = 0;
  ShadowView views[kMaxShadowLevels];
  float texel_m[kMaxShadowLevels] = {};  // texel size of each level, metres
};
static_assert(offsetof(ShadowCasterViews, views) == 4);
static_assert(offsetof(ShadowCasterViews, texel_m) == 4 + 16 * 160);

// The shadowed local lights this frame: face f of light k is view 6k + f.
struct LocalShadowViews {
  std::uint32_t count = 0;
  std::uint32_t face_size = 0;  // texels per cube-face edge; 1 to 4096 draws
  ShadowView views[kMaxLocalShadowFaces];
  float texel_m[kMaxLocalShadowFaces] = {};
};
static_assert(offsetof(LocalShadowViews, views) == 8);
static_assert(offsetof(LocalShadowViews, texel_m) == 8 + 24 * 160);

}  // namespace kemlin::render
