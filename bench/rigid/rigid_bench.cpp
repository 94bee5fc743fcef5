// A 4,096-cell dig with the collapse it sets off, in cells per second; and saving 10,000
// changed bricks beside zstd (level 3) compressing the same bricks' 2-byte cells.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdint>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "engine/matter/rigid/tests/test_ground.h"

namespace {

using namespace kemlin::matter::rigid;
namespace test = kemlin::matter::rigid::test;

constexpr int kBricks = 10000;

const kemlin::matter::MatterTable& Matters() {
  static const kemlin::matter::MatterTable table = [] {
    kemlin::matter::MatterTable t = test::TestMatters();
    t.matters[test::kSoft].solid.strength_mpa = 0.2f;  // a weak layer: roofs wider than a cell fall
    return t;
  }();
  return table;
}

// Rock below 4 m down, a weak layer above it, air above the ground.
const test::FunctionSource& Ground() {
  static const test::FunctionSource ground([](std::int64_t, std::int64_t y, std::int64_t) {
    return y < -4000 ? test::Mix(test::kRock) : y < 0 ? test::Mix(test::kSoft) : test::Mix(test::kAir);
  });
  return ground;
}

void BM_DigWithCollapse(benchmark::State& state) {
  const RigidTuning tuning;
  std::int64_t cells = 0;
  std::int64_t fallen = 0;
  for (auto _ : state) {
    RigidStore store;
    GroundEdit edit(store, &Ground(), Matters(), tuning.ambient_c);
    const DigResult result = Dig(edit, tuning, DigAsk{125, -2875, 125, 3000, 10});
    benchmark::DoNotOptimize(result.parts.data());
    cells += result.cells;
    fallen += result.collapse.fallen;
  }
  state.SetItemsProcessed(cells);
  state.counters["dug"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
  state.counters["fallen"] = static_cast<double>(fallen) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DigWithCollapse)->Unit(benchmark::kMillisecond);

// Bricks as digging leaves them: lower layers dug out, rubble heaped on some of them, a few
// cells of mixed ground, the rest natural.
const RigidStore& ChangedStore() {
  static const RigidStore store = [] {
    RigidStore s;
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < kBricks; ++i) {
      Brick brick;
      brick.x = i % 100;
      brick.y = -(i / 10000);
      brick.z = i / 100;
      brick.palette = {NaturalCell(), EmptyCell(), test::Whole(test::kSoft, 1), test::Whole(test::kRock, 1),
                       test::Cell({{test::kRock, 20000}, {test::kWater, 12768}})};
      h = h * 6364136223846793005ull + 1442695040888963407ull;
      const int dug_layers = static_cast<int>((h >> 33) % 8);
      for (int slot = 0; slot < kBrickSlots; ++slot) {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        const int layer = slot / 64;
        std::uint16_t entry = layer < dug_layers ? 1 : 0;
        if (layer == dug_layers && (h >> 60) < 6) entry = static_cast<std::uint16_t>(2 + (h >> 62) % 2);
        if ((h >> 56) == 0) entry = 4;
        brick.cells[static_cast<std::size_t>(slot)] = entry;
      }
      s.bricks.push_back(brick);
    }
    return s;
  }();
  return store;
}

void BM_SaveChangedBricks(benchmark::State& state) {
  const RigidStore& store = ChangedStore();
  std::vector<kemlin::serialize::StateChunk> records;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    records.clear();
    SaveBricks(store, Matters(), records);
    bytes = 0;
    for (const auto& r : records) bytes += static_cast<std::int64_t>(r.bytes.size());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kBricks);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveChangedBricks)->Unit(benchmark::kMillisecond);

// Baseline: zstd level 3 over the same bricks' cell arrays (1,024 bytes each), one frame a
// brick as the records are one a brick.
void BM_ZstdBrickCells(benchmark::State& state) {
  const RigidStore& store = ChangedStore();
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::vector<std::uint8_t> out(ZSTD_compressBound(kBrickSlots * 2));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Brick& brick : store.bricks) {
      const std::size_t n = ZSTD_compressCCtx(context, out.data(), out.size(), brick.cells.data(), kBrickSlots * 2, 3);
      bytes += static_cast<std::int64_t>(n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  ZSTD_freeCCtx(context);
  state.SetItemsProcessed(state.iterations() * kBricks);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ZstdBrickCells)->Unit(benchmark::kMillisecond);

}  // namespace
