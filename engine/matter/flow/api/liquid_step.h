#pragma once

// The liquid simulation's tick: a flow step every N_f ticks, a basin step every N_h ticks
// fed by the liquid weather, and every tick the list of live tiles still waiting for
// their ground.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/matter/flow/api/liquid_world.h"
#include "engine/matter/flow/api/tuning.h"

namespace kemlin::matter::flow {

// Water-column rates, um per second of simulated time.
struct LiquidWeather {
  std::int32_t rain_um_s = 0;
  std::int32_t evaporation_um_s = 0;
  std::int32_t infiltration_um_s = 0;
};

// `weather` null: no weather (all rates 0); `seed` null: no basins.
void RunLiquidTick(LiquidWorld& world, jobs::Scheduler* scheduler, const LiquidWeather* weather,
                   const std::shared_ptr<const BasinSeed>& seed, std::vector<tiles::TileCoord>& ground_requests,
                   const LiquidSettings& settings);

}  // namespace kemlin::matter::flow
