// The bench tool's own cost, beside baselines measured in the same run:
// - Summarize of 10^6 frame times against one std::sort of a copy of the same samples
//   (the summary sorts once and adds a 30-sample median per sample for the hitches);
// - one frame of one tick through the bench tool's hooks against the same hooks of a
//   tool that overrides nothing.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/api/bench_stats.h"
#include "game/app/tools/api/bench_tool.h"
#include "libs/kecs/api/kecs.h"

namespace {

constexpr std::size_t kSamples = 1000000;

// Frame times around 16.7 ms with a few hitches, as a run gives them.
const std::vector<double>& FrameTimes() {
  static const std::vector<double> samples = [] {
    std::mt19937_64 random(42);
    std::normal_distribution<double> normal(16.7, 0.8);
    std::uniform_int_distribution<int> hitch(0, 999);
    std::vector<double> out(kSamples);
    for (double& v : out) v = normal(random) + (hitch(random) == 0 ? 40.0 : 0.0);
    return out;
  }();
  return samples;
}

void BM_Summarize(benchmark::State& state) {
  const std::vector<double>& samples = FrameTimes();
  for (auto _ : state) {
    kemlin::app::tools::BenchSummary summary = kemlin::app::tools::Summarize(samples);
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_Summarize)->Unit(benchmark::kMillisecond);

void BM_SortCopy(benchmark::State& state) {
  const std::vector<double>& samples = FrameTimes();
  for (auto _ : state) {
    std::vector<double> copy = samples;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_SortCopy)->Unit(benchmark::kMillisecond);

// One frame with one tick, as the host calls a tool; the series grow as in a long run.
void RunFrames(benchmark::State& state, kemlin::app::loop::Tool& tool) {
  std::uint64_t frames = 0;
  std::uint64_t ticks = 0;
  kemlin::platform::InputFrame input;
  for (auto _ : state) {
    tool.BeforeInput(frames, ticks);
    tool.AfterInput();
    tool.BeforeTick(ticks, input);
    ++ticks;
    tool.AfterTick(ticks, input);
    benchmark::DoNotOptimize(tool.Measure());
    ++frames;
    tool.AfterFrame(ticks, frames);
  }
}

void BM_BenchToolFrame(benchmark::State& state) {
  kecs::world world;
  kemlin::app::Launch launch;
  launch.bench = "unused.json";  // never finished, never written
  const std::shared_ptr<kemlin::app::loop::Tool> tool = kemlin::app::tools::MakeBenchTool(world, launch);
  std::string error;
  tool->Start(error);
  tool->Started({});
  RunFrames(state, *tool);
}
BENCHMARK(BM_BenchToolFrame);

void BM_EmptyToolFrame(benchmark::State& state) {
  kemlin::app::loop::Tool tool;
  RunFrames(state, tool);
}
BENCHMARK(BM_EmptyToolFrame);

// What bounds the bench tool's frame: the six processor-time readings of a frame with one
// measured tick (process at the frame's start and end and around the tick, thread around
// the tick). They are system calls; the monotonic clock is not.
void BM_SixCpuClockReadings(benchmark::State& state) {
  for (auto _ : state) {
    timespec now{};
    for (int i = 0; i < 4; ++i) clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    for (int i = 0; i < 2; ++i) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_SixCpuClockReadings);

}  // namespace

BENCHMARK_MAIN();
