#include "engine/render/internal/scene_sway.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {

std::uint32_t SwayTableSlots(std::uint32_t capacity) {
  const std::uint32_t wanted = 2 * std::min<std::uint32_t>(capacity, 1048576u);
  return std::bit_ceil(std::max<std::uint32_t>(wanted, 1));
}

std::uint64_t SwayTableWords(std::uint32_t capacity) { return 2 * std::uint64_t{SwayTableSlots(capacity)} + 1; }

std::uint32_t SwayHash(std::uint32_t task, std::uint32_t mask) {
  const std::uint32_t h = task * 2654435761u;
  return (h ^ (h >> 16)) & mask;
}

std::uint32_t SwayLookup(std::span<std::uint32_t> table, std::uint32_t capacity, std::uint32_t mask,
                         std::uint32_t task) {
  if (table.size() < 2 * std::uint64_t{mask} + 3) return 0;
  std::uint32_t slot = SwayHash(task, mask);
  for (std::uint32_t probe = 0; probe < kSwayMaxProbes; ++probe, slot = (slot + 1) & mask) {
    std::uint32_t& key = table[1 + 2 * std::size_t{slot}];
    std::uint32_t& value = table[2 + 2 * std::size_t{slot}];
    if (key == task + 1) return value;
    if (key != 0) continue;
    key = task + 1;
    const std::uint32_t n = table[0]++;
    value = n < capacity ? n + 1 : 0;
    return value;
  }
  return 0;
}

namespace {

SwayVec3 Add(const SwayVec3& a, const SwayVec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
SwayVec3 Sub(const SwayVec3& a, const SwayVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
SwayVec3 Mul(const SwayVec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
SwayVec3 Cross(const SwayVec3& a, const SwayVec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const SwayVec3& a, const SwayVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const SwayVec3& a) { return std::sqrt(Dot(a, a)); }

// v + w t + q.xyz x t with t = 2 (q.xyz x v).
SwayVec3 Rotate(const std::array<float, 4>& q, const SwayVec3& v) {
  const SwayVec3 u{q[0], q[1], q[2]};
  const SwayVec3 t = Mul(Cross(u, v), 2.0f);
  return Add(Add(v, Mul(t, q[3])), Cross(u, t));
}

}  // namespace

SwayBinding SwayBindingOf(const SwayVec3& position) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(position[0]) & 15u;
  const std::uint32_t y = std::bit_cast<std::uint32_t>(position[1]) & 15u;
  const std::uint32_t z = std::bit_cast<std::uint32_t>(position[2]) & 15u;
  return {x | ((y & 3u) << 4), y >> 2, static_cast<float>(z) / 15.0f};
}

SwayVec3 SwayOffset(const SwayVec3& p, const SwayVec3& n, const std::array<float, 4>& q, float time_s,
                    const InstanceSway& sway, std::span<const SwayBone> bones, const SwayLook& look) {
  if ((sway.rig & 0xFFFFFFu) == 0) return {};
  const SwayVec3 local = Rotate({-q[0], -q[1], -q[2], q[3]}, {sway.wind[0], 0.0f, sway.wind[1]});
  const SwayVec3 flat{local[0], 0.0f, local[2]};
  const float speed = Length(flat);
  if (!(speed > 0.0f)) return {};
  const SwayVec3 dir = Mul(flat, 1.0f / speed);
  const float a = look.full_wind_mps > 0.0f ? std::clamp(speed / look.full_wind_mps, 0.0f, 1.0f) : 1.0f;
  const float strength = a * (0.5f + 0.5f * a) * (look.gust_base + look.gust_gain * sway.gust);

  const SwayBinding binding = SwayBindingOf(p);
  const std::uint32_t first = (sway.rig & 0xFFFFFFu) - 1;
  const std::uint32_t count = sway.rig >> 24;
  std::uint32_t b = binding.bone < count ? binding.bone : 0;
  float f = binding.kind == 0 ? binding.weight : 1.0f;
  SwayVec3 x = p;
  for (int step = 0; step < 4; ++step) {
    if (std::uint64_t{first} + b >= bones.size()) break;
    const SwayBone& bone = bones[first + b];
    if (bone.flex <= 0.0f) break;
    const SwayVec3 axis{bone.axis[0], bone.axis[1], bone.axis[2]};
    const float theta = time_s * bone.frequency + bone.phase + sway.phase;
    const float e = bone.flex * strength;
    const SwayVec3 rv =
        Mul(Add(Mul(Cross(axis, dir), e * (1.0f + 0.5f * std::sin(theta))),
                Mul(Cross(axis, {0.0f, 1.0f, 0.0f}), look.bob * e * std::sin(look.bob_rate * theta + look.bob_phase))),
            f);
    const float angle = Length(rv);
    if (angle > 0.0f) {
      const SwayVec3 k = Mul(rv, 1.0f / angle);
      const SwayVec3 pivot{bone.pivot[0], bone.pivot[1], bone.pivot[2]};
      const SwayVec3 d = Sub(x, pivot);
      const SwayVec3 kd = Cross(k, d);
      x = Add(Add(x, Mul(kd, std::sin(angle))), Mul(Cross(k, kd), 1.0f - std::cos(angle)));
    }
    if (bone.parent >= count) break;
    b = bone.parent;
    f = 1.0f;
  }
  if (binding.kind == 1 && binding.weight > 0.0f) {
    const float wave = std::sin(time_s * look.flutter_rate + Dot(p, {61.0f, 47.0f, 53.0f}) + sway.phase);
    x = Add(x, Mul(n, wave * sway.flutter * binding.weight * std::clamp(speed * look.flutter_wind, 0.0f, 1.0f) *
                          (look.flutter_base + look.flutter_gain * sway.gust)));
  }
  const float h = std::max(p[1], 0.0f);
  x = Add(x, Mul(dir, sway.trunk_flex * strength *
                          (1.0f + look.breath * std::sin(time_s * look.breath_rate + sway.phase)) * h * h));
  SwayVec3 offset = Sub(x, p);
  const float length = Length(offset);
  if (length > sway.max_offset) offset = length > 0.0f ? Mul(offset, sway.max_offset / length) : SwayVec3{};
  return offset;
}

bool SceneSway::Ensure(GpuResources& resources, bool published) {
  if (Exists() || capacity_ == 0 || !published) return false;
  const std::uint64_t words = SwayTableWords(capacity_);
  table_ = resources.CreateWritableBuffer(static_cast<std::uint32_t>(words), 4, "sway table");
  const std::uint64_t elements = std::uint64_t{capacity_} * kSwayCacheEntryElements;
  cache_ = resources.CreateWritableBuffer(static_cast<std::uint32_t>(std::min<std::uint64_t>(elements, 0xFFFFFFFFu)),
                                          16, "sway cache");
  return table_ != 0;
}

}  // namespace kemlin::render
