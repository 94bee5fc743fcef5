#pragma once

// The sway table and sway cache the scene shaders share while the meshlet scene is drawn:
// their sizes, their lazy creation once sway data is published, and the table's probe (the
// culling stages' lookup, kept here so its rules are checked on the CPU).

#include <array>
#include <cstdint>
#include <span>

#include "engine/render/api/scene_records.h"

namespace kemlin::render {

class GpuResources;

inline constexpr std::uint32_t kSwayCacheEntryElements = 64;
inline constexpr std::uint32_t kSwayMaxProbes = 16;

// m: the smallest power of two not below 2 x min(capacity, 1,048,576).
std::uint32_t SwayTableSlots(std::uint32_t capacity);
// 2 x m + 1 words: the entry counter, then (key, value) pairs.
std::uint64_t SwayTableWords(std::uint32_t capacity);
// The first slot a task probes.
std::uint32_t SwayHash(std::uint32_t task, std::uint32_t mask);
// The cache entry (1-based, 0 = none) of `task`, claiming a slot and an entry when the task
// is new; `table` is the whole table of `SwayTableWords` words.
std::uint32_t SwayLookup(std::span<std::uint32_t> table, std::uint32_t capacity, std::uint32_t mask,
                         std::uint32_t task);

using SwayVec3 = std::array<float, 3>;

// A vertex's binding to its rig, from the low 4 bits of its position's floats.
struct SwayBinding {
  std::uint32_t bone = 0;  // bits(x) | (bits(y) & 3) << 4
  std::uint32_t kind = 0;  // bits(y) >> 2: 0 bone-weighted, 1 leaf (flutters), 2..3 rigid
  float weight = 0.0f;     // bits(z) / 15
};
SwayBinding SwayBindingOf(const SwayVec3& position);

// The offset the scene shaders add to an object-space vertex `p` (normal `n`) of a swaying
// instance with rotation `q` (x, y, z, w) at `time_s`: bone chain, leaf flutter and trunk
// bend, cut to max_offset. 0 without a rig or wind; bones past `bones` end the chain.
SwayVec3 SwayOffset(const SwayVec3& p, const SwayVec3& n, const std::array<float, 4>& q, float time_s,
                    const InstanceSway& sway, std::span<const SwayBone> bones, const SwayLook& look);

class SceneSway {
 public:
  explicit SceneSway(std::uint32_t capacity) : capacity_(capacity) {}

  // Creates "sway table" and "sway cache" the first time it is called with `published`
  // (and a capacity above 0); true when it created them now (the scene constants need
  // writing).
  bool Ensure(GpuResources& resources, bool published);

  bool Exists() const { return table_ != 0; }
  std::uint32_t Table() const { return table_; }
  std::uint32_t Cache() const { return cache_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t Mask() const { return Exists() ? SwayTableSlots(capacity_) - 1 : 0; }

 private:
  std::uint32_t capacity_;
  std::uint32_t table_ = 0;
  std::uint32_t cache_ = 0;
};

}  // namespace kemlin::render
