// SampleMatter over 64,000 points of the shipped rules beside the noise floor of those rules
// (39 SimplexNoise3 calls per point, their worst-case budget), and SampleSoil over the 1,024
// columns wildlife samples at once. Both report their heap allocations per run.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "game/geology/api/geology_kernels.h"
#include "game/geology/api/geology_source.h"
#include "game/geology/api/simplex_noise3.h"

namespace {

using kemlin::geology::GeoPoint;

constexpr int kPoints = 64000;
constexpr int kDepths = 40;  // points per column
constexpr int kColumns = 1024;
constexpr int kNoisePerPoint = 39;

// Columns over the island, each sampled from the surface down through the soil into the
// beds 300 m below, as the simulations ask.
const std::vector<GeoPoint>& Points() {
  static const std::vector<GeoPoint> points = [] {
    std::vector<GeoPoint> out;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-3000.0f, 3000.0f), height(0.0f, 120.0f), slope(0.0f, 1.0f);
    while (out.size() < kPoints) {
      const float x = across(random), z = across(random), ground = height(random), s = slope(random);
      for (int k = 0; k < kDepths && out.size() < kPoints; ++k) {
        const float depth = k < 4 ? 0.3f * static_cast<float>(k) : 7.5f * static_cast<float>(k - 3);
        out.push_back(GeoPoint{x, ground - depth, z, ground, s});
      }
    }
    return out;
  }();
  return points;
}

void BM_SampleMatter(benchmark::State& state) {
  const kemlin::geology::GeologyTable& rules = kemlin::geology::BuiltInRules();
  const kemlin::geology::GeologySeeds seeds = kemlin::geology::DeriveGeologySeeds(42);
  const std::vector<GeoPoint>& points = Points();
  std::vector<kemlin::geology::PackedSample> results(points.size());
  kemlin::geology::SampleMatter(rules, seeds, points, results);
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    kemlin::geology::SampleMatter(rules, seeds, points, results);
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SampleMatter)->Unit(benchmark::kMillisecond);

// Baseline: the rules' noise budget, 39 vein-noise samples at each point.
void BM_NoiseFloor39(benchmark::State& state) {
  const std::vector<GeoPoint>& points = Points();
  for (auto _ : state) {
    float sink = 0.0f;
    for (const GeoPoint& p : points) {
      for (int k = 0; k < kNoisePerPoint; ++k) {
        const float f = 0.01f + 0.001f * static_cast<float>(k);
        sink += kemlin::geology::shader::SimplexNoise3(k, p.x * f, p.y * f, p.z * f);
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_NoiseFloor39)->Unit(benchmark::kMillisecond);

void BM_SampleSoil1024(benchmark::State& state) {
  const kemlin::geology::GeologyTable& rules = kemlin::geology::BuiltInRules();
  const kemlin::geology::GeologySeeds seeds = kemlin::geology::DeriveGeologySeeds(42);
  std::vector<GeoPoint> columns;
  for (int i = 0; i < kColumns; ++i) columns.push_back(Points()[static_cast<std::size_t>(i) * kDepths]);
  std::vector<kemlin::geology::SoilSample> results(columns.size());
  kemlin::geology::SampleSoil(rules, seeds, columns, results);
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    kemlin::geology::SampleSoil(rules, seeds, columns, results);
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_SampleSoil1024)->Unit(benchmark::kMicrosecond);

// One point per call through the matter source, as the simulations ask: a column of 40
// points over a ground of fixed height (the terrain's own cost left out).
class FlatGround final : public kemlin::geology::Ground {
 public:
  kemlin::geology::GroundSample Sample(std::int64_t, std::int64_t) const override { return {35.0f, 0.2f, false, 0}; }
  std::uint64_t Hash() const override { return 1; }
};

void BM_SourceColumnOf40(benchmark::State& state) {
  kemlin::geology::RowMatterMap map;
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i);
  const kemlin::geology::GeologySource source(kemlin::geology::BuiltInRules(), kemlin::geology::DeriveGeologySeeds(42),
                                              map, std::make_unique<FlatGround>());
  std::int64_t column = 0;
  for (auto _ : state) {
    ++column;
    for (int k = 0; k < kDepths; ++k) {
      benchmark::DoNotOptimize(source.Sample(column * 7919, 35000 - k * 2500, column * -3301));
    }
  }
  state.SetItemsProcessed(state.iterations() * kDepths);
}
BENCHMARK(BM_SourceColumnOf40)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
