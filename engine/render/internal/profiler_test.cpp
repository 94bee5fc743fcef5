#include "engine/render/api/profiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/graph/api/pass_toggles.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::profiler {
namespace {

GpuTimerSample Sample(const std::string& name, std::uint64_t entity, bool begun, bool fresh, float gpu_ms,
                      double cpu_ms = 0.0, std::uint32_t cpu_count = 0) {
  return GpuTimerSample{name.data(), name.size(), entity, static_cast<std::uint8_t>(begun),
                        static_cast<std::uint8_t>(fresh), gpu_ms, cpu_ms, cpu_count};
}

// Counts the sets of PassGpuTime the world's observers see.
struct SetCounter {
  explicit SetCounter(kecs::world& world) {
    world.component<graph::PassGpuTime>(kecs::root);
    world.observer<const graph::PassGpuTime>("CountSets").event(kecs::OnSet).each(
        [this](const graph::PassGpuTime& time) { values.push_back(time.ms); });
  }
  std::vector<float> values;
};

TEST(RenderProfiler, PublishesOnChangeOnlyAndZeroForPassesThatDidNotRun) {
  kecs::world world;
  SetCounter sets(world);
  const kecs::entity_t shadows = world.entity().id();
  const kecs::entity_t dead = world.entity().id();
  world.entity(dead).destruct();
  const std::string name = "Shadows";
  const double graph[2] = {0.1, 0.2};
  const struct {
    bool begun;
    bool fresh;
    float gpu_ms;
    float published;
    std::size_t sets;
  } frames[] = {
      {true, true, 2.5f, 2.5f, 1},    // first time: written
      {true, false, 9.0f, 2.5f, 1},   // ran without a new time: keeps the last, no write
      {true, true, 2.5f, 2.5f, 1},    // the same value: no write
      {true, true, 3.0f, 3.0f, 2},    // changed: written
      {false, false, 3.0f, 0.0f, 3},  // did not run: 0
      {false, false, 0.0f, 0.0f, 3},
  };
  for (const auto& frame : frames) {
    const GpuTimerSample samples[] = {Sample(name, shadows, frame.begun, frame.fresh, frame.gpu_ms),
                                      Sample(name, dead, true, true, 5.0f), Sample(name, 0, true, true, 5.0f)};
    OnPassTimings(world, samples, graph);
    ASSERT_NE(world.entity(shadows).get<graph::PassGpuTime>(), nullptr);
    EXPECT_EQ(world.entity(shadows).get<graph::PassGpuTime>()->ms, frame.published);
    EXPECT_EQ(sets.values.size(), frame.sets);
  }
  EXPECT_EQ(world.get<TimingLog>()->passes.size(), 3u);
  EXPECT_EQ(world.get<TimingLog>()->passes[1].gpu_samples, 6u) << "dead entities still accumulate";
}

TEST(RenderProfiler, ReportsOnTheThreeHundredthHandOver) {
  kecs::world world;
  const kecs::entity_t sky = world.entity().id();
  const std::string frame = "(frame)";
  const std::string sky_name = "Sky";
  const std::string fog_name = "Fog";
  const double graph[2] = {0.5, 2.0};
  FrameTimingSample measured{7, 9.0f, 4.0, 0.25, 1, 1.0, 0.5, 0.25};
  OnFrameTimings(world, &measured);
  FrameTimingSample unmeasured{8, 10.0f, 6.0, 0.5, 0, 9.0, 9.0, 9.0};
  OnFrameTimings(world, &unmeasured);
  const FrameTimes* times = world.get<FrameTimes>();
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(times->frame, 8u);
  EXPECT_EQ(times->gpu_frame_ms, 10.0f);
  EXPECT_EQ(times->begin_end_ms, 6.0f);
  EXPECT_EQ(times->worker_wait_ms, 0.5f);
  EXPECT_EQ(world.get<TimingLog>()->cpu_samples, 1u) << "a sample without CPU spans adds nothing";

  testing::internal::CaptureStderr();
  for (std::uint32_t i = 0; i < kReportFrames; ++i) {
    const GpuTimerSample samples[] = {Sample(frame, 0, true, true, 10.0f, 0.0, 0),
                                      Sample(sky_name, sky, true, i % 2 == 0, 4.0f, 1.0, 1),
                                      Sample(fog_name, 0, false, false, 0.0f, 0.0, 0)};
    OnPassTimings(world, samples, graph);
    if (i + 2 == kReportFrames) {
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no report before 300";
      testing::internal::CaptureStderr();
    }
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report,
            "render timings (avg ms over 300 frames): graph build 0.500, record 2.000 (passes 1.000, between passes "
            "1.000) | gpu / cpu: Sky 4.00 / 1.00, Fog 0.00 / 0.00, gpu total 4.00\n"
            "render frame (avg ms): gpu frame 10.00 (passes 4.00, outside passes 6.00) | cpu: wait for a frame slot "
            "1.00, begin..end frame 4.00, submit 0.50, present 0.25\n");
  const TimingLog* log = world.get<TimingLog>();
  EXPECT_EQ(log->frames, 0u);
  EXPECT_EQ(log->cpu_samples, 0u);
  EXPECT_EQ(log->passes[1].gpu_samples, 0u);
  EXPECT_EQ(log->passes[1].published_gpu_ms, 4.0f) << "the published value stays";

  // Without a "(frame)" entry and without CPU spans: 0.00 frame time, no second line.
  testing::internal::CaptureStderr();
  for (std::uint32_t i = 0; i < kReportFrames; ++i) {
    const GpuTimerSample samples[] = {Sample(sky_name, sky, true, true, 2.0f, 0.0, 0)};
    OnPassTimings(world, samples, graph);
  }
  const std::string second = testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.find("render frame"), std::string::npos) << second;
  EXPECT_NE(second.find(" Sky 2.00 / 0.00, gpu total 2.00\n"), std::string::npos) << second;
}

TEST(RenderProfiler, SinksOfTheProcessListAreCalledInOrder) {
  static std::vector<int> calls;
  calls.clear();
  AddTimingSink({[](kecs::world&, std::span<const GpuTimerSample> samples, const double* graph) {
                   calls.push_back(static_cast<int>(samples.size() * 10 + graph[1]));
                 },
                 nullptr});
  AddTimingSink({nullptr, [](kecs::world&, const FrameTimingSample* sample) {
                   calls.push_back(static_cast<int>(sample->frames));
                 }});
  kecs::world world;
  const std::string name = "A";
  const GpuTimerSample samples[] = {Sample(name, 0, false, false, 0.0f)};
  PublishPassTimings(world, samples, 1.0, 3.0);
  PublishFrameTiming(world, FrameTimingSample{42});
  EXPECT_EQ(calls, (std::vector<int>{13, 42}));
}

}  // namespace
}  // namespace kemlin::render::profiler
