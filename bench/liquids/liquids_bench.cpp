// Flow steps over 256 wet tiles (16 x 16, a slope with ripples, water everywhere) on the
// caller alone and on 1, 4 and 16 workers, beside memcpy of the tiles' four channels five times (one copy per
// pass) in the same run. Items are cell updates.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/matter/flow/api/basin_balance.h"
#include "engine/matter/flow/api/swe.h"
#include "engine/plugin/api/import.h"
#include "game/hydrology/api/basins.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace {

using namespace kemlin;
using matter::flow::kDepthChannel;
using matter::flow::kGroundChannel;

constexpr int kSide = 16;
constexpr std::int64_t kCells = std::int64_t{kSide} * kSide * tiles::kTileCells;

// 0 workers: no pool, the caller alone. Otherwise the caller joins the workers.
jobs::Scheduler* BenchPool(kecs::world& ecs, std::int32_t workers) {
  if (workers == 0) return nullptr;
  ecs.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  ecs.set(jobs::PoolSettings{workers <= 1 ? 1 : workers + 2, nullptr, false});
  plugin::FindImport("kemlin::jobs::JobsModule")(ecs);
  return ecs.get<jobs::Jobs>()->scheduler;
}

std::shared_ptr<tiles::TileField> WetTiles() {
  auto field = matter::flow::MakeLiquidTiles();
  std::vector<tiles::TileCoord> coords;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) coords.push_back({x, y});
  }
  field->AddTiles(0, coords);
  for (std::size_t t = 0; t < coords.size(); ++t) {
    auto ground = field->LiveValues(0, t, kGroundChannel);
    auto depth = field->LiveValues(0, t, kDepthChannel);
    for (int c = 0; c < tiles::kTileCells; ++c) {
      const int x = coords[t].x * 32 + (c & 31);
      const int z = coords[t].y * 32 + (c >> 5);
      ground[static_cast<std::size_t>(c)] = -x * 10 + ((x * 7 + z * 13) % 11) * 15;
      depth[static_cast<std::size_t>(c)] = 50000 + ((x * 31 + z * 17) % 23) * 3000;
    }
  }
  return field;
}

void BM_FlowStep(benchmark::State& state) {
  kecs::world ecs;
  jobs::Scheduler* pool = BenchPool(ecs, static_cast<std::int32_t>(state.range(0)));
  auto field = WetTiles();
  matter::flow::swe::Solver solver;
  const matter::flow::swe::Params params;
  matter::flow::swe::Step(solver, pool, *field, params);  // sizes the buffers
  for (auto _ : state) {
    const auto result = matter::flow::swe::Step(solver, pool, *field, params);
    benchmark::DoNotOptimize(result.calm.size());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["cell_updates_per_s"] = benchmark::Counter(double(kCells), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["recruits"] = double(jobs::LastParallelForStats().last_recruits);  // of the last pass
}
BENCHMARK(BM_FlowStep)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// One basin step over the island's tree (built-in generator, world seed 42) with rain on
// every catchment, beside one pass summing the same volumes (the least a step must touch).
std::shared_ptr<const matter::flow::BasinSeed> IslandSeed() {
  static const std::shared_ptr<const matter::flow::BasinSeed> seed = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    const auto generator = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
    const ecs::WorldSeed world{42, static_cast<std::uint32_t>(generator->GeneratorVersion())};
    const auto map = worldgen::SharedErosionMap(generator->Identity(), world.seed,
                                                worldgen::ErosionBuildContext{&*generator, world}, worldgen::ComputeErosionMap);
    return hydrology::SeedFromDrainage(map->drainage).seed;
  }();
  return seed;
}

void BM_BasinStep(benchmark::State& state) {
  const auto seed = IslandSeed();
  std::vector<std::int64_t> volumes(seed->basins.size(), 0);
  std::vector<std::int64_t> rain(seed->basins.size());
  for (std::size_t b = 0; b < rain.size(); ++b) rain[b] = seed->basins[b].catchment_m2 * 3;
  for (auto _ : state) {
    auto levels = matter::flow::Balance(*seed, volumes, rain, 1, 1);
    benchmark::DoNotOptimize(levels);
  }
  state.counters["basins"] = double(seed->basins.size());
  state.SetItemsProcessed(state.iterations() * std::int64_t(seed->basins.size()));
}
BENCHMARK(BM_BasinStep)->Unit(benchmark::kMicrosecond);

void BM_BasinSumBaseline(benchmark::State& state) {
  const auto seed = IslandSeed();
  std::vector<std::int64_t> volumes(seed->basins.size(), 1);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::size_t b = 0; b < volumes.size(); ++b) sum += volumes[b] + seed->basins[b].capacity_ml;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(seed->basins.size()));
}
BENCHMARK(BM_BasinSumBaseline)->Unit(benchmark::kMicrosecond);

// The floor: every pass touching the four channels once, as plain copies on one thread.
void BM_MemcpyFivePasses(benchmark::State& state) {
  auto field = WetTiles();
  std::vector<std::int32_t> copy(field->slot(0).data.size());
  for (auto _ : state) {
    for (int pass = 0; pass < 5; ++pass) {
      std::memcpy(copy.data(), field->slot(0).data.data(), copy.size() * sizeof(std::int32_t));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["cell_updates_per_s"] = benchmark::Counter(double(kCells), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemcpyFivePasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
