#include "engine/render/internal/scene_math.h"

#include <algorithm>
#include <cmath>

#include "engine/render/shaders/hiz_reduce.h"
#include "engine/render/shaders/scene_rules.h"

namespace kemlin::render::scene_math {
namespace {

Vec3 ToVec3(const shader::vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

std::uint32_t PackVisibility(std::uint32_t kind, std::uint32_t task, std::uint32_t triangle) {
  return shader::ScenePackVisibility(kind, task, triangle);
}

VisibilityFields UnpackVisibility(std::uint32_t word) {
  VisibilityFields f;
  if (word == 0) return f;
  f.drawn = true;
  f.kind = shader::SceneVisibilityKind(word);
  f.task = shader::SceneVisibilityTask(word);
  f.triangle = shader::SceneVisibilityTriangle(word);
  return f;
}

Vec3 DecodeNormal(std::uint32_t packed) { return ToVec3(shader::SceneDecodeNormal(packed)); }

Tangent DecodeTangent(std::uint32_t packed) {
  const shader::SceneTangent decoded = shader::SceneDecodeTangent(packed);
  return {ToVec3(decoded.direction), decoded.handedness};
}

Vec3 Rotate(const std::array<float, 4>& q, const Vec3& v) {
  return ToVec3(shader::SceneRotate({q[0], q[1], q[2], q[3]}, {v[0], v[1], v[2]}));
}

bool SphereOutside(const std::array<std::array<float, 4>, 6>& planes, const Vec3& c, float r) {
  const shader::vec3 center{c[0], c[1], c[2]};
  return std::any_of(planes.begin(), planes.end(), [&](const std::array<float, 4>& p) {
    return shader::ScenePlaneOutside(shader::vec4{p[0], p[1], p[2], p[3]}, center, r);
  });
}

LodChoice ChooseLod(const MeshletLod& lod, float self_projected, float parent_projected, float error_pixels) {
  const shader::SceneLodChoice c = shader::SceneChooseLod(lod.self_error, lod.parent_error, lod.refine_page,
                                                          self_projected, parent_projected, error_pixels);
  return {c.keep, c.request, c.priority};
}

float ProjectedError(float e, float scale, float distance, float radius, float proj_y, float viewport_height) {
  return shader::SceneProjectedError(e, scale, distance, radius, proj_y, viewport_height);
}

bool SphereOccluded(const std::array<float, 16>& m, const Vec3& c, float r, std::uint32_t hiz_width,
                    std::uint32_t hiz_height, std::uint32_t hiz_mips,
                    const std::function<float(std::uint32_t, std::uint32_t, std::uint32_t)>& fetch) {
  const auto row = [&](int i) { return shader::vec4{m[i * 4], m[i * 4 + 1], m[i * 4 + 2], m[i * 4 + 3]}; };
  const shader::SceneOcclusionFootprint f = shader::SceneOcclusionFootprintOf(
      row(0), row(1), row(2), row(3), {c[0], c[1], c[2]}, r, hiz_width, hiz_height, hiz_mips);
  if (!f.testable) return false;
  const float nearest_far = std::min(
      {fetch(f.level, f.x0, f.y0), fetch(f.level, f.x1, f.y0), fetch(f.level, f.x0, f.y1), fetch(f.level, f.x1, f.y1)});
  return f.nearest < nearest_far;
}

std::vector<float> ReduceDepth(const std::vector<float>& source, std::uint32_t sw, std::uint32_t sh,
                               std::uint32_t width, std::uint32_t height) {
  std::vector<float> out(std::size_t{width} * height, std::nanf(""));
  if (sw == 0 || sh == 0 || source.size() < std::size_t{sw} * sh) return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t y0 = shader::HizFirst(y, sh, height);
    const std::uint32_t y1 = shader::HizEnd(y, sh, height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t x0 = shader::HizFirst(x, sw, width);
      const std::uint32_t x1 = shader::HizEnd(x, sw, width);
      float best = std::nanf("");
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        for (std::uint32_t sx = x0; sx < x1; ++sx) best = shader::HizMin(best, source[std::size_t{sy} * sw + sx]);
      }
      out[std::size_t{y} * width + x] = best;
    }
  }
  return out;
}

}  // namespace kemlin::render::scene_math
