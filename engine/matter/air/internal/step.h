#pragma once

#include "engine/matter/air/api/air.h"
#include "engine/matter/air/api/air_store.h"

namespace kemlin::matter::air {
namespace config {
struct AirTuning;
}

// The step's parameters from the tuning, with the ranges the update relies on enforced:
// max_out within 0..1, mixing, push, rise limit and cooling not negative, NaN as 0.
AirStepParams MakeParams(const config::AirTuning& tuning, const MatterTable& table, const AirWeather& weather,
                         const AirStores& stores, std::uint64_t ticks);
const config::AirTuning* CurrentTuning();
void WriteStats(const AirStore& store, AirStats& stats);

}  // namespace kemlin::matter::air
