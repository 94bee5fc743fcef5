#pragma once

// The per-element rules the scene shaders apply, in C++ so they can be checked on the CPU:
// the visibility word, the packed normal and tangent, instance rotation, the frustum test
// and the level-of-detail choice.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/render/api/records.h"

namespace kemlin::render::scene_math {

using Vec3 = std::array<float, 3>;

// Bits 29..31 material kind, 7..28 task index + 1, 0..6 triangle; 0 = nothing drawn.
struct VisibilityFields {
  std::uint32_t kind = 0;
  std::uint32_t task = 0;  // task index (valid when drawn)
  std::uint32_t triangle = 0;
  bool drawn = false;
};
std::uint32_t PackVisibility(std::uint32_t kind, std::uint32_t task, std::uint32_t triangle);
VisibilityFields UnpackVisibility(std::uint32_t word);

// Octahedral unit normal of a signed 16-bit pair (x low, y high).
Vec3 DecodeNormal(std::uint32_t packed);
// The tangent of a `MeshVertexAttr` tangent word: x the signed low 16 bits / 32767, y bits
// 16..30 as a signed 15-bit value / 16383, decoded like the normal; bit 31 gives sign -1.
// A word of 0 means no tangent (sign 0, direction 0).
struct Tangent {
  Vec3 direction{};
  float sign = 0.0f;
};
Tangent DecodeTangent(std::uint32_t packed);

// v rotated by the unit quaternion q (x, y, z, w).
Vec3 Rotate(const std::array<float, 4>& q, const Vec3& v);

// Outside when, for one plane p, dot(p.xyz, c) + p.w < -r.
bool SphereOutside(const std::array<std::array<float, 4>, 6>& planes, const Vec3& center, float radius);

// The level-of-detail choice of one meshlet from the projected errors of its own and its
// parent's sphere (in pixels) against the threshold `error_pixels`.
struct LodChoice {
  bool keep = false;
  bool request = false;  // ask for the refine page
  float priority = 0.0f;
};
LodChoice ChooseLod(const MeshletLod& lod, float self_projected, float parent_projected, float error_pixels);

// The projected error of an error `e` at distance `distance` (camera to the sphere's
// centre) for a sphere of `radius`, on a screen `viewport_height` pixels tall with
// `proj_y` the length of the view-projection's vertical row.
float ProjectedError(float e, float scale, float distance, float radius, float proj_y, float viewport_height);

// The occlusion test of a sphere against the depth pyramid (reversed depth: nearer is
// larger). `view_proj` is row-major and a point is a row vector times it; `fetch` reads
// level, x, y of the pyramid.
bool SphereOccluded(const std::array<float, 16>& view_proj, const Vec3& center, float radius,
                    std::uint32_t hiz_width, std::uint32_t hiz_height, std::uint32_t hiz_mips,
                    const std::function<float(std::uint32_t, std::uint32_t, std::uint32_t)>& fetch);

// One step of the pyramid: each destination texel takes the smallest (farthest) source
// depth it covers, NaN ignored (all NaN: NaN).
std::vector<float> ReduceDepth(const std::vector<float>& source, std::uint32_t source_width,
                               std::uint32_t source_height, std::uint32_t width, std::uint32_t height);

}  // namespace kemlin::render::scene_math
