#include "game/app/api/host.h"

#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/platform/api/input.h"
#include "engine/platform/api/window.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "game/app/internal/run.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/plugins/tests/test_product.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::app {
namespace {

using plugin::testing::BuildProduct;
using plugin::testing::Scripts;

// Every hook appends "<name>.<hook>" to one shared journal.
class JournalTool : public loop::Tool {
 public:
  JournalTool(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  bool Start(std::string& error) override {
    Note("Start");
    if (!start_error) return true;
    error = *start_error;
    return false;
  }
  void Started(const loop::StartTimes& times) override {
    Note("Started");
    started = times;
  }
  void BeforeInput(std::uint64_t, std::uint64_t) override { Note("BeforeInput"); }
  void AfterInput() override { Note("AfterInput"); }
  void BeforeTick(std::uint64_t, platform::InputFrame&) override { Note("BeforeTick"); }
  void AfterTick(std::uint64_t, const platform::InputFrame&) override { Note("AfterTick"); }
  double Measure() override { return measure; }
  void Measured(std::uint64_t frame, double value) override {
    Note("Measured " + std::to_string(frame) + " " + std::to_string(value));
  }
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames) override {
    Note("AfterFrame " + std::to_string(ticks) + " " + std::to_string(frames));
  }
  bool AbortRequested() override { return abort; }
  bool DrivesFrames() override {
    Note("DrivesFrames");
    return drives;
  }

  std::optional<std::string> start_error;
  double measure = -1.0;
  bool abort = false;
  bool drives = false;
  loop::StartTimes started{};

 private:
  void Note(const std::string& hook) { journal_.push_back(name_ + "." + hook); }
  std::string name_;
  std::vector<std::string>& journal_;
};

void ProvideCursor(kecs::world& world) {
  world.component<platform::Cursor>().add(kecs::Singleton);
  world.set(platform::Cursor{});
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& script : Scripts()) script = nullptr;
  }
  void TearDown() override {
    for (auto& script : Scripts()) script = nullptr;
  }
  // One plugin that provides the cursor and runs `extra` in its import.
  std::unique_ptr<Host> Make(std::function<void(kecs::world&)> extra = {}, std::string* error = nullptr) {
    product_ = BuildProduct("test", {{"@@//test/app:plugin", "kemlin::test::App"}});
    Scripts()[0] = [extra](kecs::world& w) {
      ProvideCursor(w);
      if (extra) extra(w);
    };
    return Host::Create(Options{}, error, &View());
  }
  const plugin::Product& View() {
    view_ = product_.product();
    return view_;
  }
  plugin::testing::TestProduct product_;
  plugin::Product view_;
};

const FrameState& State(Host& host) { return *host.World().get<FrameState>(); }

TEST_F(HostTest, StepRunsWholeTicksAndCarriesTheRest) {
  struct Case {
    double first_dt;
    double dt;
    std::uint64_t ticks;
    double accumulator;
  };
  const Case cases[] = {
      {0.0, 1.0 / 64, 1, 0.0},
      {0.0, 0.1, 6, 0.00625},
      {0.0, 0.14, 8, 0.015},
      {0.0, 0.15, 8, 0.0},  // nine ticks' time: the extra is dropped
      {0.0, 0.0, 0, 0.0},
      {0.0, -1.0, 0, 0.0},
      {0.01, 0.01, 1, 0.02 - 1.0 / 64},  // time carries over from the earlier step
  };
  for (const Case& c : cases) {
    std::unique_ptr<Host> host = Make();
    ASSERT_NE(host, nullptr);
    int tick_systems = 0;
    host->World().system_builder("CountTicks").kind<ecs::phase::Sim>().run([&](kecs::iter& it) {
      while (it.next()) ++tick_systems;
    });
    int frame_systems = 0;
    host->World().system_builder("CountFrames").kind<ecs::phase::FrameBegin>().run([&](kecs::iter& it) {
      while (it.next()) ++frame_systems;
    });
    if (c.first_dt > 0) {
      ASSERT_TRUE(host->Step(c.first_dt));
    }
    const std::uint64_t before = host->TickCount();
    tick_systems = 0;
    frame_systems = 0;
    EXPECT_TRUE(host->Step(c.dt));
    EXPECT_EQ(host->TickCount() - before, c.ticks) << c.dt;
    EXPECT_EQ(tick_systems, static_cast<int>(c.ticks)) << c.dt;
    EXPECT_EQ(frame_systems, 1) << c.dt;
    const FrameState& state = State(*host);
    EXPECT_EQ(state.tick, host->TickCount());
    EXPECT_EQ(state.frame, host->FrameCount());
    EXPECT_NEAR(state.alpha, c.accumulator * 64.0, 1e-4) << c.dt;
    EXPECT_FLOAT_EQ(state.frame_seconds, static_cast<float>(c.dt));
  }
}

