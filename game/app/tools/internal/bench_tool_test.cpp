#include "game/app/tools/internal/bench_tool.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libs/testkit/api/testkit.h"
#include "engine/ecs/api/singleton.h"
#include "engine/jobs/api/wait.h"
#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/text/api/text_file.h"
#include "game/app/replay/api/replay.h"
#include "game/app/tools/internal/system_times.h"

namespace kemlin::app::tools {
namespace {

using Json = nlohmann::ordered_json;

// One object standing in for the renderer's services, the latency reducer and the motion
// check; it records what the tool asked of it.
class FakeRender final : public BenchDevice,
                         public BenchFrames,
                         public BenchDiagnostics,
                         public BenchTimeline,
                         public BenchLatency {
 public:
  std::string AdapterName() override { return "Fake GPU"; }
  bool MeshShaders() override { return true; }
  void WaitIdle() override {
    ++wait_idles;
    // Waiting delivers what the GPU finished: one more frame of pass results.
    if (pass_time) pass_time("(frame)", delivered_frame++, 4.0);
  }
  bool Pipelined() override { return pipelined; }
  double WaitRenderThread() override {
    ++render_waits;
    return 0.5;
  }
  std::map<std::string, double> CommandCounters() override { return counters; }
  std::map<std::string, std::uint64_t> MemoryStatistics() override {
    return {{"buffers", 100}, {"a/b/c", 7}};
  }
  void ReadSceneStats() override { ++scene_reads; }
  void SetPassCallbacks(PassTimeCallback time, PipelineStatsCallback pipeline, ShaderStatsCallback shaders) override {
    ++installs;
    pass_time = std::move(time);
    pipeline_stats = std::move(pipeline);
    shader_stats = std::move(shaders);
  }
  BenchTimeline* Timeline() override { return with_timeline ? this : nullptr; }
  FrameTimeline CpuTimeline() override { return timeline; }
  std::int32_t Mode() override { return mode; }
  std::vector<double> TakeSamples() override { return std::exchange(latency, {}); }

  bool pipelined = false;
  bool with_timeline = true;
  std::int32_t mode = 7;
  std::map<std::string, double> counters;
  FrameTimeline timeline;
  std::vector<double> latency;
  PassTimeCallback pass_time;
  PipelineStatsCallback pipeline_stats;
  ShaderStatsCallback shader_stats;
  std::uint32_t delivered_frame = 5;
  int wait_idles = 0;
  int render_waits = 0;
  int scene_reads = 0;
  int installs = 0;
};

class FakeLookup final : public BenchServiceLookup {
 public:
  explicit FakeLookup(std::shared_ptr<FakeRender> render) : render_(std::move(render)) {}
  BenchServices Find(const kecs::world&) override {
    if (!render_) return {};
    return {render_.get(), render_.get(), render_.get(), render_.get()};
  }
  std::optional<MotionCheckCounts> MotionCheck(const kecs::world&) override { return motion; }
  std::optional<MotionCheckCounts> motion;

