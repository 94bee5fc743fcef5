// Recording a frame of 200 trace-path passes of about 20 µs of work each (passes that may
// record in parallel), on the job pool with 1, 2, 4, 8 and 14 workers, beside recording the
// same graph serially on the calling thread. "speedup" is the serial time of this run over
// the parallel one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/plugin/api/import.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"
#include "libs/kecs/api/kecs.h"

namespace {

using namespace kemlin;

constexpr int kPasses = 200;
double g_serial_ns = 0;

void Work(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Pass i makes T<i>, reads T<i-1>, works 20 µs and dispatches once.
void DeclarePasses(render::testing::GraphDriver& driver) {
  for (int i = 0; i < kPasses; ++i) {
    const std::string made = "T" + std::to_string(i);
    const std::string read = "T" + std::to_string(i - 1);
    render::pass::Declaration d;
    d.order = static_cast<std::int16_t>(i);
    d.side_effect = 1;
    render::pass::TextureCreate t;
    t.name = made;
    t.width = 16;
    t.height = 16;
    render::pass::TextureLists::Append(d.textures, t);
    if (i > 0) d.Read(read, render::pass::Usage::kRead, false);
    kecs::entity e =
        driver.Declare("P" + std::to_string(i), d, [made, read, i](render::pass::Recorder& r) {
          r.WriteTexture(made);
          if (i > 0) r.ReadTexture(read);
          Work(std::chrono::microseconds(20));
          r.Dispatch(static_cast<std::uint32_t>(i), {}, 8, 8, 1);
        });
    e.add<render::graph::ParallelRecord>();
  }
}

// A frame pool of `workers` workers through the jobs module, as the renderer gets it.
class JobPool {
 public:
  explicit JobPool(std::int32_t workers) {
    world_.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world_.set(jobs::PoolSettings{workers <= 1 ? 1 : workers + 2, nullptr, false});
    if (const plugin::ImportFunction import = plugin::FindImport("kemlin::jobs::JobsModule"))
      import(world_);
  }
  jobs::Scheduler* scheduler() const {
    const jobs::Jobs* found = world_.get<jobs::Jobs>();
    return found != nullptr ? found->scheduler : nullptr;
  }

 private:
  kecs::world world_;
};

// Returns the mean wall time of a frame in nanoseconds.
double RunFrames(benchmark::State& state, render::testing::GraphDriver& driver) {
  driver.Run();  // the first frame creates the transients
  const auto start = std::chrono::steady_clock::now();
  std::int64_t frames = 0;
  for (auto _ : state) {
    driver.trace.lines.clear();
    benchmark::DoNotOptimize(driver.Run().trace.size());
    ++frames;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return frames > 0 ? spent.count() / static_cast<double>(frames) : 0.0;
}

void BM_RecordSerial(benchmark::State& state) {
  render::testing::GraphDriver driver;
  DeclarePasses(driver);
  g_serial_ns = RunFrames(state, driver);
  state.counters["segments"] = driver.graph.Build(driver.world, 0, 0).segmentCount;
}
BENCHMARK(BM_RecordSerial)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecordParallel(benchmark::State& state) {
  JobPool pool(static_cast<std::int32_t>(state.range(0)));
  if (pool.scheduler() == nullptr) {
    state.SkipWithError("no job pool");
    return;
  }
  render::testing::GraphDriver driver;
  jobs::Scheduler* scheduler = pool.scheduler();
  driver.graph.SetParallelFor(
      [scheduler](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
        jobs::ParallelFor(scheduler, count, [&body](std::uint64_t index) { body(index); });
      },
      8);
  DeclarePasses(driver);
  const double ns = RunFrames(state, driver);
  state.counters["segments"] = driver.graph.Build(driver.world, 0, 0).segmentCount;
  if (g_serial_ns > 0 && ns > 0) state.counters["speedup"] = g_serial_ns / ns;
  state.counters["recruits"] = jobs::LastParallelForStats().last_recruits;
}
BENCHMARK(BM_RecordParallel)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(14)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