// The thread that creates the host becomes the game thread: its locks count with the
// frame's. A thread of its own, so no earlier mark of this process shows.
TEST_F(HostTest, CreatingThreadCountsItsLocksWithTheFrame) {
  std::uint64_t before_mark = 0;
  std::uint64_t after_mark = 0;
  std::thread([&] {
    const std::uint64_t start = jobs::FrameLockCount().load();
    jobs::CountLockAcquisition();
    before_mark = jobs::FrameLockCount().load() - start;
    std::unique_ptr<Host> host = Make();
    ASSERT_NE(host, nullptr);
    const std::uint64_t marked = jobs::FrameLockCount().load();
    jobs::CountLockAcquisition();
    after_mark = jobs::FrameLockCount().load() - marked;
  }).join();
  EXPECT_EQ(before_mark, 0u);
  EXPECT_EQ(after_mark, 1u);
}

// An installed tick graph runs every tick in place of the world's progress; the host lets
// its copy go with the world.
TEST_F(HostTest, TicksRunThroughAnInstalledTickGraph) {
  std::shared_ptr<jobs::TickGraph> graph;
  std::unique_ptr<Host> host = Make([&](kecs::world& w) {
    w.component<jobs::TickRunner>().add_trait(kecs::Singleton);
    graph = std::make_shared<jobs::TickGraph>(w, jobs::TickGraph::Settings{});
    w.set(jobs::TickRunner{graph});
  });
  ASSERT_NE(host, nullptr);
  int tick_systems = 0;
  host->World().system_builder("CountTicks").kind<ecs::phase::Sim>().run([&](kecs::iter& it) {
    while (it.next()) ++tick_systems;
  });
  EXPECT_EQ(graph->TicksRun(), 0u) << "nothing ran the graph yet";
  // The graph leaves the world's first frame to the library; every later tick is its own.
  EXPECT_TRUE(host->Step(1.0 / 64));
  const std::uint64_t before = graph->TicksRun();
  EXPECT_TRUE(host->Step(3.0 / 64));
  EXPECT_EQ(host->TickCount(), 4u);
  EXPECT_EQ(tick_systems, 4);
  EXPECT_EQ(graph->TicksRun() - before, 3u) << "every later tick ran through the graph";
  host.reset();
  EXPECT_EQ(graph.use_count(), 1) << "neither the host nor the world keeps the graph";
}

// Without a window the host pumps the null window: frames always go on, no frame input is
// published, and the cursor keeps what others wrote into it.
TEST_F(HostTest, WindowlessRunsDeliverNoFrameInputAndLeaveTheCursor) {
  std::unique_ptr<Host> host = Make();
  ASSERT_NE(host, nullptr);
  platform::Cursor* cursor = host->World().get_mut<platform::Cursor>();
  cursor->x = 12.5f;
  cursor->buttons = 3;
  for (double dt : {0.0, 1.0 / 64, 0.1}) EXPECT_TRUE(host->Step(dt)) << dt;
  EXPECT_TRUE(host->PumpInput());
  EXPECT_TRUE(host->WindowFocused());
  EXPECT_EQ(host->World().lookup("::kemlin::platform::PendingInput").id(), 0u) << "no frame input without a window";
  EXPECT_EQ(host->World().get<platform::Cursor>()->x, 12.5f);
  EXPECT_EQ(host->World().get<platform::Cursor>()->buttons, 3);
  ASSERT_NE(host->World().get<platform::InputFrame>(), nullptr);
  EXPECT_TRUE(*host->World().get<platform::InputFrame>() == platform::InputFrame{}) << "ticks saw an idle input";
}

