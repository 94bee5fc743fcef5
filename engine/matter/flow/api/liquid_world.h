#pragma once

// The liquid simulation's own state, and its saved form: the block "kemlin::liquid::Sim"
// holds chunk 0 (step, seed hash, the calm counts as 64-bit words) and, when any basin
// holds water, chunk 1 (the basin volumes). Saved bytes are outside input: every read is
// bounded and a refused restore leaves the reset state whole.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/matter/flow/api/basin_seed.h"
#include "engine/matter/flow/api/flow_step.h"
#include "engine/serialize/api/state_store.h"

namespace kemlin::matter::flow {

inline constexpr const char* kSimBlockName = "kemlin::liquid::Sim";
inline constexpr const char* kTilesBlockName = "kemlin::liquid::Tiles";

struct LiquidWorld {
  std::shared_ptr<tiles::TileField> tiles = MakeLiquidTiles();
  std::shared_ptr<swe::Solver> solver = std::make_shared<swe::Solver>();
  CalmSteps calm_steps;
  std::uint64_t step = 0;
  std::vector<std::int64_t> basin_volumes_ml;
  std::uint64_t seed_hash = 0;
  std::shared_ptr<const BasinSeed> seed;
  std::vector<std::int32_t> basin_levels_cm;
  std::int64_t added_ml = 0;
  std::int64_t removed_ml = 0;
  std::uint16_t sim = 0;
};

void SaveSim(const LiquidWorld& world, std::vector<serialize::StateChunk>& chunks);
// False when the chunks are refused; the persistent fields are then as after a reset.
bool RestoreSim(LiquidWorld& world, std::span<const serialize::StateChunk> chunks);

}  // namespace kemlin::matter::flow
