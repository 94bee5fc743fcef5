// The water field's two costs beside their baselines in the same run: PackTexels of a
// 513 × 513 grid beside a memcpy of its 2,105,352 output bytes, and the producer's
// BuildWaterGrid beside the SampleGroundGrid call it makes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/water/api/water_field.h"
#include "game/water/api/water_producer.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::water {
namespace {

constexpr std::uint32_t kSize = 513;
constexpr std::size_t kBytes = std::size_t{kSize} * kSize * 8;

const WaterGrid& Grid() {
  static const WaterGrid grid = [] {
    WaterGrid g;
    g.size_x = kSize;
    g.size_z = kSize;
    g.cell = 16.0f;
    const std::size_t n = std::size_t{kSize} * kSize;
    for (std::size_t k = 0; k < n; ++k) {
      const float t = static_cast<float>(k);
      g.surface.push_back(20.0f * std::sin(t * 0.001f) - 2.0f);
      g.depth.push_back(std::cos(t * 0.003f) * 3.0f);  // half of it dry (negative)
      g.flow.push_back({std::sin(t * 0.01f) * 0.5f, std::cos(t * 0.02f) * 1e-5f});  // subnormal halves too
      g.liquid_index.push_back(0);
    }
    return g;
  }();
  return grid;
}

void BM_PackTexels(benchmark::State& state) {
  const WaterGrid& grid = Grid();
  std::vector<std::byte> out(kBytes);
  for (auto _ : state) {
    PackTexelsInto(&grid, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PackTexels)->Unit(benchmark::kMicrosecond);

void BM_Baseline_MemcpyOfTheTexelBytes(benchmark::State& state) {
  std::vector<std::byte> from(kBytes, std::byte{1});
  std::vector<std::byte> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Baseline_MemcpyOfTheTexelBytes)->Unit(benchmark::kMicrosecond);

const worldgen::TerrainGenerator& Generator() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

ecs::WorldSeed Seed() { return {42, static_cast<std::uint32_t>(Generator().GeneratorVersion())}; }

// The erosion map is shared per (generator, seed): both runs find it built.
void BM_BuildWaterGrid(benchmark::State& state) {
  (void)Generator().SampleGround(Seed(), 0.0, 0.0);
  for (auto _ : state) benchmark::DoNotOptimize(game_water::BuildWaterGrid(Generator(), Seed()));
}
BENCHMARK(BM_BuildWaterGrid)->Unit(benchmark::kMillisecond);

void BM_Baseline_SampleGroundGrid(benchmark::State& state) {
  (void)Generator().SampleGround(Seed(), 0.0, 0.0);
  for (auto _ : state) benchmark::DoNotOptimize(Generator().SampleGroundGrid(Seed()));
}
BENCHMARK(BM_Baseline_SampleGroundGrid)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::water
