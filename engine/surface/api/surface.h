#pragma once

// What lies on the ground: a fine grid of marks (wet, snow cleared, burnt, trampled),
// soaked water and coats of matter. Writers queue splats and deposits from any thread;
// the module applies them once per tick in a fixed order; readers sample at any point.

#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>

#include "engine/ecs/api/traits.h"

namespace kemlin::surface {

inline constexpr std::int32_t kFull = 0xFF0000;  // a mark layer at full strength

enum class SplatOp : std::uint8_t { None = 0, Raise = 1, Add = 2, Remove = 3 };

struct SurfaceSplat {
  double x = 0;
  double z = 0;
  float radius_m = 0;   // above 64 counts as 64; 0 or below paints nothing
  float hardness = 0;   // share of the radius painted at full strength
  std::array<std::uint8_t, 4> ops{};  // SplatOp per layer: wet, snow, burnt, trampled
  std::array<float, 4> amounts{};     // strength per layer, 0..1
};

struct SurfaceDeposit {
  double x = 0;
  double z = 0;
  float radius_m = 0;          // clamped to 0..64
  std::uint16_t matter = 0;    // 0 water (soaks in), else 1 + matter index (a coat)
  std::int64_t amount = 0;     // whole units of 1000 mm^3; 1 or more
};

struct SurfaceSample {
  float wet = 0;
  float snow = 0;
  float burnt = 0;
  float trampled = 0;
  float soak = 0;   // share of the soak capacity
  float coat = 0;   // deposit units per square metre
  std::uint16_t coat_matter = 0;
};

class SurfaceMap {
 public:
  virtual ~SurfaceMap() = default;
  // Queues a splat for the next tick; one with a non-finite centre or radius is dropped.
  virtual void Splat(const SurfaceSplat& splat) = 0;
  // Queues a deposit for the next tick; returns its amount, or 0 when it was dropped.
  virtual std::int64_t Deposit(const SurfaceDeposit& deposit) = 0;
  // Reads the map now, with pending fading applied. Takes no lock: callers declare read
  // access to SurfaceService so the tick graph never runs them beside SurfaceApply.
  virtual SurfaceSample Sample(double x, double z) const = 0;
};

struct SurfaceSettings {
  float texel_m = 0.5f;                     // 0 or below, or NaN, stands for 0.5
  std::uint32_t max_tiles = 4096;           // reported when exceeded, not enforced
  std::uint32_t decay_tiles_per_tick = 4;   // tiles the fading sweep visits per tick
  std::uint32_t max_splats_per_tick = 256;  // the rest wait
  std::uint32_t sweep_every_ticks = 64;     // a swept tile fades at most this often

  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::Member<float>("texel_m", offsetof(SurfaceSettings, texel_m)),
            ecs::Member<std::uint32_t>("max_tiles", offsetof(SurfaceSettings, max_tiles)),
            ecs::Member<std::uint32_t>("decay_tiles_per_tick", offsetof(SurfaceSettings, decay_tiles_per_tick)),
            ecs::Member<std::uint32_t>("max_splats_per_tick", offsetof(SurfaceSettings, max_splats_per_tick)),
            ecs::Member<std::uint32_t>("sweep_every_ticks", offsetof(SurfaceSettings, sweep_every_ticks))};
  }
};

struct SurfaceRates {
  float wet_per_s = 0;
  float snow_per_s = 0;
  float burnt_per_s = 0;
  float trampled_per_s = 0;
  float soak_drain_mm_per_h = 0;
  float soak_capacity_mm = 0;
  float coat_cover_mm = 0;

  static constexpr std::array<ecs::MemberDecl, 7> Members() {
    return {ecs::Member<float>("wet_per_s", offsetof(SurfaceRates, wet_per_s)),
            ecs::Member<float>("snow_per_s", offsetof(SurfaceRates, snow_per_s)),
            ecs::Member<float>("burnt_per_s", offsetof(SurfaceRates, burnt_per_s)),
            ecs::Member<float>("trampled_per_s", offsetof(SurfaceRates, trampled_per_s)),
            ecs::Member<float>("soak_drain_mm_per_h", offsetof(SurfaceRates, soak_drain_mm_per_h)),
            ecs::Member<float>("soak_capacity_mm", offsetof(SurfaceRates, soak_capacity_mm)),
            ecs::Member<float>("coat_cover_mm", offsetof(SurfaceRates, coat_cover_mm))};
  }
};

struct SurfaceStats {
  std::uint32_t tiles = 0;
  std::uint32_t splats_applied = 0;
  std::uint32_t splats_deferred = 0;
  std::uint32_t tiles_over_budget = 0;
  std::uint64_t revision = 0;
  std::uint32_t deposits_applied = 0;
  std::int64_t drained = 0;
  // Splats refused since the previous tick because the queue already held 64 ticks' worth.
  std::uint32_t splats_dropped = 0;
};

// World singleton through which other modules reach the map; it does not own it.
struct SurfaceService {
  SurfaceMap* map = nullptr;
};

// Owns the map; registers the settings, rates, statistics and service, applies the queued
// marks once per tick ("SurfaceApply", PostSim) and saves the map with the world.
class SurfaceModule {
 public:
  explicit SurfaceModule(kecs::world& world);
};

}  // namespace kemlin::surface
