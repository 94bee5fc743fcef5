#pragma once

#include <cstdint>
#include <vector>

#include "game/anim_budget/api/anim_budget.h"
#include "game/characters/api/anim_tier.h"

namespace kemlin::anim_budget {

namespace config {
struct AnimBudgetTuning;
}

// Singleton (module-private): the pick's lists, emptied each tick with their capacity kept.
// Outside an anonymous namespace: the world names components by their full type name.
struct Scratch {
  std::vector<std::uint8_t> levels;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> tiers;
  std::vector<std::uint32_t> candidates;
  std::vector<characters::AnimTier*> slots;
};

// The tuning's values (schema defaults for absent fields), clamped into their bounds.
BudgetSettings SettingsFromTuning(const config::AnimBudgetTuning& tuning);

}  // namespace kemlin::anim_budget
