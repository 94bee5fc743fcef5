#include "engine/render/internal/frame_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/tests/test_pool.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/startup_clock.h"
#include "engine/render/api/timing.h"
#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/tests/test_core.h"
#include "engine/render/tests/test_gpu_context.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

using test::TestGpuContextDesc;

// What the timing sinks were handed, for the cases that read it.
struct SinkLog {
  std::mutex mutex;
  std::vector<std::map<std::string, GpuTimerSample>> passes;  // one map per hand-over
  std::vector<FrameTimingSample> frames;
};
SinkLog& Sink() {
  static SinkLog log;
  return log;
}
const bool kSinkAdded = AddTimingSink(
    {[](kecs::world&, std::span<const GpuTimerSample> samples, const double*) {
       std::map<std::string, GpuTimerSample> frame;
       for (const GpuTimerSample& s : samples) frame[std::string(s.name, s.name_length)] = s;
       std::lock_guard lock(Sink().mutex);
       Sink().passes.push_back(std::move(frame));
     },
     [](kecs::world&, const FrameTimingSample* sample) {
       std::lock_guard lock(Sink().mutex);
       Sink().frames.push_back(*sample);
     }});

TEST(BuildLogText, NamesEveryPlannedPassWithItsMarksThenTheReasons) {
  struct Case {
    graph::BuildReport report;
    std::string text;
  };
  graph::BuildReport full;
  full.passes = {"A", "B", "C"};
  full.culled = {"B"};
  full.async = {0, 1, 1};
  full.skipped = {{"D", "switched off (PassToggles)"}, {"E", "missing HDR"}};
  full.onGraphics = {{"C", "no graphics pass to overlap"}};
  graph::BuildReport short_async;  // fewer async flags than passes reads as not async
  short_async.passes = {"A", "B"};
  short_async.async = {1};
  const std::vector<Case> cases = {
      {{}, "render graph:"},
      {full,
       "render graph: A B (culled) (async) C (async) | D skipped: switched off (PassToggles) | E skipped: missing "
       "HDR | C on graphics: no graphics pass to overlap"},
      {short_async, "render graph: A (async) B"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildLogText(c.report), c.text);
}

TEST(TransientMemoryText, FiguresInMegabytesAndTheTierName) {
  graph::TransientStatistics s;
  s.heapBytes = 2u << 20;
  s.acquisitions = 3;
  s.withoutAliasingBytes = 5u << 20;
  s.unsharedBytes = 6u << 20;
  s.dedicated = 1;
  EXPECT_EQ(TransientMemoryText(s, 0),
            "transient memory: 2.0 MB heap, 3 resources (5.0 MB without aliasing, 6.0 MB unshared, saved 3.0 MB) | 1 "
            "dedicated | quality low");
  EXPECT_TRUE(TransientMemoryText(s, 3).ends_with("quality ultra"));
  // A heap larger than the unaliased sum shows a negative saving, not a wrapped one.
  s.heapBytes = 7u << 20;
  EXPECT_NE(TransientMemoryText(s, 1).find("saved -2.0 MB) | 1 dedicated | quality medium"), std::string::npos);
}

// A core over the test context with a private render world holding two passes: "Make"
// creates the transient "T", "Use" reads it and writes the back buffer.
struct Frames {
  explicit Frames(TestGpuContextDesc desc = {}, Settings settings = {}, bool timer_queries = true) {
    desc.device.features[static_cast<std::size_t>(krhi::Feature::TimerQueries)] = timer_queries;
    testing::internal::CaptureStderr();
    test::TestCore made = test::BootTestCore(settings, desc);
    core = std::move(made.core);
    context = made.context;
    testing::internal::GetCapturedStderr();
    graph::TextureCreate t{"T", {}, 0x80u, 0};
    t.desc.width = 64;
    t.desc.height = 64;
    t.desc.format = krhi::Format::RGBA16_FLOAT;
    t.desc.is_uav = true;
    const std::array<graph::TextureCreate, 1> creates{t};
    Pass("Make", 0, 0, 0).set(graph::Creates{graph::TextureLists::Intern(creates), 0});
    const std::array<graph::ResourceAccess, 1> reads{graph::ResourceAccess{"T", 0, 0}};
    const std::array<graph::ResourceAccess, 1> writes{graph::ResourceAccess{"Backbuffer", 0, 0}};
    Pass("Use", 1, graph::ResourceLists::Intern(reads), graph::ResourceLists::Intern(writes)).add<graph::SideEffect>();
  }

  kecs::entity Pass(const char* name, std::int16_t order, std::uint32_t reads, std::uint32_t writes) {
    kecs::entity e = core->RenderWorld().entity(name);
    e.set(graph::RenderPass{1, order});
    e.set(graph::Reads{reads});
    e.set(graph::Writes{writes});
    e.set(graph::PassExecute{graph::AddPassCallback([this, pass = std::string(name)](const graph::PassContext& c) {
      // The parallel passes take a while, so the job workers join in.
      if (pass.starts_with("W")) std::this_thread::sleep_for(std::chrono::microseconds(300));
      // Inside a pass the thread records on the pass's list.
      std::lock_guard lock(mutex);
      if (core->RecordingTarget() != c.commandList) wrong_target.push_back(pass);
      ran.push_back(pass);
      labels.push_back(context->ThreadPassName());
      threads.insert(std::this_thread::get_id());
    })});
    return e;
  }

  // Runs `count` frames and answers what the log said meanwhile.
  std::string Run(int count) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(core->BeginFrame(FrameConstants{}, {}));
      core->EndFrame();
    }
    log::FlushLog();
    return testing::internal::GetCapturedStderr();
  }

  std::unique_ptr<RendererCore> core;
  test::TestGpuContext* context = nullptr;
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::string> wrong_target;
  std::vector<std::string> labels;  // the context's pass label inside each pass
  std::set<std::thread::id> threads;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string LineWith(const std::string& text, const std::string& what) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

