// Saved liquid state is outside input: restore any bytes split into chunks; what restores
// must save and restore again to the same bytes, and a refusal must leave the reset state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/flow/api/liquid_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::flow;
  std::vector<kemlin::serialize::StateChunk> chunks;
  // Chunks: 1-byte key, 2-byte length, bytes.
  std::size_t at = 0;
  while (at + 3 <= size) {
    kemlin::serialize::StateChunk chunk;
    chunk.key = data[at];
    const std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    const std::size_t take = length < size - at ? length : size - at;
    chunk.bytes.assign(data + at, data + at + take);
    at += take;
    chunks.push_back(std::move(chunk));
  }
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
