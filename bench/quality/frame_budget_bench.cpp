// The frame budget's per-frame systems over 10,000 synthetic frames each, beside an empty
// frame system of the same world: nanoseconds per frame and heap allocations after a
// warm-up of 1,000 frames. The frames come from a closed loop: GPU time = 4 + 10 x scale^2
// + the price of each feature still on, with a governor that steps the scale by 1/16.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/jobs/count_allocations.h"
#include "engine/ecs/api/phases.h"
#include "engine/frame_pool/api/frame_pool.h"
#include "engine/gpu_price/api/price.h"
#include "engine/quality/api/auto_quality.h"
#include "engine/quality/api/tier.h"
#include "engine/quality/internal/auto_quality.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "libs/kecs/api/kecs.h"

namespace {

using kemlin::render::graph::PassToggles;
using kemlin::render::temporal::DynamicResolution;

constexpr int kFrames = 10'000;
constexpr int kWarmup = 1'000;
constexpr float kDt = 1.0f / 60.0f;

struct Rig {
  kecs::world world;
  kecs::entity_t empty = 0;

  Rig() {
    world.import<kemlin::ecs::Phases>();
    world.set(DynamicResolution{true, 14.5f, 0.5f, 1.0f, 0.0f});
    world.set(PassToggles{});
    world.set(kemlin::quality::ActiveTier{kemlin::quality::kMedium});
    kemlin::quality::InstallAutoQuality(world, std::make_shared<kemlin::quality::Learning>());
    world.import<kemlin::gpu_price::GpuPrice>();
    world.import<kemlin::frame_pool::FramePool>();
    world.set(kemlin::render::temporal::TemporalFrame{{1280, 720}, {1920, 1080}});
    kemlin::render::ScreenCensus census;
    census.width = 1920;
    census.height = 1080;
    census.counters[8] = 1920 * 300;
    world.set(census);
    empty = kemlin::ecs::SystemKind<kemlin::ecs::phase::FrameBegin>(world.system("EmptyFrame"))
                .run([](kecs::iter& it) {
                  while (it.next()) {
                  }
                })
                .id();
  }

  // One synthetic frame of dynamic resolution's governor.
  void Synthesize(int frame) {
    DynamicResolution& resolution = *world.get_mut<DynamicResolution>();
    const PassToggles& toggles = *world.get<PassToggles>();
    const float load = 1.0f + 0.5f * static_cast<float>((frame / 600) % 3);  // the scene gets heavier, then lighter
    float gpu = load * (4.0f + 10.0f * resolution.scale * resolution.scale);
    gpu += (toggles.bloom ? 1.1f : 0.0f) + (toggles.reflections ? 0.5f : 0.0f) + (toggles.clouds ? 2.1f : 0.0f) +
           (toggles.shadows ? 2.3f : 0.0f);
    const float old = resolution.scale;
    if (gpu > resolution.target_gpu_ms && resolution.scale > resolution.min_scale) resolution.scale -= 0.0625f;
    if (gpu < 0.8f * resolution.target_gpu_ms && resolution.scale < 1.0f) resolution.scale += 0.0625f;
    resolution.gpu_ms = gpu * resolution.scale * resolution.scale / (old * old);
  }

  kecs::entity_t System(const char* path) const { return world.lookup(path).id(); }
};

void Measure(benchmark::State& state, const char* path) {
  Rig rig;
  const kecs::entity_t system = path == nullptr ? rig.empty : rig.System(path);
  if (system == 0) {
    state.SkipWithError("no such system");
    return;
  }
  int frame = 0;
  for (; frame < kWarmup; ++frame) {
    rig.Synthesize(frame);
    rig.world.run(system, kDt);
  }
  double ns = 0.0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = HeapAllocations();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i, ++frame) {
      rig.Synthesize(frame);
      rig.world.run(system, kDt);
    }
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    allocations = HeapAllocations() - before;
  }
  state.counters["ns_per_frame"] = ns / kFrames;
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_BaselineEmptyFrameSystem(benchmark::State& state) { Measure(state, nullptr); }
void BM_QualityAutoShed(benchmark::State& state) { Measure(state, "::QualityAutoShed"); }
void BM_GpuPriceLoop(benchmark::State& state) { Measure(state, "::kemlin::gpu_price::GpuPrice::GpuPriceLoop"); }
void BM_FramePoolPlan(benchmark::State& state) { Measure(state, "::kemlin::frame_pool::FramePool::FramePoolPlan"); }

BENCHMARK(BM_BaselineEmptyFrameSystem)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityAutoShed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuPriceLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePoolPlan)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
