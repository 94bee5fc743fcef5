#pragma once

// Temperature and phase from heat content, and a mix of matters folded into one record.

#include <cstdint>
#include <vector>

#include "engine/matter/api/matter_table.h"

namespace kemlin::matter {

struct HeatState {
  double temperature_c = 0;
  std::uint8_t phase = 0;  // 0 solid, 1 liquid, 2 gas
  double share = 0;        // melted (or boiled) share while on a plateau
};

// The state of `matter` holding `heat` J/kg counted from absolute zero.
HeatState StateFromHeat(const MatterRecord& matter, double heat);

// One effective record for `mix`; every matter of the mix must index `matters`.
MatterRecord BlendMatters(const std::vector<MatterRecord>& matters, const MatterMix& mix);

}  // namespace kemlin::matter
