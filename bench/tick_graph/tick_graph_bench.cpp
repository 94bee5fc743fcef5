// Tick time of the sample world (three dozen systems, 100,000 bodies) run by the ECS
// library's own pipeline runner, the baseline, beside the tick graph in its default and
// parallel plans, on the frame pool of this machine, and the parallel plan held to one
// worker (the calling thread runs everything), the baseline of its speed-up. The first
// 256 ticks are warm-up, so the graph's plans already follow measured system times.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "engine/tick_graph/internal/sample_world.h"
#include "engine/tick_graph/internal/tick_graph_impl.h"
#include "libs/kecs/api/kecs.h"

namespace {

constexpr float kTick = 1.0f / 64.0f;
constexpr std::int32_t kEntities = 100000;
constexpr std::int32_t kWarmUp = 257;

enum class Runner { Library, Graph, GraphParallel, GraphOneWorker };

void TickTime(benchmark::State& state, Runner runner) {
  kecs::world world;
  world.set(kemlin::jobs::PoolSettings{0, nullptr, false});
  world.import<kemlin::jobs::JobsModule>();
  kemlin::tick_graph::sample::Build(world, kEntities);
  std::unique_ptr<kemlin::jobs::TickGraph> graph;
  if (runner != Runner::Library) {
    kemlin::jobs::TickGraph::Settings settings;
    settings.parallel = runner != Runner::Graph;
    if (runner == Runner::GraphOneWorker) settings.schedule.workers = 1;
    graph = std::make_unique<kemlin::jobs::TickGraph>(world, settings);
  }
  auto tick = [&] {
    if (graph) {
      graph->Run(kTick);
    } else {
      world.progress(kTick);
    }
  };
  for (std::int32_t i = 0; i < kWarmUp; ++i) tick();
  for (auto _ : state) tick();
  state.counters["entities"] = kEntities;
  state.counters["systems"] = kemlin::tick_graph::sample::SystemCount();
  if (graph) state.counters["parallel_ops"] = graph->impl().parallel_ops;
}

}  // namespace

// Baseline: the library's serial runner (multi-threaded systems split over its task threads).
BENCHMARK_CAPTURE(TickTime, graph_off, Runner::Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(TickTime, graph_on, Runner::Graph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(TickTime, graph_parallel, Runner::GraphParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
// Baseline of the parallel plan's speed-up: the same plan on one worker.
BENCHMARK_CAPTURE(TickTime, graph_one_worker, Runner::GraphOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