 private:
  std::shared_ptr<FakeRender> render_;
};

struct BenchRun {
  explicit BenchRun(std::shared_ptr<FakeRender> render = nullptr, std::shared_ptr<const Replay> replay = nullptr) {
    launch.bench = folder.File("out.json");
    launch.replay = std::move(replay);
    auto lookup_owned = std::make_unique<FakeLookup>(render);
    lookup = lookup_owned.get();
    tool = std::make_unique<BenchTool>(world, launch, std::move(lookup_owned));
    std::string error;
    EXPECT_TRUE(tool->Start(error));
    tool->Started({});
  }
  // Frames as the host runs them: `ticks_per_frame` ticks each, the measured value handed
  // over when `measure` is set.
  void Frames(std::uint64_t count, std::uint64_t ticks_per_frame = 1, bool measure = false) {
    for (std::uint64_t i = 0; i < count; ++i) {
      tool->BeforeInput(frames, ticks);
      for (std::uint64_t t = 0; t < ticks_per_frame; ++t) {
        platform::InputFrame input;
        tool->BeforeTick(ticks, input);
        ++ticks;
        tool->AfterTick(ticks, input);
      }
      if (measure) tool->Measured(frames, 1.5);
      ++frames;
      tool->AfterFrame(ticks, frames);
    }
  }
  Json Finish(std::int32_t expected_code = 0) {
    tool->EndFrames();
    EXPECT_EQ(tool->Finish(), expected_code);
    const auto text = text::ReadTextFile(launch.bench);
    if (!text) return Json();
    return Json::parse(*text);
  }
  testkit::TempFolder folder;
  kecs::world world;
  Launch launch;
  FakeLookup* lookup = nullptr;
  std::unique_ptr<BenchTool> tool;
  std::uint64_t frames = 0;
  std::uint64_t ticks = 0;
};

std::shared_ptr<const Replay> ReplayWithSegments(std::vector<ReplaySegment> segments) {
  auto replay = std::make_shared<Replay>();
  replay->name = "walk";
  replay->segments = std::move(segments);
  return replay;
}

TEST(BenchToolTest, FiveFramesAreAllWarmUp) {
  BenchRun run;
  run.Frames(4, 2);
  EXPECT_FALSE(run.tool->accounting());
  run.Frames(1, 0);  // a frame without ticks still counts
  EXPECT_TRUE(run.tool->accounting()) << "the warm-up ended in frame 5";
  EXPECT_EQ(run.tool->warmup_frame_times().size(), 5u);
  EXPECT_TRUE(run.tool->frame_times().empty());
  EXPECT_TRUE(run.tool->frame_cpu_times().empty());
  EXPECT_TRUE(run.tool->tick_thread_cpu_times().empty());
  EXPECT_EQ(run.tool->tick_times().size(), 8u);
  EXPECT_EQ(run.tool->tick_cpu_times().size(), 8u);
  const Json report = run.Finish();
  EXPECT_FALSE(run.tool->accounting());
  const Json& counters = report["counters"];
  for (const char* name : {"game_thread_waits", "frame_waits", "frame_lock_acquisitions", "flecs_allocations"}) {
    EXPECT_TRUE(counters.contains(name)) << name;
  }
  EXPECT_FALSE(counters.contains("flecs_allocations_per_frame"));
  EXPECT_EQ(report["warmup_ms"]["count"], 5);
  EXPECT_EQ(report["tick_ms"]["count"], 8);
  EXPECT_EQ(report["frame_ms"]["count"], 0);
  EXPECT_EQ(report["samples"].dump(), R"({"frame_cpu_ms":[],"frame_ms":[]})");
  EXPECT_EQ(report["env"]["os"], "linux");
  EXPECT_TRUE(report["segments"].empty());
  EXPECT_FALSE(counters.contains("ticks")) << "no replay";
}

TEST(BenchToolTest, ShortRunStartsNoAccounting) {
  BenchRun run;
  run.Frames(4);
  const Json report = run.Finish();
  EXPECT_FALSE(report["counters"].contains("game_thread_waits"));
  EXPECT_FALSE(report["counters"].contains("flecs_allocations"));
}

TEST(BenchToolTest, MeasuredFramesAndAllocationSeries) {
  BenchRun run;
  run.Frames(12, 2);
  EXPECT_EQ(run.tool->frame_times().size(), 7u);
  EXPECT_EQ(run.tool->frame_cpu_times().size(), 7u);
  EXPECT_EQ(run.tool->tick_thread_cpu_times().size(), 14u);
  EXPECT_EQ(run.tool->flecs_allocation_series().size(), 7u);
  const Json report = run.Finish();
  EXPECT_TRUE(report["counters"].contains("flecs_allocations_per_frame"));
  EXPECT_EQ(report["samples"]["frame_ms"].size(), 7u);
  // EndFrames from the host and again from Finish: the second changes nothing.
  run.tool->EndFrames();
  EXPECT_FALSE(run.tool->accounting());
}

TEST(BenchToolTest, WaitsCountedOnlyAfterWarmUp) {
  jobs::MarkGameThread();
  BenchRun run;
  jobs::NoteFrameWait("test::before");
  run.Frames(6);
  const std::uint64_t before = jobs::GameThreadWaits();
  jobs::NoteFrameWait("test::after");
  {
    const jobs::SuppressFrameWaits exempt;
    jobs::NoteFrameWait("test::exempt");
  }
  const Json report = run.Finish();
  EXPECT_EQ(jobs::GameThreadWaits(), before + 1);
  EXPECT_GE(report["counters"]["game_thread_waits"].get<double>(), 1.0);
  jobs::NoteFrameWait("test::late");  // counting is off again
  EXPECT_EQ(jobs::GameThreadWaits(), before + 1);
}

TEST(BenchToolTest, SegmentsOfTheReplay) {
  // Segments at ticks 0 and 640: measured frames begin after 5 × 107 = 535, 642, 749 ticks.
  BenchRun run(nullptr, ReplayWithSegments({{"a", 0}, {"b", 640}}));
  run.Frames(5, 107);
  run.Frames(3, 107);
  EXPECT_EQ(run.tool->frame_segments(), (std::vector<std::int32_t>{0, 1, 1}));
  const Json report = run.Finish();
  EXPECT_EQ(report["segments"]["a"]["count"], 1);
  EXPECT_EQ(report["segments"]["b"]["count"], 2);
  EXPECT_EQ(report["counters"]["ticks"], 8.0 * 107);
  EXPECT_EQ(report["counters"]["frames"], 8.0);
  EXPECT_EQ(report["env"]["scenario"], "walk");

  // A boundary exactly at the ticks before a frame puts the frame into that segment.
  BenchRun edge(nullptr, ReplayWithSegments({{"a", 0}, {"b", 640}}));
  edge.Frames(5, 128);  // frame 6 begins after 640 ticks
  edge.Frames(1, 128);
  EXPECT_EQ(edge.tool->frame_segments(), (std::vector<std::int32_t>{1}));

  BenchRun before_first(nullptr, ReplayWithSegments({{"late", 100}, {"empty", 1000000}}));
  before_first.Frames(8, 10);  // measured frames begin after 50, 60, 70 ticks
  EXPECT_EQ(before_first.tool->frame_segments(), (std::vector<std::int32_t>{-1, -1, -1}));
  const Json none = before_first.Finish();
  EXPECT_EQ(none["segments"]["late"]["count"], 0);
  EXPECT_EQ(none["segments"]["empty"]["count"], 0);

  BenchRun no_segments(nullptr, ReplayWithSegments({}));
  no_segments.Frames(6);
  const Json plain = no_segments.Finish();
  EXPECT_TRUE(plain["segments"].empty());
  EXPECT_EQ(plain["counters"]["ticks"], 6.0);
}

TEST(BenchToolTest, RendererReadings) {
  auto render = std::make_shared<FakeRender>();
  render->counters = {{"draws", 10}, {"pass/x/draws", 3}};
  BenchRun run(render, ReplayWithSegments({{"all", 0}}));
  EXPECT_EQ(run.tool->report().gpu, "Fake GPU");
  EXPECT_TRUE(run.tool->report().mesh_shaders);
  EXPECT_EQ(run.tool->report().latency, "?");
  EXPECT_EQ(render->installs, 1);
  ASSERT_TRUE(run.tool->gpu_passes().has_value());

  for (int frame = 1; frame <= 8; ++frame) {
    render->latency = {static_cast<double>(frame)};
    render->counters["draws"] = 10.0 * frame;
    render->counters["dispatches"] = frame == 7 ? 5.0 : 0.0;
    render->timeline.frame = static_cast<std::uint64_t>(frame);
    render->timeline.build_ms = frame;
    render->timeline.pipelines_by_first_frame = frame < 3 ? frame : -1;
    render->timeline.gpu_memory_peak_bytes = 1000 + frame;
    // The renderer reports passes of the frame that just ended (render frame n - 1).
    render->pass_time("shadow", static_cast<std::uint32_t>(frame - 1), 2.0);
    PipelineStats stats;
    stats.triangles = static_cast<std::uint64_t>(frame);
    render->pipeline_stats("shadow", static_cast<std::uint32_t>(frame - 1), stats);
    run.Frames(1);
  }
  EXPECT_EQ(run.tool->input_latencies(), (std::vector<double>{6, 7, 8}));
  EXPECT_EQ(run.tool->render_build_times(), (std::vector<double>{6, 7, 8}));
  EXPECT_EQ(render->wait_idles, 1) << "drained at the end of warm-up";
  // Deltas only from 6 completed renders on, names with "/" left out.
  const auto& deltas = run.tool->frame_counter_deltas();
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(deltas.at(6), (std::map<std::string, double>{{"dispatches", 0}, {"draws", 10}}));
  EXPECT_EQ(deltas.at(7).at("dispatches"), 5.0);

  const Json report = run.Finish();
  const Json& counters = report["counters"];
  EXPECT_EQ(counters["draws"], 30.0) << "latest minus warm-up";
  EXPECT_EQ(counters["pass/x/draws"], 0.0);
  EXPECT_EQ(counters["pipelines_by_first_frame"], 2.0);
  EXPECT_EQ(counters["gpu_memory_peak_bytes"], 1008.0);
  EXPECT_EQ(counters["gpu_memory/buffers"], 100.0);
  EXPECT_EQ(counters["gpu_memory/a:b:c"], 7.0);
  EXPECT_FALSE(counters.contains("pipelines_after_first_frame")) << "-1 is never written";
  EXPECT_EQ(counters["segment/all/draws/max"], 10.0);
  EXPECT_EQ(counters["segment/all/dispatches/max"], 5.0);
  EXPECT_EQ(counters["segment/all/triangles/max"], 8.0) << "pipeline statistics of render frame 7";
  EXPECT_EQ(counters["triangles"], 6.0 + 7.0 + 8.0);
  EXPECT_EQ(report["passes"]["shadow"]["count"], 3);
  EXPECT_TRUE(report["samples"].contains("gpu_frame_ms")) << "delivered by the waits";
  EXPECT_EQ(report["samples"]["render_build_ms"].size(), 3u);
  EXPECT_EQ(report["samples"]["input_latency_ms"].size(), 3u);
  EXPECT_GT(report["gpu_idle_ms"].get<double>(), -1.0);
  EXPECT_EQ(render->scene_reads, 0) << "the end of frames measured the idle time";

  run.tool.reset();
  EXPECT_EQ(render->installs, 2) << "the callbacks are removed before the collector goes";
  EXPECT_FALSE(render->pass_time);
}

TEST(BenchToolTest, PipelinedWaitsStartWithFrameSeven) {
  auto render = std::make_shared<FakeRender>();
  render->pipelined = true;
  BenchRun run(render);
  EXPECT_TRUE(run.tool->report().env.pipelined);
  run.Frames(8, 1, true);
  EXPECT_EQ(run.tool->render_waits().size(), 2u) << "frames 7 and 8 hand over frame 6's and 7's waits";
  const int waits_before = render->render_waits;
  run.Finish();
  EXPECT_GE(render->render_waits, waits_before + 2) << "drained and the last frame waited for";
}

TEST(BenchToolTest, MotionCheckAndOtherToolsMetrics) {
  struct Metrics final : loop::Tool {
    void AddMetrics(std::map<std::string, double>& m) override { m["replay_divergences"] = 2; }
  };
  BenchRun run;
  loop::AddTool(run.world, std::make_shared<Metrics>(), 1);
  run.lookup->motion = MotionCheckCounts{0, 4, 4};
  run.Frames(6);
  Json report = run.Finish();
  EXPECT_FALSE(report["counters"].contains("motion_check/kinds_seen"));
  EXPECT_EQ(report["counters"]["replay_divergences"], 2.0);

  BenchRun seen;
  seen.lookup->motion = MotionCheckCounts{3, 4, 5};
  seen.Frames(6);
  report = seen.Finish();
  EXPECT_EQ(report["counters"]["motion_check/frames"], 3.0);
  EXPECT_EQ(report["counters"]["motion_check/reporting_kinds"], 5.0);
}

TEST(BenchToolTest, UnwritablePathExitsOne) {
  BenchRun run;
  run.launch.bench.clear();
  run.Frames(2);
  Launch launch;
  launch.bench = run.folder.File("missing/out.json");
  BenchTool tool(run.world, launch, std::make_unique<FakeLookup>(nullptr));
  EXPECT_EQ(tool.Finish(), 1);
}

TEST(BenchToolTest, BuildInfo) {
  struct Case {
    std::optional<std::string> kemlin;
    std::optional<std::string> ci;
    const char* commit;
  };
  const Case cases[] = {{"abc", "def", "abc"}, {"", "def", "def"}, {std::nullopt, std::nullopt, ""},
                        {std::nullopt, "", ""}};
  for (const Case& c : cases) {
    const testkit::ScopedEnv a("KEMLIN_COMMIT", c.kemlin);
    const testkit::ScopedEnv b(kCiCommitVariable, c.ci);
    BenchEnv env;
    SetBuildInfo(env);
    EXPECT_EQ(env.commit, c.commit);
    EXPECT_EQ(env.os, "linux");
  }
}

template <class T>
void PutSingleton(kecs::world& world, const T& value) {
  world.component<T>(kecs::root).add_trait(kecs::Singleton);
  world.set(value);
}

// The program's lookup over services the render module would publish, here pointing at a
// renderer without a GPU.
TEST(BenchToolTest, ProgramServicesReadTheRenderModulesSingletons) {
  const std::unique_ptr<render::Renderer> renderer = render::CreateNullRenderer(render::Settings{});
  testkit::TempFolder folder;
  Launch launch;
  launch.bench = folder.File("out.json");
  kecs::world world;
  {
    BenchTool tool(world, launch);
    std::string error;
    ASSERT_TRUE(tool.Start(error));
    EXPECT_FALSE(tool.gpu_passes().has_value()) << "no services in the world";
  }
  PutSingleton(world, render::DeviceService{renderer.get()});
  PutSingleton(world, render::FrameService{renderer.get()});
  PutSingleton(world, render::DiagnosticsService{renderer.get()});
  // The motion check's totals, registered by path with their layout only.
  constexpr std::string_view kMotionPath = "::kemlin::render::motion_check::MotionCheckStats";
  world.component(kMotionPath, sizeof(MotionCheckCounts), alignof(MotionCheckCounts)).value().add(kecs::Singleton);
  ASSERT_TRUE(ecs::SingletonAt<MotionCheckCounts>(kMotionPath).Put(world, MotionCheckCounts{2, 3, 4}));

  BenchTool tool(world, launch);
  std::string error;
  ASSERT_TRUE(tool.Start(error));
  EXPECT_EQ(tool.report().gpu, renderer->DeviceInfo().gpu_name);
  EXPECT_EQ(tool.report().mesh_shaders, renderer->DeviceInfo().mesh_shaders);
  EXPECT_EQ(tool.report().env.pipelined, renderer->IsPipelined());
  EXPECT_TRUE(tool.gpu_passes().has_value());
  tool.Started({});
  for (std::uint64_t frame = 0; frame < 8; ++frame) {
    tool.BeforeInput(frame, frame);
    tool.AfterFrame(frame + 1, frame + 1);
  }
  EXPECT_EQ(tool.Finish(), 0);
  const Json report = Json::parse(text::ReadTextFile(launch.bench).value());
  EXPECT_EQ(report["frame_ms"]["count"], 3);
  EXPECT_EQ(report["counters"]["motion_check/frames"], 2.0);
  EXPECT_EQ(report["counters"]["motion_check/kinds_seen"], 3.0);
}

TEST(SystemTimesTest, CostliestFifteenInOrder) {
  kecs::world world;
  world.measure_system_time(true);
  std::vector<kecs::entity> systems;
  for (int i = 0; i < 20; ++i) {
    systems.push_back(world.system(fmt::format("S{:02}", i)).run([](kecs::iter&) {}));
  }
  auto set_time = [&](int i, double seconds) {
    const_cast<kecs::system_info_t*>(world.system_info(systems[static_cast<std::size_t>(i)]))->time_spent = seconds;
  };
  for (int i = 0; i < 20; ++i) set_time(i, 0.02 * i);
  set_time(0, 0.5);
  set_time(1, 0.5);  // equal to S00: the greater path first
  systems[19].disable();
  const auto line = SystemTimesLine(world, 200);
  ASSERT_TRUE(line.has_value());
  std::string expected = "cpu systems (avg ms per frame, all ";
  double all = 2.5 + 2.5;
  for (int i = 2; i < 19; ++i) all += 0.1 * i;
  expected += fmt::format("{:.2f}):", all);
  expected += " ::S01 2.50, ::S00 2.50,";
  for (int i = 18; i >= 6; --i) expected += fmt::format(" ::S{:02} {:.2f},", i, 0.1 * i);
  EXPECT_EQ(*line, expected);
  EXPECT_FALSE(SystemTimesLine(world, 0).has_value());

  kecs::world idle;
  idle.system("Idle").run([](kecs::iter&) {});
  EXPECT_EQ(SystemTimesLine(idle, 10).value(), "cpu systems (avg ms per frame, all 0.00): ::Idle 0.00,");
  kecs::world empty;
  EXPECT_EQ(SystemTimesLine(empty, 10).value(), "cpu systems (avg ms per frame, all 0.00):");
}

}  // namespace
}  // namespace kemlin::app::tools