TEST_F(HostTest, TickLimitEndsTheStepThatReachesIt) {
  std::unique_ptr<Host> host = Make([](kecs::world& w) {
    w.component<RunPlan>().add(kecs::Singleton);
    w.set(RunPlan{10, false});
  });
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->Step(0.1));
  EXPECT_EQ(host->TickCount(), 6u);
  EXPECT_FALSE(host->Step(0.1));
  EXPECT_EQ(host->TickCount(), 10u);
  EXPECT_EQ(host->FrameCount(), 2u);
}

TEST_F(HostTest, MissingCursorEndsTheRunWithoutTicks) {
  product_ = BuildProduct("test", {{"@@//test/app:plugin", "kemlin::test::App"}});
  std::unique_ptr<Host> host = Host::Create(Options{}, nullptr, &View());
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->Step(0.0)) << "a frame without ticks needs no cursor";
  EXPECT_FALSE(host->EndedOnError());
  EXPECT_FALSE(host->Step(1.0 / 64));
  EXPECT_EQ(host->TickCount(), 0u);
  EXPECT_TRUE(host->EndedOnError());
}

TEST_F(HostTest, QuitRequestEndsTheRunAfterTheFrame) {
  std::unique_ptr<Host> host = Make();
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->Step(1.0 / 64));
  RequestQuit();
  EXPECT_FALSE(host->Step(1.0 / 64));
  EXPECT_EQ(host->FrameCount(), 2u);
}

TEST_F(HostTest, ToolsStartInKeyOrderAndHookAroundTicks) {
  std::vector<std::string> journal;
  auto first_zero = std::make_shared<JournalTool>("zero1", journal);
  auto minus_one = std::make_shared<JournalTool>("minus1", journal);
  auto second_zero = std::make_shared<JournalTool>("zero2", journal);
  minus_one->measure = 0.0;
  std::unique_ptr<Host> host = Make([&](kecs::world& w) {
    loop::AddTool(w, first_zero, 0);
    loop::AddTool(w, minus_one, -1);
    loop::AddTool(w, second_zero, 0);
  });
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"minus1.Start", "minus1.DrivesFrames", "zero1.Start",
                                               "zero1.DrivesFrames", "zero2.Start", "zero2.DrivesFrames",
                                               "minus1.Started", "zero1.Started", "zero2.Started"}));
  // Creation takes measurable time, and the process has used processor time before it.
  EXPECT_GT(minus_one->started.wall_ms, 0.0);
  EXPECT_GT(minus_one->started.cpu_before_ms, 0.0);
  EXPECT_GE(minus_one->started.cpu_ms, 0.0);
  EXPECT_EQ(minus_one->started.heap_allocations, -1);

  journal.clear();
  EXPECT_TRUE(host->Step(1.0 / 64));
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "minus1.BeforeInput", "zero1.BeforeInput", "zero2.BeforeInput",
                         "minus1.AfterInput", "zero1.AfterInput", "zero2.AfterInput",
                         "minus1.BeforeTick", "zero1.BeforeTick", "zero2.BeforeTick",
                         "zero2.AfterTick", "zero1.AfterTick", "minus1.AfterTick",
                         "minus1.Measured 0 0.000000", "zero1.Measured 0 0.000000", "zero2.Measured 0 0.000000",
                         "minus1.AfterFrame 1 1", "zero1.AfterFrame 1 1", "zero2.AfterFrame 1 1"}));

  journal.clear();
  second_zero->abort = true;
  EXPECT_FALSE(host->Step(0.0)) << "an abort request ends the run";
  EXPECT_EQ(journal.size(), 12u) << "a step without ticks still calls every frame hook";
}

