#include "engine/matter/flow/api/liquid_step.h"

#include <algorithm>
#include <limits>

#include "engine/matter/flow/api/basin_balance.h"

namespace kemlin::matter::flow {
namespace {

// A rate over the interval of `ticks` 64 Hz ticks, um.
std::int32_t Depth(std::int32_t rate_um_s, std::int32_t ticks) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(std::max(rate_um_s, 0)) * ticks) >> 6);
}

void BasinStep(LiquidWorld& world, const LiquidWeather* weather, const std::shared_ptr<const BasinSeed>& seed,
               std::int32_t ticks) {
  if (seed == nullptr) return;
  if (seed != world.seed) {
    const std::uint64_t hash = SeedHash(*seed);
    if (hash != world.seed_hash || world.basin_volumes_ml.size() != seed->basins.size()) {
      world.basin_volumes_ml.assign(seed->basins.size(), 0);
    }
    world.seed_hash = hash;
    world.seed = seed;
  }
  const bool any = std::any_of(world.basin_volumes_ml.begin(), world.basin_volumes_ml.end(),
                               [](std::int64_t v) { return v != 0; });
  if (!any && (weather == nullptr || weather->rain_um_s <= 0)) return;
  const std::int32_t rain = weather != nullptr ? Depth(weather->rain_um_s, ticks) : 0;
  const std::int32_t infiltration = weather != nullptr ? Depth(weather->infiltration_um_s, ticks) : 0;
  const std::int32_t evaporation = weather != nullptr ? Depth(weather->evaporation_um_s, ticks) : 0;
  std::vector<std::int64_t> rain_ml(seed->basins.size(), 0);
  for (std::size_t b = 0; b < rain_ml.size(); ++b) {
    const std::int64_t area = seed->basins[b].catchment_m2;
    if (rain <= 0 || area <= 0) continue;
    std::int64_t product = 0;
    rain_ml[b] = __builtin_mul_overflow(area, static_cast<std::int64_t>(rain), &product)
                     ? std::numeric_limits<std::int64_t>::max()
                     : product;
  }
  if (auto levels = Balance(*seed, world.basin_volumes_ml, rain_ml, infiltration, evaporation)) {
    world.basin_levels_cm = std::move(*levels);
  }
}

}  // namespace

void RunLiquidTick(LiquidWorld& world, jobs::Scheduler* scheduler, const LiquidWeather* weather,
                   const std::shared_ptr<const BasinSeed>& seed, std::vector<tiles::TileCoord>& ground_requests,
                   const LiquidSettings& settings) {
  const std::uint64_t c = world.step;
  world.step = c + 1;
  if (c % static_cast<std::uint64_t>(settings.ticks_per_flow_step) == 0) {
    RunFlowStep(*world.solver, scheduler, *world.tiles, settings.flow, settings.sleep_after_steps, world.calm_steps);
  }
  if (c % static_cast<std::uint64_t>(settings.ticks_per_hydrology_step) == 0) {
    BasinStep(world, weather, seed, settings.ticks_per_hydrology_step);
  }
  ground_requests = MissingGround(*world.tiles);
}

}  // namespace kemlin::matter::flow
