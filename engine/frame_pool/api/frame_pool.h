#pragma once

// The frame pool: the GPU time of one frame as a pool handed out to quality dials (render
// scale steps, features off or on). Each frame it mirrors the program's real quality
// controls into its dials and plans which version of each would give the most look for
// the pool. Shadow mode: the plan is only reported, never applied.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/traits.h"

namespace kecs {
class world;
}

namespace kemlin::frame_pool {

inline constexpr std::size_t kMaxVersions = 12;

struct DialVersion {
  float value = 0.0f;    // what the version sets: a render scale, or 0 off and 1 on
  float cost_ms = 0.0f;  // GPU milliseconds it costs
  float look = 0.0f;     // 0 to 1, before weighting
};

// One per dial entity (with DialPlan). Versions run from cheapest to best; the first
// `count` are used and `current`, `floor` and the plan are below it.
struct Dial {
  float weight = 1.0f;
  std::uint8_t sky = 0;  // 0 unscaled, 1 by the sky share, 2 by the ground share
  std::uint8_t count = 0;
  std::uint8_t current = 0;
  std::uint8_t floor = 0;
  std::array<DialVersion, kMaxVersions> versions{};
};

struct DialPlan {
  float weight = 0.0f;  // this frame's effective weight
  std::uint8_t planned = 0;
};

// World singleton: the last planning run.
struct PoolPlan {
  bool measured = false;
  std::uint32_t dials = 0;
  std::uint32_t changes = 0;
  std::uint32_t census_frame = 0;
  float sky_share = 0.0f;
  float gpu_ms = 0.0f;
  float pool_ms = 0.0f;
  float fixed_ms = 0.0f;
  float spend_ms = 0.0f;
  float now_ms = 0.0f;
  float now_look = 0.0f;
  float plan_ms = 0.0f;
  float plan_look = 0.0f;
  float same_look_ms = 0.0f;
};

// World singleton, tunable.
struct PoolSettings {
  bool enabled = true;
  float frame_ms = 16.667f;
  float fill = 0.9f;

  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<bool>("enabled", offsetof(PoolSettings, enabled)),
            ecs::Member<float>("frame_ms", offsetof(PoolSettings, frame_ms)),
            ecs::Member<float>("fill", offsetof(PoolSettings, fill))};
  }
};

struct FramePool {
  explicit FramePool(kecs::world& world);
};

}  // namespace kemlin::frame_pool