TEST_F(HostTest, FailedToolStartStopsCreation) {
  std::vector<std::string> journal;
  auto drives = std::make_shared<JournalTool>("a", journal);
  auto failing = std::make_shared<JournalTool>("b", journal);
  auto never = std::make_shared<JournalTool>("c", journal);
  drives->drives = true;
  failing->start_error = "x";
  std::weak_ptr<JournalTool> watch = failing;
  std::string error;
  std::unique_ptr<Host> host = Make(
      [&](kecs::world& w) {
        loop::AddTool(w, drives, 0);
        loop::AddTool(w, failing, 1);
        loop::AddTool(w, never, 2);
      },
      &error);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(error, "x");
  EXPECT_EQ(journal, (std::vector<std::string>{"a.Start", "a.DrivesFrames", "b.Start"}));
  failing.reset();
  EXPECT_TRUE(watch.expired()) << "the failed host let go of its tools";

  auto silent = std::make_shared<JournalTool>("silent", journal);
  silent->start_error = "";
  EXPECT_EQ(Make([&](kecs::world& w) { loop::AddTool(w, silent, 0); }, &error), nullptr);
  EXPECT_EQ(error, "run tools: a tool refused to start without a reason");
}

TEST_F(HostTest, CreationPublishesSettingsAndTheBootReport) {
  product_ = BuildProduct("test", {{"@@//test/app:plugin", "kemlin::test::App"},
                                   {"@@//test/extra:more", "kemlin::test::More", "more", plugin::testing::Flag{0, 0}},
                                   {"@@//test/last:plugin", "kemlin::test::Last"}});
  const jobs::PoolSettings* seen_settings = nullptr;
  std::optional<jobs::PoolSettings> settings;
  Scripts()[0] = [&](kecs::world& w) {
    ProvideCursor(w);
    settings = *w.get<jobs::PoolSettings>();
    seen_settings = &*settings;
    EXPECT_TRUE(w.has<Options>());
  };
  Options options;
  options.threads = 3;
  options.replay = "scenario.json";
  std::unique_ptr<Host> host = Host::Create(options, nullptr, &View());
  ASSERT_NE(host, nullptr);
  ASSERT_NE(seen_settings, nullptr);
  EXPECT_EQ(settings->threads, 3);
  EXPECT_TRUE(settings->lockstep);
  EXPECT_NE(settings->cancel, nullptr);
  EXPECT_FALSE(settings->cancel->load());
  const plugin::BootReport* report = host->World().get<plugin::BootReport>();
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->entries.size(), 2u);
  EXPECT_EQ(report->entries[0].name, "test/app");
  EXPECT_EQ(report->entries[1].name, "test/last");

  Options unknown;
  unknown.manifest = "nope";
  std::string error;
  EXPECT_EQ(Host::Create(unknown, &error), nullptr);
  EXPECT_EQ(error, "unknown --manifest=nope (client, headless)");
}


// A window whose pumps deliver scripted events: pump n applies events[n] after clearing
// the per-pump fields, as the real window does.
class ScriptedWindow final : public platform::Window {
 public:
  void Pump(platform::InputFrame& frame) override {
    platform::ClearPerTick(frame);
    frame.quit = false;
    if (pumps < events.size() && events[pumps]) events[pumps](frame);
    ++pumps;
  }
  Size PixelSize() override { return {64, 64}; }
  platform::NativeWindow Native() override { return {}; }
  void SetRelativeMouse(bool on) override { relative.push_back(on); }
  double RefreshRate() override { return 60.0; }
  float DisplayScale() override { return 1.0f; }
  bool IsMinimized() override { return false; }
  void Hide() override {}

  std::vector<std::function<void(platform::InputFrame&)>> events;
  std::size_t pumps = 0;
  std::vector<bool> relative;
};

void Press(platform::InputFrame& frame, std::uint32_t key) {
  frame.keys_pressed[key / 64] |= 1ULL << (key % 64);
  frame.keys_down[key / 64] |= 1ULL << (key % 64);
}

