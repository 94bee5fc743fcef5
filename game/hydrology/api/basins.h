#pragma once

// The erosion map's drainage tree as the liquid simulation's basin seed: each drainage
// basin copied field for field (outlet from `overflow`, catchment from `area_m2`, each
// stage's wet area from its `area_m2`), then checked with the seed's rules.

#include <memory>
#include <string>

#include "engine/matter/flow/api/basin_seed.h"
#include "game/worldgen/api/drainage.h"

namespace kemlin::hydrology {

struct ConvertedSeed {
  std::shared_ptr<const matter::flow::BasinSeed> seed;  // null when refused
  std::string refused;                                  // the first broken rule
};

ConvertedSeed SeedFromDrainage(const worldgen::DrainageTables& drainage);

}  // namespace kemlin::hydrology
