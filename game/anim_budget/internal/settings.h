#pragma once

#include "game/anim_budget/api/anim_budget.h"

namespace kemlin::anim_budget {

namespace config {
struct AnimBudgetTuning;
}

// The tuning's values (schema defaults for absent fields), clamped into their bounds.
BudgetSettings SettingsFromTuning(const config::AnimBudgetTuning& tuning);

}  // namespace kemlin::anim_budget
