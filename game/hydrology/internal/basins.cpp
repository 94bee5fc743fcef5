#include "game/hydrology/api/basins.h"

namespace kemlin::hydrology {

ConvertedSeed SeedFromDrainage(const worldgen::DrainageTables& drainage) {
  auto seed = std::make_shared<matter::flow::BasinSeed>();
  seed->basins.reserve(drainage.basins.size());
  for (const worldgen::Basin& b : drainage.basins) {
    // `outlet_cell` is a grid index; the basin that takes the overflow is `overflow`. The
    // basin's own area (its depression and what it absorbed) splits the land, so rain is
    // counted once.
    seed->basins.push_back(matter::flow::BasinSeed::Basin{b.parent, b.overflow, b.spill_cm, b.floor_cm, b.capacity_ml,
                                                          b.area_m2, b.first_stage, b.stage_count, b.downstream});
  }
  seed->stages.reserve(drainage.stages.size());
  for (const worldgen::BasinStage& s : drainage.stages) {
    seed->stages.push_back(matter::flow::BasinSeed::Stage{s.level_cm, s.volume_ml, s.area_m2});
  }
  ConvertedSeed out;
  if (std::optional<std::string> broken = matter::flow::CheckBasinSeed(*seed)) {
    out.refused = std::move(*broken);
    return out;
  }
  out.seed = std::move(seed);
  return out;
}

}  // namespace kemlin::hydrology
