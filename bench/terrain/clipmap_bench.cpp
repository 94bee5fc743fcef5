// Clipmap::Update refreshing all five levels (the camera jumps far each frame, so every
// tile of every window is new) under the per-frame caps 256 and 2048, beside std::sort of
// the same number of candidate tile keys in shuffled order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "game/terrain/api/clipmap.h"

namespace kemlin::terrain {
namespace {

// Candidates of one full refresh at these camera positions (32 tiles a side at each level).
std::size_t FullRefreshCandidates() {
  Clipmap clipmap(std::span<const std::int32_t>{}, -20.0f, 35.875f);
  const ClipmapFrame f = clipmap.Update(0.0, 0.0, 0.0);
  return f.update_tile_count;
}

void BM_ClipmapFullRefresh(benchmark::State& state) {
  Clipmap clipmap(std::span<const std::int32_t>{}, -20.0f, 35.875f);
  clipmap.SetTilesPerFrame(static_cast<std::uint32_t>(state.range(0)));
  clipmap.Update(0.0, 0.0, 0.0);
  bool far = false;
  for (auto _ : state) {
    far = !far;
    const double at = far ? 1048576.0 : 0.0;  // windows of the two positions never overlap
    const ClipmapFrame f = clipmap.Update(at, 0.0, at);
    benchmark::DoNotOptimize(f.update_tiles);
  }
  state.counters["candidates"] = static_cast<double>(FullRefreshCandidates());
}
BENCHMARK(BM_ClipmapFullRefresh)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_Baseline_StdSortOfTheCandidates(benchmark::State& state) {
  const std::size_t n = FullRefreshCandidates();
  std::vector<std::uint64_t> keys(n);
  std::mt19937_64 random(7);
  for (std::uint64_t& k : keys) k = random();
  std::vector<std::uint64_t> work(n);
  for (auto _ : state) {
    std::copy(keys.begin(), keys.end(), work.begin());
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["candidates"] = static_cast<double>(n);
}
BENCHMARK(BM_Baseline_StdSortOfTheCandidates)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemlin::terrain
