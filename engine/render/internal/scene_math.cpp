#include "engine/render/internal/scene_math.h"

#include <algorithm>
#include <cmath>

namespace kemlin::render::scene_math {
namespace {

Vec3 Octahedral(float x, float y) {
  Vec3 n{x, y, 1.0f - std::abs(x) - std::abs(y)};
  const float t = std::clamp(-n[2], 0.0f, 1.0f);
  n[0] += n[0] >= 0.0f ? -t : t;
  n[1] += n[1] >= 0.0f ? -t : t;
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {n[0] / length, n[1] / length, n[2] / length};
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

std::uint32_t PackVisibility(std::uint32_t kind, std::uint32_t task, std::uint32_t triangle) {
  return ((kind & 7u) << 29) | (((task + 1) & 0x3FFFFFu) << 7) | (triangle & 0x7Fu);
}

VisibilityFields UnpackVisibility(std::uint32_t word) {
  VisibilityFields f;
  if (word == 0) return f;
  f.drawn = true;
  f.kind = word >> 29;
  const std::uint32_t task_plus_one = (word >> 7) & 0x3FFFFFu;
  f.task = task_plus_one == 0 ? 0 : task_plus_one - 1;
  f.triangle = word & 0x7Fu;
  return f;
}

Vec3 DecodeNormal(std::uint32_t packed) {
  const auto x = static_cast<std::int16_t>(packed & 0xFFFFu);
  const auto y = static_cast<std::int16_t>(packed >> 16);
  return Octahedral(static_cast<float>(x) / 32767.0f, static_cast<float>(y) / 32767.0f);
}

Tangent DecodeTangent(std::uint32_t packed) {
  if (packed == 0) return {};
  const auto x = static_cast<std::int16_t>(packed & 0xFFFFu);
  std::int32_t y = static_cast<std::int32_t>((packed >> 16) & 0x7FFFu);
  if (y >= 0x4000) y -= 0x8000;
  Tangent t;
  t.direction = Octahedral(static_cast<float>(x) / 32767.0f, static_cast<float>(y) / 16383.0f);
  t.sign = (packed & 0x80000000u) != 0 ? -1.0f : 1.0f;
  return t;
}

Vec3 Rotate(const std::array<float, 4>& q, const Vec3& v) {
  const Vec3 u{q[0], q[1], q[2]};
  Vec3 t = Cross(u, v);
  for (float& c : t) c *= 2.0f;
  const Vec3 ut = Cross(u, t);
  return {v[0] + q[3] * t[0] + ut[0], v[1] + q[3] * t[1] + ut[1], v[2] + q[3] * t[2] + ut[2]};
}

bool SphereOutside(const std::array<std::array<float, 4>, 6>& planes, const Vec3& c, float r) {
  return std::any_of(planes.begin(), planes.end(), [&](const std::array<float, 4>& p) {
    return p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] < -r;
  });
}

LodChoice ChooseLod(const MeshletLod& lod, float self_projected, float parent_projected, float error_pixels) {
  LodChoice choice;
  if (error_pixels <= 0.0f) {
    choice.keep = lod.self_error < 0.0f || lod.refine_page != 0;
    if (lod.refine_page != 0) {
      choice.request = true;
      choice.priority = std::max(self_projected, 0.001f);
    }
    return choice;
  }
  if (lod.self_error >= 0.0f && self_projected > error_pixels) {
    if (lod.refine_page == 0) return choice;  // too coarse: its finer meshlets draw instead
    choice.request = true;
    choice.priority = self_projected;
  }
  choice.keep = lod.parent_error >= 1.0e30f || parent_projected > error_pixels;
  return choice;
}

float ProjectedError(float e, float scale, float distance, float radius, float proj_y, float viewport_height) {
  return e * scale / std::max(distance - radius * scale, 0.01f) * proj_y * 0.5f * viewport_height;
}

}  // namespace kemlin::render::scene_math
