#include "engine/matter/flow/api/tuning.h"

#include <cmath>

#include "engine/matter/flow/internal/tuning_data_file.h"

namespace kemlin::matter::flow {
namespace {

std::int32_t AtLeastOne(std::int32_t value) { return value < 2 ? 1 : value; }

// mm to whole um, truncated; a value beyond 32 bits (or not a number) is pinned rather
// than left to an undefined conversion.
std::int32_t Micrometres(float mm) {
  const float um = mm * 1000.0f;
  if (std::isnan(um)) return 0;
  if (um >= 2147483647.0f) return 2147483647;
  if (um <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(um);
}

}  // namespace

LiquidSettings SettingsOf(const config::LiquidTuning& tuning) {
  LiquidSettings s;
  s.ticks_per_flow_step = AtLeastOne(tuning.ticks_per_flow_step());
  s.flow.dt = static_cast<double>(s.ticks_per_flow_step) / 64.0;
  s.flow.gravity = static_cast<double>(tuning.gravity());
  s.flow.manning_n = static_cast<double>(tuning.manning_n());
  s.flow.theta = static_cast<double>(tuning.theta());
  s.flow.max_froude = static_cast<double>(tuning.max_froude());
  s.flow.wet_um = Micrometres(tuning.wet_mm());
  s.flow.calm_um = Micrometres(tuning.calm_mm());
  s.sleep_after_steps = AtLeastOne(tuning.sleep_after_steps());
  s.ticks_per_hydrology_step = AtLeastOne(tuning.ticks_per_hydrology_step());
  return s;
}

LiquidSettings CurrentSettings() { return SettingsOf(*LiquidTuningData()); }

}  // namespace kemlin::matter::flow
