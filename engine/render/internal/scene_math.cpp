#include "engine/render/internal/scene_math.h"

#include <algorithm>
#include <cmath>

#include "engine/render/shaders/hiz_reduce.h"
#include "engine/render/shaders/scene_rules.h"

namespace kemlin::render::scene_math {
namespace {

Vec3 ToVec3(const shader::vec3& v) { return {v.x, v.y, v.z}; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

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
  const Vec3 u{q[0], q[1], q[2]};
  Vec3 t = Cross(u, v);
  for (float& c : t) c *= 2.0f;
  const Vec3 ut = Cross(u, t);
  return {v[0] + q[3] * t[0] + ut[0], v[1] + q[3] * t[1] + ut[1], v[2] + q[3] * t[2] + ut[2]};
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
  if (hiz_mips == 0 || hiz_width == 0 || hiz_height == 0) return false;
  float min_x = 1e30f, max_x = -1e30f, min_y = 1e30f, max_y = -1e30f, max_z = -1e30f;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[4] = {c[0] + ((corner & 1) != 0 ? r : -r), c[1] + ((corner & 2) != 0 ? r : -r),
                        c[2] + ((corner & 4) != 0 ? r : -r), 1.0f};
    float out[4] = {};
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) out[j] += p[i] * m[i * 4 + j];
    }
    if (out[3] <= 0.0001f) return false;
    const float x = out[0] / out[3];
    const float y = out[1] / out[3];
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    max_z = std::max(max_z, out[2] / out[3]);
  }
  if (max_z >= 1.0f) return false;
  const float u0 = std::clamp(min_x * 0.5f + 0.5f, 0.0f, 1.0f);
  const float v0 = std::clamp(-max_y * 0.5f + 0.5f, 0.0f, 1.0f);
  const float u1 = std::clamp(max_x * 0.5f + 0.5f, 0.0f, 1.0f);
  const float v1 = std::clamp(-min_y * 0.5f + 0.5f, 0.0f, 1.0f);
  const float size_x = (u1 - u0) * static_cast<float>(hiz_width);
  const float size_y = (v1 - v0) * static_cast<float>(hiz_height);
  const float level_f = std::ceil(std::log2(std::max({size_x, size_y, 1.0f})));
  const std::uint32_t level = std::min(static_cast<std::uint32_t>(level_f), hiz_mips - 1);
  const std::uint32_t dx = std::max(hiz_width >> level, 1u);
  const std::uint32_t dy = std::max(hiz_height >> level, 1u);
  const auto texel = [](float uv, std::uint32_t d) {
    return std::min(static_cast<std::uint32_t>(std::floor(uv * static_cast<float>(d))), d - 1);
  };
  const std::uint32_t x0 = texel(u0, dx), y0 = texel(v0, dy), x1 = texel(u1, dx), y1 = texel(v1, dy);
  const float nearest_far =
      std::min({fetch(level, x0, y0), fetch(level, x1, y0), fetch(level, x0, y1), fetch(level, x1, y1)});
  return max_z < nearest_far;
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
