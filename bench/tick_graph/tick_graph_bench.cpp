// Tick time of the sample world (three dozen systems, 100,000 bodies) run by the ECS
// library's own pipeline runner, the baseline, beside the tick graph in its default and
// parallel plans, on the frame pool of this machine, and the parallel plan held to one
// worker (the calling thread runs everything), the baseline of its speed-up. The first
// 256 ticks are warm-up, so the graph's plans already follow measured system times.
//
// TickSideBySide ticks the three in turn and prints the ratios.
//
// MergeTime isolates what dominates that tick: a merge of 40,000 tag adds and removes over
// 100,000 bodies with six values, on one thread (baseline) and spread over the frame
// workers as the tick graph spreads its merges.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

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

// The three runners on three copies of the sample world, one tick of each in turn, so load
// from other work on the machine falls on all three alike. The reported time is the
// parallel plan's; the counters put the one-worker plan and the library's runner beside
// it, with the ratios the tick graph is held to.
void TickSideBySide(benchmark::State& state) {
  struct Run {
    kecs::world world;
    std::unique_ptr<kemlin::jobs::TickGraph> graph;
    double seconds = 0;
  };
  auto make = [](Runner runner) {
    auto run = std::make_unique<Run>();
    run->world.set(kemlin::jobs::PoolSettings{0, nullptr, false});
    run->world.template import<kemlin::jobs::JobsModule>();
    kemlin::tick_graph::sample::Build(run->world, kEntities);
    if (runner != Runner::Library) {
      kemlin::jobs::TickGraph::Settings settings;
      settings.parallel = true;
      if (runner == Runner::GraphOneWorker) settings.schedule.workers = 1;
      run->graph = std::make_unique<kemlin::jobs::TickGraph>(run->world, settings);
    }
    return run;
  };
  std::unique_ptr<Run> runs[] = {make(Runner::Library), make(Runner::GraphOneWorker), make(Runner::GraphParallel)};
  auto tick = [](Run& run) {
    const auto start = std::chrono::steady_clock::now();
    if (run.graph) {
      run.graph->Run(kTick);
    } else {
      run.world.progress(kTick);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.seconds += seconds;
    return seconds;
  };
  for (std::int32_t i = 0; i < kWarmUp; ++i) {
    for (auto& run : runs) tick(*run);
  }
  for (auto& run : runs) run->seconds = 0;
  for (auto _ : state) {
    tick(*runs[0]);
    tick(*runs[1]);
    state.SetIterationTime(tick(*runs[2]));
  }
  const auto ms = [&](const Run& run) { return 1000.0 * run.seconds / static_cast<double>(state.iterations()); };
  state.counters["library_ms"] = ms(*runs[0]);
  state.counters["one_worker_ms"] = ms(*runs[1]);
  state.counters["parallel_ms"] = ms(*runs[2]);
  state.counters["x_one_worker"] = runs[1]->seconds / runs[2]->seconds;
  state.counters["x_library"] = runs[0]->seconds / runs[2]->seconds;
}

template <int N>
struct Value {
  float v;
};
struct Marked {};

void MergeTime(benchmark::State& state) {
  kecs::world world;
  world.set(kemlin::jobs::PoolSettings{0, nullptr, false});
  world.import<kemlin::jobs::JobsModule>();
  const std::int32_t threads = state.range(0) > 0 ? static_cast<std::int32_t>(state.range(0))
                                                  : kemlin::jobs::WorkerCount(world.get<kemlin::jobs::Jobs>()->scheduler) + 1;
  world.set_merge_threads(threads);
  std::vector<kecs::entity> bodies;
  for (std::int32_t i = 0; i < kEntities; ++i) {
    const float f = static_cast<float>(i);
    bodies.push_back(world.entity().set(Value<0>{f}).set(Value<1>{f}).set(Value<2>{f}).set(Value<3>{f}).set(Value<4>{f}).set(
        Value<5>{f}));
  }
  std::uint32_t turn = 0;
  for (auto _ : state) {
    world.defer_begin();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      if ((i * 7 + turn) % 5 >= 2) continue;  // two bodies in five
      if (bodies[i].has<Marked>()) {
        bodies[i].remove<Marked>();
      } else {
        bodies[i].add<Marked>();
      }
    }
    ++turn;
    const auto start = std::chrono::steady_clock::now();
    world.defer_end();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["threads"] = threads;
  state.counters["moves"] = kEntities * 2 / 5;
}

}  // namespace

// Baseline: the library's own runner as the jobs module sets it up (one task thread).
BENCHMARK_CAPTURE(TickTime, graph_off, Runner::Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(TickTime, graph_on, Runner::Graph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(TickTime, graph_parallel, Runner::GraphParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
// Baseline of the parallel plan's speed-up: the same plan on one worker.
BENCHMARK_CAPTURE(TickTime, graph_one_worker, Runner::GraphOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
// The parallel plan beside both baselines, ticked in turn (counters: each runner's time and
// the parallel plan's speed-up over the one-worker plan and over the library's runner).
BENCHMARK(TickSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime();
// Baseline: the merge on one thread; then on the frame workers plus the merging thread.
BENCHMARK(MergeTime)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
