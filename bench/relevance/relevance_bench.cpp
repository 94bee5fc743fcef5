// "RelevanceLevels" over 100,000 relevant things and 128 spots (64 moving viewers and
// their lookahead points) with the shipped rings, beside a plain loop over flat arrays
// doing the same nearest-spot squared distances, hysteresis test and ring choice.
// The things lie spread over 20 km, so no ring is over its cap and no lane has a budget:
// the steady tick of a large world.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/relevance/api/relevance.h"
#include "libs/kecs/api/kecs.h"

namespace {

using kemlin::ecs::Position;
using kemlin::ecs::Velocity;
namespace relevance = kemlin::relevance;

constexpr int kThings = 100000;
constexpr int kViewers = 64;
constexpr double kSide = 20000;

struct Layout {
  std::vector<Position> things;
  std::vector<Position> viewers;
};

const Layout& TheLayout() {
  static const Layout layout = [] {
    Layout l;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> across(-kSide / 2, kSide / 2);
    std::uniform_real_distribution<double> height(-50, 50);
    for (int i = 0; i < kThings; ++i) l.things.push_back({across(random), height(random), across(random)});
    std::uniform_real_distribution<double> near(-30, 30);
    for (int v = 0; v < kViewers; ++v) l.viewers.push_back({near(random), 0, near(random)});
    return l;
  }();
  return layout;
}

void RelevanceLevels(benchmark::State& state) {
  kecs::world world;
  world.import<relevance::Relevance>();
  const Layout& layout = TheLayout();
  for (const Position& v : layout.viewers) world.entity().set(v).set(Velocity{3, 0, 1}).add<relevance::Viewer>();
  for (int i = 0; i < kThings; ++i) {
    world.entity().set(layout.things[i]).set(kemlin::ecs::AssignedStableId(i + 1)).add<relevance::Relevant>();
  }
  const kecs::entity_t viewers = world.lookup("::kemlin::relevance::Relevance::RelevanceViewers");
  const kecs::entity_t levels = world.lookup("::kemlin::relevance::Relevance::RelevanceLevels");
  if (viewers == 0 || levels == 0) {
    state.SkipWithError("relevance systems not found");
    return;
  }
  world.run(viewers, 1.0f / 64);
  if (world.get<relevance::ViewerSpots>()->count != 128) {
    state.SkipWithError("want 128 spots");
    return;
  }
  // Warm-up: the first runs assign levels and grow the lists.
  for (int i = 0; i < 3; ++i) world.run(levels, 1.0f / 64);
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    world.run(levels, 1.0f / 64);
    benchmark::DoNotOptimize(world.get<relevance::LevelChanges>());
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kThings);
}
BENCHMARK(RelevanceLevels)->Unit(benchmark::kMillisecond);

// The same arithmetic on flat arrays: nearest spot, hysteresis edges, ring choice.
void PlainLoop(benchmark::State& state) {
  const Layout& layout = TheLayout();
  std::vector<Position> spots;
  for (const Position& v : layout.viewers) spots.push_back(v);
  for (const Position& v : layout.viewers) spots.push_back({v.x + 0.5 * 3, v.y, v.z + 0.5 * 1});
  const std::size_t n = layout.things.size();
  std::vector<double> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = layout.things[i].x;
    y[i] = layout.things[i].y;
    z[i] = layout.things[i].z;
  }
  std::vector<std::uint8_t> level(n, 255);
  const double reach[3] = {40, 120, 600};
  const double hysteresis = static_cast<double>(0.1f);
  const double w = 1.0;
  auto tick = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      double best = 1e300;
      for (const Position& s : spots) {
        const double dx = x[i] - s.x;
        const double dy = w * (y[i] - s.y);
        const double dz = z[i] - s.z;
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best) best = d;
      }
      const std::uint8_t previous = level[i];
      std::uint8_t chosen = 3;
      for (std::uint8_t k = 0; k < 3; ++k) {
        const double band = hysteresis * reach[k];
        const double edge = previous <= k ? reach[k] + band : reach[k] - band;
        if (edge * edge >= best) {
          chosen = k;
          break;
        }
      }
      level[i] = chosen;
    }
  };
  tick();
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(level.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