// Records what each tick saw of one key and of the mouse.
class TickInputs : public loop::Tool {
 public:
  void BeforeTick(std::uint64_t, platform::InputFrame& input) override {
    pressed.push_back(platform::KeyBit(input.keys_pressed, 4));
    late.push_back(platform::KeyBit(input.keys_pressed, 5));
    down.push_back(platform::KeyBit(input.keys_down, 4));
    mouse.push_back(input.mouse_delta[0]);
  }
  std::vector<bool> pressed;
  std::vector<bool> late;
  std::vector<bool> down;
  std::vector<float> mouse;
};

TEST_F(HostTest, WindowInputReachesExactlyOneTickAndTheFrame) {
  ScriptedWindow window;
  auto ticks = std::make_shared<TickInputs>();
  std::unique_ptr<Host> host = Make([&](kecs::world& w) {
    w.component<platform::Service>().add(kecs::Singleton);
    w.set(platform::Service{&window});
    loop::AddTool(w, ticks, 0);
  });
  ASSERT_NE(host, nullptr);
  // Pumps per step: one before the ticks, one before the frame.
  window.events.resize(8);
  window.events[0] = [](platform::InputFrame& f) { Press(f, 4); f.mouse_delta[0] = 3; };
  window.events[1] = [](platform::InputFrame& f) { Press(f, 5); };  // after the ticks
  EXPECT_TRUE(host->Step(3.0 / 64));
  EXPECT_EQ(ticks->pressed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(ticks->down, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(ticks->mouse, (std::vector<float>{3, 0, 0}));
  const platform::PendingInput* pending = host->World().get<platform::PendingInput>();
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(platform::KeyBit(pending->input.keys_pressed, 5)) << "late input reaches the frame";

  // The late key reaches the next step's first tick too.
  ticks->late.clear();
  EXPECT_TRUE(host->Step(1.0 / 64));
  EXPECT_EQ(ticks->late, (std::vector<bool>{true}));

  // While an interface owns the cursor the ticks see no mouse, and the window lets it go.
  host->World().get_mut<platform::Cursor>()->visible = true;
  window.events[4] = [](platform::InputFrame& f) { f.mouse_delta[0] = 7; };
  ticks->mouse.clear();
  EXPECT_TRUE(host->Step(1.0 / 64));
  EXPECT_EQ(ticks->mouse, (std::vector<float>{0}));
  EXPECT_EQ(window.relative, (std::vector<bool>{false}));

  // Escape ends the run in the step that sees it, before any tick.
  window.events[6] = [](platform::InputFrame& f) { Press(f, platform::kEscapeScancode); };
  ticks->pressed.clear();
  EXPECT_FALSE(host->Step(1.0 / 64));
  EXPECT_TRUE(ticks->pressed.empty());
}

struct Score {
  int value = 0;
};

TEST_F(HostTest, TeardownRemovesGameEntitiesThenServicesNewestFirst) {
  std::vector<std::string> removed;
  product_ = BuildProduct("test", {{"@@//test/first:plugin", "kemlin::test::First"},
                                   {"@@//test/second:plugin", "kemlin::test::Second"}});
  auto service = [&removed](kecs::world& w, const char* path) {
    plugin::testing::ProvideService(w, path);
    std::string name = path;
    w.lookup(std::string("::") + path).on_remove<std::uint8_t>(
        [&removed, name](kecs::entity, std::uint8_t&) { removed.push_back(name); });
  };
  Scripts()[0] = [&](kecs::world& w) {
    ProvideCursor(w);
    service(w, "kemlin::test::Older");
  };
  Scripts()[1] = [&](kecs::world& w) {
    service(w, "kemlin::test::Newer");
    w.component<Score>().on_remove([&removed](kecs::entity, Score&) { removed.push_back("game entity"); });
  };
  std::unique_ptr<Host> host = Host::Create(Options{}, nullptr, &View());
  ASSERT_NE(host, nullptr);
  host->World().entity("Player").set(Score{1});
  host.reset();
  EXPECT_EQ(removed, (std::vector<std::string>{"game entity", "kemlin::test::Newer", "kemlin::test::Older"}));
}

}  // namespace
}  // namespace kemlin::app
