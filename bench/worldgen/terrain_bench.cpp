// The terrain's hot paths beside baselines measured in the same run:
// - RouteFlow over the 513 × 513 grid of a real island relief, beside std::sort of
//   263,169 16-byte {level, cell} entries (the flood is a priority queue over as many);
// - a 65 × 65 grid evaluation of the built-in noise tree, beside the bare relief function
//   of the shared header called in a plain loop over the same points;
// - ComputeErosionMap of the built-in generator: a new world's first-chunk latency.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/flow_routing.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

TerrainGenerator Builtin() {
  const auto def = BuiltinWorldgenDefinition();
  return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
}

constexpr ecs::WorldSeed kSeed{7, 3};

std::vector<double> IslandHeights() {
  const TerrainGenerator generator = Builtin();
  const TerrainParams params = generator.Params(kSeed);
  std::vector<float> noise(static_cast<std::size_t>(kErosionCells));
  generator.Noise().GenUniformGrid2D(noise.data(), -4096.0f, -4096.0f, kErosionGridSize, kErosionGridSize, 16.0f,
                                     16.0f, params.noise_seed);
  std::vector<double> heights(noise.size());
  for (std::size_t k = 0; k < noise.size(); ++k) heights[k] = 18.0 + 9.0 * noise[k];
  return heights;
}

void BM_RouteFlow(benchmark::State& state) {
  const std::vector<double> heights = IslandHeights();
  FlowRouting routing;
  for (auto _ : state) {
    RouteFlow(heights, 0.0, routing);
    benchmark::DoNotOptimize(routing.area.data());
  }
}
BENCHMARK(BM_RouteFlow)->Unit(benchmark::kMillisecond);

void BM_Baseline_SortEntries(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> level(-16.0, 30.0);
  std::vector<FloodEntry> entries(static_cast<std::size_t>(kErosionCells));
  for (std::size_t k = 0; k < entries.size(); ++k) entries[k] = {level(rng), static_cast<std::int32_t>(k)};
  std::vector<FloodEntry> work;
  for (auto _ : state) {
    work = entries;
    std::sort(work.begin(), work.end(), [](const FloodEntry& a, const FloodEntry& b) {
      return a.level < b.level || (a.level == b.level && a.cell < b.cell);
    });
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_Baseline_SortEntries)->Unit(benchmark::kMillisecond);

constexpr int kGrid = 65;

void BM_GenUniformGrid65(benchmark::State& state) {
  const knoise::SmartNode node = knoise::NewFromEncodedNodeTree("FAkQ@B+kMIAw@BkNAAQ@BJBg@AEhEDAMAAPBBDA==");
  std::vector<float> out(kGrid * kGrid);
  for (auto _ : state) {
    node->GenUniformGrid2D(out.data(), 128.0f, -256.0f, kGrid, kGrid, 1.0f, 1.0f, 12345);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GenUniformGrid65)->Unit(benchmark::kMicrosecond);

void BM_Baseline_HeaderLoop65(benchmark::State& state) {
  std::vector<float> out(kGrid * kGrid);
  for (auto _ : state) {
    for (int j = 0; j < kGrid; ++j) {
      for (int i = 0; i < kGrid; ++i) {
        out[static_cast<std::size_t>(j * kGrid + i)] = knoise::shader::TerrainRelief(
            12345, 128.0f + static_cast<float>(i) * 1.0f, -256.0f + static_cast<float>(j) * 1.0f);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Baseline_HeaderLoop65)->Unit(benchmark::kMicrosecond);

void BM_ComputeErosionMap(benchmark::State& state) {
  const TerrainGenerator generator = Builtin();
  for (auto _ : state) {
    ErosionMap map;
    ComputeErosionMap(map, generator, kSeed);
    benchmark::DoNotOptimize(map.content_hash);
  }
}
BENCHMARK(BM_ComputeErosionMap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kemlin::worldgen