TEST(FrameExecution, BuildsAndRecordsThePassesAndLogsEachNewTextOnce) {
  Frames f;
  const std::string first = f.Run(3);
  EXPECT_EQ(f.ran, (std::vector<std::string>{"Make", "Use", "Make", "Use", "Make", "Use"}));
  EXPECT_TRUE(f.wrong_target.empty());
  // Outside a pass the thread's list is gone again.
  EXPECT_EQ(f.core->RecordingTarget(), f.core->ImmediateCommandList());
  EXPECT_EQ(Count(first, "render graph:"), 1u) << first;
  EXPECT_EQ(LineWith(first, "render graph:"), "render graph: SceneClear Make Use") << first;
  // The first frame's transient is dedicated, later ones come from the heap: two texts,
  // each logged once, both low (no tier anywhere).
  EXPECT_EQ(Count(first, "transient memory:"), 2u) << first;
  EXPECT_EQ(Count(first, "| 1 dedicated | quality low\n"), 1u) << first;
  EXPECT_EQ(Count(first, "| 0 dedicated | quality low\n"), 1u) << first;

  // A new pass gives a new text; the transient text is unchanged.
  f.Pass("Late", 2, 0, 0).add<graph::SideEffect>();
  const std::string second = f.Run(2);
  EXPECT_EQ(Count(second, "render graph:"), 1u) << second;
  EXPECT_EQ(LineWith(second, "render graph:"), "render graph: SceneClear Make Use Late") << second;
  EXPECT_EQ(Count(second, "transient memory:"), 0u) << second;

  // A reader answering none keeps low; one answering 2 says high, once.
  f.core->SetTierReader([](kecs::world&) { return std::optional<std::uint8_t>{}; });
  EXPECT_EQ(Count(f.Run(1), "transient memory:"), 0u);
  f.core->SetTierReader([](kecs::world&) { return std::optional<std::uint8_t>{2}; });
  const std::string third = f.Run(2);
  EXPECT_EQ(Count(third, "transient memory:"), 1u) << third;
  EXPECT_TRUE(LineWith(third, "transient memory:").ends_with("quality high")) << third;
}

