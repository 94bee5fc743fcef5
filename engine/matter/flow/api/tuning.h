#pragma once

// The liquid tuning as the simulation uses it: intervals below 2 read as 1, floats widened
// to double, the film thresholds in whole micrometres.

#include <cstdint>

#include "engine/matter/flow/api/swe.h"

namespace kemlin::matter::flow {

namespace config {
struct LiquidTuning;
}

struct LiquidSettings {
  swe::Params flow;
  std::int32_t ticks_per_flow_step = 2;
  std::int32_t sleep_after_steps = 64;
  std::int32_t ticks_per_hydrology_step = 64;
};

// From one tuning table; a missing field reads as its schema default.
LiquidSettings SettingsOf(const config::LiquidTuning& tuning);
// From the tuning file in force (the built-in default until a file is applied).
LiquidSettings CurrentSettings();

}  // namespace kemlin::matter::flow
