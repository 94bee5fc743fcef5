// The surface map's worst tick (256 splats of radius 64 m, four layers each) beside a plain
// loop writing the same texels of a flat array; and planning + packing 32 tile uploads of
// a 512 window beside a memcpy of the same 266,240-byte batch.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/surface/internal/map.h"
#include "engine/surface/internal/upload_plan.h"

namespace kemlin::surface {
namespace {

constexpr int kSplats = 256;
constexpr double kTexel = 0.5;

SurfaceSplat Big(int i, std::uint64_t round) {
  SurfaceSplat s;
  s.x = (i % 16) * 40.0 + static_cast<double>(round % 3);
  s.z = (i / 16) * 40.0;
  s.radius_m = 64;
  s.hardness = 0.3f;
  s.ops = {2, 2, 1, 2};
  s.amounts = {0.01f, 0.02f, 0.5f, 0.01f};
  return s;
}

void BM_SurfaceApplyWorst(benchmark::State& state) {
  detail::Map map({});
  std::uint64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSplats; ++i) map.Splat(Big(i, round));
    const SurfaceStats stats = map.Apply({});
    benchmark::DoNotOptimize(stats);
    ++round;
  }
  state.counters["texels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSplats * 256 * 256,
                                                  benchmark::Counter::kIsRate);
}

// The same footprints painted into one flat array of four layers, no tiles, no queue.
void BM_Baseline_PlainTexelLoop(benchmark::State& state) {
  const int side = 16 * 80 + 256 + 8;
  std::vector<std::int32_t> grid(static_cast<std::size_t>(side) * side * 4, 0);
  std::uint64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSplats; ++i) {
      const SurfaceSplat s = Big(i, round);
      const double r = s.radius_m, inner = s.hardness * r;
      const auto x0 = static_cast<int>(std::floor((s.x - r) / kTexel)), z0 = static_cast<int>(std::floor((s.z - r) / kTexel));
      const auto x1 = static_cast<int>(std::floor((s.x + r) / kTexel)), z1 = static_cast<int>(std::floor((s.z + r) / kTexel));
      for (int tz = z0; tz <= z1; ++tz) {
        const double dz = (tz + 0.5) * kTexel - s.z;
        for (int tx = x0; tx <= x1; ++tx) {
          const double dx = (tx + 0.5) * kTexel - s.x;
          const double d = std::sqrt(dx * dx + dz * dz);
          if (!(d < r)) continue;
          double h = 1;
          if (d > inner) {
            const double u = (d - inner) / (r - inner);
            h = 1 - (3 - 2 * u) * u * u;
          }
          std::int32_t* cell = &grid[(static_cast<std::size_t>(tz + 136) * side + static_cast<std::size_t>(tx + 136)) * 4];
          for (int k = 0; k < 4; ++k) {
            const auto p = static_cast<std::int32_t>(std::llround(s.amounts[k] * h * kFull));
            cell[k] = std::min(cell[k] + p, kFull);
          }
        }
      }
    }
    benchmark::DoNotOptimize(grid.data());
    ++round;
  }
  state.counters["texels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSplats * 256 * 256,
                                                  benchmark::Counter::kIsRate);
}

void BM_PlanAndPack32(benchmark::State& state) {
  detail::Map map({});
  for (int i = 0; i < 40; ++i) map.Deposit({(i % 8) * 16.0 + 3, (i / 8) * 16.0 + 3, 6, static_cast<std::uint16_t>(1 + i % 2), 900});
  for (int i = 0; i < 40; ++i) map.Splat({(i % 8) * 16.0 + 8, (i / 8) * 16.0 + 8, 8, 0.5f, {1, 1, 1, 1}, {1, 0.5f, 0.25f, 0.75f}});
  map.Apply({0, 0, 0, 0, 2, 20, 0.3f});
  const std::vector<std::uint32_t> palette = {PaletteWord(0.5f, 0.05f, 0.05f), PaletteWord(0.1f, 0.1f, 0.1f)};
  const SurfaceClipmap window = PlaceWindow(60, 40, 0.5f, 512);
  const std::vector<SurfaceGpuSlot> slots(256);  // all unwritten: 32 uploads, 224 clears
  SurfaceUploadBatch batch;
  for (auto _ : state) {
    PlanSurfaceUploads(map, window, slots, 32, batch, {palette, 0.3f});
    benchmark::DoNotOptimize(batch.words.data());
  }
  state.counters["bytes"] = static_cast<double>(batch.words.size() * 4);
  state.counters["uploads"] = batch.upload_count;
}

void BM_Baseline_MemcpyBatch(benchmark::State& state) {
  std::vector<std::uint32_t> from(66'560, 0x01020304u), to(66'560);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(from.size() * 4);
}

BENCHMARK(BM_SurfaceApplyWorst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PlainTexelLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanAndPack32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_MemcpyBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemlin::surface
