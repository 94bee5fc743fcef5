#pragma once

// The liquid simulation's module and the singletons through which liquid and its
// surroundings reach the tiles: ground patches from hydrology in, ground requests out,
// queued exchanges, the basin seed and the weather rates. LiquidWorld and LiquidWeather
// are declared with the simulation (liquid_world.h, liquid_step.h).

#include <memory>
#include <vector>

#include "engine/matter/flow/api/inputs.h"
#include "engine/matter/flow/api/liquid_step.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::flow {

struct GroundPatches {
  std::vector<GroundPatch> patches;
};
struct GroundRequests {
  std::vector<tiles::TileCoord> tiles;
};
struct LiquidExchanges {
  std::vector<LiquidExchange> exchanges;
};
// Null: no basins.
struct LiquidBasinSeed {
  std::shared_ptr<const BasinSeed> seed;
};

// Registers the six singletons (keeping values already there), the state blocks
// "kemlin::liquid::Tiles" and "kemlin::liquid::Sim", "LiquidInputs" (PreSim, after the
// matter module's "MatterRefresh") and "LiquidStep" (Sim).
class Liquids {
 public:
  explicit Liquids(kecs::world& world);
};

}  // namespace kemlin::matter::flow
