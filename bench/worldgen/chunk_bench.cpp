// Chunk cooking on one core beside the bare relief loop of the shared header over the
// same 4,225 points (the cook's floor: noise is most of its work), and a height cell
// of the CPU kernel at level 6 (same samples, the kernel's own arithmetic).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "game/worldgen/api/terrain_height_kernel.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

const TerrainGenerator& Builtin() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

const ecs::WorldSeed& World() {
  static const ecs::WorldSeed world{7, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
  return world;
}

void BM_CookTerrainChunk(benchmark::State& state) {
  auto chunk = std::make_unique<TerrainChunkData>();
  CookTerrainChunk(Builtin(), World(), ChunkKey(0, 0), *chunk);  // builds the erosion map once
  std::int32_t k = 0;
  for (auto _ : state) {
    CookTerrainChunk(Builtin(), World(), ChunkKey(k % 16 - 8, k / 16 % 16 - 8), *chunk);
    ++k;
    benchmark::DoNotOptimize(chunk->hash);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CookTerrainChunk)->Unit(benchmark::kMicrosecond);

void BM_Baseline_ReliefLoop4225(benchmark::State& state) {
  const std::int32_t seed = Builtin().Params(World()).noise_seed;
  std::vector<float> out(65 * 65);
  std::int32_t k = 0;
  for (auto _ : state) {
    const float x0 = static_cast<float>((k % 16 - 8) * 64), z0 = static_cast<float>((k / 16 % 16 - 8) * 64);
    for (int j = 0; j < 65; ++j) {
      for (int i = 0; i < 65; ++i) {
        out[static_cast<std::size_t>(j * 65 + i)] =
            knoise::shader::TerrainRelief(seed, x0 + static_cast<float>(i), z0 + static_cast<float>(j));
      }
    }
    ++k;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_ReliefLoop4225)->Unit(benchmark::kMicrosecond);

void BM_ComputeTerrainHeightCellLevel6(benchmark::State& state) {
  std::vector<std::int32_t> out(65 * 65);
  procgen::CellKey key;
  key.domain = 1;
  key.generator = 1;
  key.level = 6;
  for (auto _ : state) {
    ComputeTerrainHeightCell(out.data(), World(), key);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeTerrainHeightCellLevel6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemlin::worldgen
