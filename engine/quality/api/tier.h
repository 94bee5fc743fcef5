#pragma once

// The quality tier: one run-wide setting of four ordered values (a higher one costs
// more), chosen once at start and published as ActiveTier. Modules with per-tier settings
// follow it through an observer named after the module plus "FollowTier".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libs/kecs/api/kecs.h"

namespace kemlin::quality {

// 0 low, 1 medium, 2 high, 3 ultra.
using Tier = std::uint8_t;
inline constexpr Tier kLow = 0;
inline constexpr Tier kMedium = 1;
inline constexpr Tier kHigh = 2;
inline constexpr Tier kUltra = 3;

// The run's tier; set once, by the quality module.
struct ActiveTier {
  Tier tier = kLow;
};

// The tier `--quality=NAME` asks for.
struct ForcedTier {
  Tier tier = kLow;
};

// Remembering the start tier per GPU is on while this exists.
struct TierMemory {
  std::string path;  // empty: "quality.txt" in the per-user data folder
};

// Exactly "low", "medium", "high" or "ultra"; none for any other text.
std::optional<Tier> ParseTier(std::string_view text);
// The tier's name; "?" above ultra.
std::string_view TierName(Tier tier);

// The row for tier t among `count` rows whose tiers `tier_of(i)` gives: the first row with
// the highest tier not above t, else the first row with the lowest tier. Count must not be
// 0 (quality data always has a row).
std::size_t PickTier(std::size_t count, const std::function<Tier(std::size_t)>& tier_of, Tier t);

// Registers ActiveTier (harmless when it exists) and an observer "<module>FollowTier" that
// calls `follow` with the tier now when it is set already, and again on every set or
// modified mark.
kecs::entity FollowTier(kecs::world& world, std::string_view module, std::function<void(Tier)> follow);

// Registers ActiveTier with its trait under its full path.
kecs::entity RegisterActiveTier(kecs::world& world);

// Registers ForcedTier (Derived), then ActiveTier.
void RegisterQualityHandles(kecs::world& world);

}  // namespace kemlin::quality