// The frame's lighting blocks are imports every frame: a pass reading both runs, and the
// frame constants carry the lighting block's read index.
TEST(FrameExecution, TheLightingBuffersAreImportedEveryFrame) {
  Frames f;
  const std::array<graph::ResourceAccess, 2> reads{graph::ResourceAccess{"FrameLightingConstants", 0, 0},
                                                   graph::ResourceAccess{"SkyLighting", 0, 0}};
  f.Pass("Light", 2, graph::ResourceLists::Intern(reads), 0).add<graph::SideEffect>();
  const std::string log = f.Run(2);
  EXPECT_EQ(std::count(f.ran.begin(), f.ran.end(), "Light"), 2) << log;
  const std::uint32_t lighting = f.core->Resources().BufferReadIndex(f.core->FrameLightingBuffer());
  EXPECT_NE(lighting, 0u);
  EXPECT_EQ(f.core->FrameConstantsCopy().lighting[0], lighting);
  const krhi::BufferHandle buffer = f.core->Resources().Buffer(f.core->FrameLightingBuffer());
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Desc().debug_name, "frame lighting");
  EXPECT_EQ(buffer->Desc().byte_size, 512u);
}

TEST(FrameExecution, ParallelRecordingRunsPassesOnTheJobWorkersWithTheirOwnLists) {
  jobs::test::TestPool pool(4);
  ASSERT_NE(pool.scheduler(), nullptr);
  Settings settings;
  settings.parallel_record = true;
  Frames f({}, settings);
  kecs::world& world = f.core->RenderWorld();
  for (int i = 0; i < 16; ++i) {
    const std::string name = "W" + std::to_string(i);
    f.Pass(name.c_str(), static_cast<std::int16_t>(10 + i), 0, 0).add<graph::SideEffect>().add<graph::ParallelRecord>();
  }
  world.component<jobs::Jobs>().add_trait(kecs::Singleton);
  world.set(jobs::Jobs{pool.scheduler()});
  f.Run(3);
  EXPECT_EQ(f.ran.size(), 3u * 18u);
  // The workers take part. On a loaded machine the calling thread may record a whole frame
  // before a worker wakes, so a few more frames may be needed to see one.
  for (int extra = 0; extra < 50 && f.threads.size() < 2; ++extra) f.Run(1);
  EXPECT_TRUE(f.wrong_target.empty());
  EXPECT_GT(f.threads.size(), 1u);
  // The timers saw every pass once per frame, whichever thread recorded it.
  EXPECT_EQ(f.core->Timers().Count(), 1u + 1u + 2u + 16u);  // (frame), SceneClear, Make, Use, W0..W15

  // Without the job pool the same passes record on this thread alone.
  world.remove<jobs::Jobs>();
  f.threads.clear();
  f.ran.clear();
  f.Run(2);
  EXPECT_EQ(f.ran.size(), 2u * 18u);
  EXPECT_EQ(f.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST(FrameExecution, PipelinedFramesRunThePassesOnTheRenderWorker) {
  Frames f;
  f.core->SetPipelined(true);
  f.Run(3);
  f.core->WaitRenderThread();
  EXPECT_EQ(f.ran.size(), 6u);
  EXPECT_TRUE(f.wrong_target.empty());
  ASSERT_EQ(f.threads.size(), 1u);
  EXPECT_NE(*f.threads.begin(), std::this_thread::get_id());
  EXPECT_EQ(f.core->Timeline().frames, 3u);
  f.core->SetPipelined(false);
}

TEST(FrameExecution, PassLabelsNameThePassWhileItRecordsWithGpuTiming) {
  Settings settings;
  settings.gpu_timing = true;
  Frames f({}, settings);
  f.Run(1);
  EXPECT_EQ(f.labels, (std::vector<std::string>{"Make", "Use"}));
  EXPECT_EQ(f.context->ThreadPassName(), "");  // cleared after the pass

  Frames quiet;
  quiet.Run(1);
  EXPECT_EQ(quiet.labels, (std::vector<std::string>{"", ""}));
}

TEST(FrameExecution, TheTimelineFillsAfterTheFirstFrame) {
  TestGpuContextDesc desc;
  desc.peak_device_memory = 4096;
  Frames f(desc);
  const FrameCpuTimelineRecord before = f.core->Timeline();
  EXPECT_EQ(before.frames, 0u);
  EXPECT_EQ(before.pipelines_since_first_frame, -1);
  EXPECT_EQ(before.pipelines_at_first_frame, -1);
  EXPECT_EQ(before.second_pipeline_statistic, -1);
  f.Run(3);
  const FrameCpuTimelineRecord after = f.core->Timeline();
  EXPECT_EQ(after.frames, 3u);
  EXPECT_GE(after.build_ms, 0.0);
  EXPECT_GT(after.execute_ms, 0.0);
  EXPECT_GE(after.pipelines_at_first_frame, 0);
  EXPECT_EQ(after.pipelines_since_first_frame, 0);  // nothing compiled after frame 1
  EXPECT_EQ(after.second_pipeline_statistic, 4096);
  EXPECT_TRUE(platform::MilestoneMs(platform::Milestone::FirstFrame).has_value());
}

TEST(FrameExecution, TimersReadTheirQueriesWhenTheRingComesRound) {
  Frames f;
  ASSERT_TRUE(f.core->TimersEnabled());
  // Injected results: every ended query reads 2 ms.
  f.core->Timers().SetReader([](krhi::IDevice& device, const krhi::TimerQueryHandle& query, float& seconds) {
    if (!device.PollTimerQuery(query)) return false;
    seconds = 0.002f;
    return true;
  });
  std::vector<std::pair<std::string, std::uint32_t>> reported;
  f.core->Timers().SetOnTimer([&](std::string_view name, std::uint32_t frame, double ms) {
    EXPECT_NEAR(ms, 2.0, 1e-4);
    reported.emplace_back(std::string(name), frame);
  });
  {
    std::lock_guard lock(Sink().mutex);
    Sink().passes.clear();
    Sink().frames.clear();
  }
  f.Run(6);
  std::lock_guard lock(Sink().mutex);
  ASSERT_EQ(Sink().passes.size(), 6u);
  for (const auto& frame : Sink().passes) {
    ASSERT_TRUE(frame.contains("Use"));
    EXPECT_EQ(frame.at("Use").cpu_count, 1u);  // reset after every hand-over
    EXPECT_EQ(frame.at("Use").begun_this_frame, 1);
    EXPECT_TRUE(frame.contains("SceneClear"));
    EXPECT_TRUE(frame.contains("(frame)"));
  }
  // Frames 0..3 begin fresh queries; frame 4 reuses frame 0's slot and reads it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Sink().passes[i].at("Use").gpu_fresh, 0) << i;
  EXPECT_EQ(Sink().passes[4].at("Use").gpu_fresh, 1);
  EXPECT_FLOAT_EQ(Sink().passes[4].at("Use").gpu_ms, 2.0f);
  EXPECT_EQ(Sink().passes[4].at("Make").gpu_fresh, 1);
  // One frame sample per BeginFrame with the "(frame)" timer's time once it was read.
  ASSERT_EQ(Sink().frames.size(), 6u);
  EXPECT_EQ(Sink().frames[5].frames, 5u);
  EXPECT_EQ(Sink().frames[5].frame_cpu_valid, 1);
  EXPECT_FLOAT_EQ(Sink().frames[5].frame_gpu_ms, 2.0f);
  EXPECT_FLOAT_EQ(Sink().frames[0].frame_gpu_ms, 0.0f);
  // Each read reports the frame the query was begun in.
  EXPECT_NE(std::find(reported.begin(), reported.end(), std::pair<std::string, std::uint32_t>{"Use", 0}),
            reported.end());
  EXPECT_NE(std::find(reported.begin(), reported.end(), std::pair<std::string, std::uint32_t>{"(frame)", 1}),
            reported.end());

  // A full drain reads every query still pending, once.
  reported.clear();
  f.core->WaitIdle();  // a full wait drains them
  EXPECT_EQ(std::count_if(reported.begin(), reported.end(), [](const auto& r) { return r.first == "Use"; }), 4);
  reported.clear();
  f.core->CollectPassResults(true);
  EXPECT_TRUE(reported.empty());
  const std::string executed = f.context->Recording().ExecutedText();
  EXPECT_NE(executed.find("beginTimerQuery"), std::string::npos);
}

TEST(FrameExecution, PassStatisticsFlowWhileTheirCallbackIsSet) {
  TestGpuContextDesc desc;
  desc.device.features[static_cast<std::size_t>(krhi::Feature::PipelineStatistics)] = true;
  Frames f(desc);
  EXPECT_EQ(f.core->Probe(), nullptr);  // no statistics asked for
  std::vector<std::pair<std::string, std::uint32_t>> passes;
  RendererCore::DiagnosticsCallbacks callbacks;
  callbacks.on_pass = [&](std::string_view pass, std::uint32_t frame, const PassStatistics&) {
    passes.emplace_back(std::string(pass), frame);
  };
  f.core->SetDiagnosticsCallbacks(std::move(callbacks));
  ASSERT_NE(f.core->Probe(), nullptr);
  EXPECT_TRUE(f.core->Probe()->Enabled());
  f.Run(2);
  f.core->WaitIdle();
  EXPECT_EQ(f.ran.size(), 4u);  // still recorded under the new hooks
  EXPECT_NE(std::find(passes.begin(), passes.end(), std::pair<std::string, std::uint32_t>{"Use", 1}), passes.end());
  EXPECT_NE(std::find(passes.begin(), passes.end(), std::pair<std::string, std::uint32_t>{"Make", 0}), passes.end());

  // Clearing the callback drops the probe; nothing more is delivered.
  f.core->SetDiagnosticsCallbacks({});
  EXPECT_EQ(f.core->Probe(), nullptr);
  passes.clear();
  f.Run(2);
  f.core->WaitIdle();
  EXPECT_TRUE(passes.empty());
  EXPECT_EQ(f.ran.size(), 8u);
}

TEST(FrameExecution, ADeviceWithoutTimerQueriesIsAskedOnceAndStillTimesTheCpu) {
  Frames f({}, {}, false);
  ASSERT_TRUE(f.core->TimersEnabled());
  const std::uint32_t errors = f.context->Recording().ErrorCount();
  {
    std::lock_guard lock(Sink().mutex);
    Sink().passes.clear();
  }
  f.Run(5);
  EXPECT_EQ(f.context->Recording().ErrorCount(), errors + 1);  // the one refused creation
  EXPECT_EQ(f.context->Recording().ExecutedText().find("TimerQuery"), std::string::npos);
  std::lock_guard lock(Sink().mutex);
  ASSERT_EQ(Sink().passes.size(), 5u);
  EXPECT_EQ(Sink().passes.back().at("Use").cpu_count, 1u);
  EXPECT_EQ(Sink().passes.back().at("Use").gpu_fresh, 0);
}

TEST(FrameExecution, NoTimersOnASoftwareRasteriser) {
  TestGpuContextDesc desc;
  desc.adapter_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  Frames f(desc);
  EXPECT_FALSE(f.core->TimersEnabled());
  {
    std::lock_guard lock(Sink().mutex);
    Sink().passes.clear();
    Sink().frames.clear();
  }
  f.Run(5);
  EXPECT_EQ(f.ran.size(), 10u);
  EXPECT_EQ(f.core->Timers().Count(), 0u);
  std::lock_guard lock(Sink().mutex);
  EXPECT_TRUE(Sink().passes.empty());
  EXPECT_TRUE(Sink().frames.empty());
  EXPECT_EQ(f.context->Recording().ExecutedText().find("TimerQuery"), std::string::npos);
}

}  // namespace
}  // namespace kemlin::render
