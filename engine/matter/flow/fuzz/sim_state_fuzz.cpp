// Saved liquid state is outside input: restore any bytes split into chunks; what restores
// must save and restore again to the same bytes, and a refusal must leave the reset state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/flow/api/liquid_world.h"
#include "engine/serialize/fuzz/state_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::flow;
  std::vector<kemlin::serialize::StateChunk> chunks = kemlin::serialize::fuzz::SplitIntoChunks(data, size, 1);
  LiquidWorld world;
  if (!RestoreSim(world, chunks)) {
    if (world.step != 0 || world.seed_hash != 0 || !world.calm_steps.empty() || !world.basin_volumes_ml.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  std::vector<kemlin::serialize::StateChunk> saved;
  SaveSim(world, saved);
  LiquidWorld again;
  if (!RestoreSim(again, saved)) __builtin_trap();
  std::vector<kemlin::serialize::StateChunk> second;
  SaveSim(again, second);
  if (second != saved) __builtin_trap();
  return 0;
}
