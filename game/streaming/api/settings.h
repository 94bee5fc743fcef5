#pragma once

// The chunk streamer's settings: the built-in defaults and the per-tier load radius.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/ecs/api/traits.h"
#include "engine/quality/api/tier.h"

namespace kemlin::streaming {

// Larger radii would make each run's candidate walk (quadratic in the radius) freeze the game.
inline constexpr std::int32_t kMaxLoadRadiusChunks = 64;

struct Config {
  std::int32_t load_radius_chunks = 12;
  std::int32_t unload_radius_chunks = 14;
  std::uint32_t max_in_flight = 16;
  std::uint32_t max_commits_per_tick = 4;
  bool synchronous = false;

  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::Member<std::int32_t>("load_radius_chunks", offsetof(Config, load_radius_chunks)),
            ecs::Member<std::int32_t>("unload_radius_chunks", offsetof(Config, unload_radius_chunks)),
            ecs::Member<std::uint32_t>("max_in_flight", offsetof(Config, max_in_flight)),
            ecs::Member<std::uint32_t>("max_commits_per_tick", offsetof(Config, max_commits_per_tick)),
            ecs::Member<bool>("synchronous", offsetof(Config, synchronous))};
  }
};

struct SettingsValues {
  std::int32_t load_radius_chunks = 0;
  std::int32_t unload_radius_chunks = 0;
  std::int32_t max_in_flight = 0;
  std::int32_t max_commits_per_tick = 0;
  bool valid = false;
};

// The 40-byte "KMST" buffer the defaults come from.
std::span<const std::uint8_t> BuiltinSettingsBuffer();
// Verifies a "KMST" buffer and reads its four values (absent fields read 0).
SettingsValues ParseSettingsBuffer(std::span<const std::uint8_t> bytes);
// The built-in buffer's values; all zero when it is not valid.
Config DefaultConfig();

// The load radius of the quality table's row for `tier` (at least 1, at most
// kMaxLoadRadiusChunks).
std::int32_t TierLoadRadius(quality::Tier tier);
// Moves both radii so the load radius becomes `load` and their gap is kept.
void ApplyLoadRadius(Config& config, std::int32_t load);

}  // namespace kemlin::streaming
