#include "engine/render/internal/scene_sway.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/render/internal/gpu_resources.h"
#include "engine/render/shaders/scene_rules.h"

namespace kemlin::render {

std::uint32_t SwayTableSlots(std::uint32_t capacity) {
  const std::uint32_t wanted = 2 * std::min<std::uint32_t>(capacity, 1048576u);
  return std::bit_ceil(std::max<std::uint32_t>(wanted, 1));
}

std::uint64_t SwayTableWords(std::uint32_t capacity) { return 2 * std::uint64_t{SwayTableSlots(capacity)} + 1; }

std::uint32_t SwayHash(std::uint32_t task, std::uint32_t mask) {
  return shader::SceneSwayHash(task, mask);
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

shader::vec3 ToShader(const SwayVec3& v) { return {v[0], v[1], v[2]}; }
shader::vec3 ToShader(const float (&v)[3]) { return {v[0], v[1], v[2]}; }

}  // namespace

SwayBinding SwayBindingOf(const SwayVec3& position) {
  const shader::SceneSwayBinding b = shader::SceneSwayBindingOf(ToShader(position));
  return {b.bone, b.kind, b.weight};
}

SwayVec3 SwayOffset(const SwayVec3& p, const SwayVec3& n, const std::array<float, 4>& q, float time_s,
                    const InstanceSway& sway, std::span<const SwayBone> bones, const SwayLook& look) {
  if ((sway.rig & 0xFFFFFFu) == 0) return {};
  const shader::SceneSwayWind wind = shader::SceneSwayWindOf(
      {q[0], q[1], q[2], q[3]}, sway.wind[0], sway.wind[1], sway.gust, look.full_wind_mps, look.gust_base,
      look.gust_gain);
  if (!(wind.speed > 0.0f)) return {};

  const shader::vec3 position = ToShader(p);
  const shader::SceneSwayBinding binding = shader::SceneSwayBindingOf(position);
  const std::uint32_t first = (sway.rig & 0xFFFFFFu) - 1;
  const std::uint32_t count = sway.rig >> 24;
  std::uint32_t b = binding.bone < count ? binding.bone : 0;
  float f = binding.kind == 0 ? binding.weight : 1.0f;
  shader::vec3 x = position;
  for (int step = 0; step < 4; ++step) {
    if (std::uint64_t{first} + b >= bones.size()) break;
    const SwayBone& bone = bones[first + b];
    if (bone.flex <= 0.0f) break;
    x = shader::SceneSwayBoneBend(x, ToShader(bone.pivot), ToShader(bone.axis), bone.flex, bone.frequency,
                                  bone.phase, f, wind, time_s, sway.phase, look.bob, look.bob_rate, look.bob_phase);
    if (bone.parent >= count) break;
    b = bone.parent;
    f = 1.0f;
  }
  const shader::vec3 offset = shader::SceneSwayFinish(
      position, ToShader(n), x, binding, wind, time_s, sway.gust, sway.max_offset, sway.trunk_flex, sway.phase,
      sway.flutter, look.breath, look.breath_rate, look.flutter_rate, look.flutter_wind, look.flutter_base,
      look.flutter_gain);
  return {offset.x, offset.y, offset.z};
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
