#include "game/app/paced_loop/internal/paced.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/log/api/log.h"
#include "engine/platform/api/window.h"
#include "game/app/paced_loop/api/paced_loop.h"
#include "game/app/paced_loop/internal/pacing.h"
#include "game/app/paced_loop/internal/test_envelopes.h"
#include "game/app/paced_loop/internal/test_fakes.h"

namespace kemlin::app {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'000'000 * kMs;  // the virtual clock's reading when a run starts

// Time that passes only when the loop sleeps or a scripted call spends it.
class VirtualClock final : public LoopClock {
 public:
  std::int64_t Now() override { return now; }
  void SleepUntil(std::int64_t deadline) override {
    sleeps.push_back({now, deadline});
    now = std::max(now, deadline);
  }
  struct Sleep {
    std::int64_t at;
    std::int64_t until;
  };
  std::int64_t now = kStart;
  std::vector<Sleep> sleeps;
};

// A window whose state follows the virtual clock.
class ScriptedWindow final : public platform::Window {
 public:
  explicit ScriptedWindow(VirtualClock& clock) : clock_(clock) {}
  void Pump(platform::InputFrame&) override {}
  Size PixelSize() override { return {64, 64}; }
  platform::NativeWindow Native() override { return {}; }
  void SetRelativeMouse(bool) override {}
  double RefreshRate() override { return rate ? rate(clock_.now - kStart) : 60.0; }
  float DisplayScale() override { return 1.0f; }
  bool IsMinimized() override {
    last_minimized = minimized && minimized(clock_.now - kStart);
    return last_minimized;
  }
  void Hide() override { ++hides; }

  std::function<double(std::int64_t)> rate;
  std::function<bool(std::int64_t)> minimized;
  int hides = 0;
  bool last_minimized = false;  // the last answer, given at the start of the loop's turn

 private:
  VirtualClock& clock_;
};

struct StepRecord {
  std::int64_t at;  // since the start
  double dt;
  std::uint64_t frame_count;  // before the step
  bool audio_inactive;
  bool focused;  // the last answer to WindowFocused, given at the start of the loop's turn
};

// The host as the loop sees it: each step costs scripted time; the run ends after a
// number of steps.
class ScriptedFrames final : public loop::Frames {
 public:
  ScriptedFrames(VirtualClock& clock, std::atomic<bool>& audio_inactive)
      : clock_(clock), audio_(audio_inactive) {}
  bool Step(double dt) override {
    steps.push_back(
        {clock_.now - kStart, dt, frames_, audio_.load(std::memory_order_relaxed), focused_});
    clock_.now += cost ? cost(frames_) : 2 * kMs;
    ++frames_;
    return frames_ < step_limit;
  }
  std::uint64_t FrameCount() override { return frames_; }
  bool PumpInput() override {
    pumps.push_back(
        {clock_.now - kStart, 0.0, frames_, audio_.load(std::memory_order_relaxed), focused_});
    return pumps.size() < pump_limit;
  }
  void ClearInputDeltas() override { cleared.push_back(frames_); }
  bool WindowFocused() override {
    focused_ = !unfocused || !unfocused(clock_.now - kStart);
    return focused_;
  }

  std::function<std::int64_t(std::uint64_t)> cost;  // by frame index
  std::function<bool(std::int64_t)> unfocused;      // by time since the start
  std::uint64_t step_limit = 100;
  std::size_t pump_limit = 1'000'000;
  std::vector<StepRecord> steps;
  std::vector<StepRecord> pumps;
  std::vector<std::uint64_t> cleared;  // frame counts at which the deltas were cleared

 private:
  VirtualClock& clock_;
  std::atomic<bool>& audio_;
  std::uint64_t frames_ = 0;
  bool focused_ = true;
};

class PacedRun : public ::testing::Test {
 protected:
  PacedRun() : window(clock), frames(clock, audio_inactive) {
    log::Init(log::Options{});
    services.window = &window;
    services.audio_inactive = &audio_inactive;
    services.interactive = true;
  }
  void Run() { RunPacedLoop(frames, services, clock); }

  VirtualClock clock;
  ScriptedWindow window;
  std::atomic<bool> audio_inactive{false};
  ScriptedFrames frames;
  LoopServices services;
};

TEST_F(PacedRun, FramesStartOnDeadlinesAFrameMinimumApart) {
  frames.step_limit = 20;
  // A slow frame moves the schedule; nothing is caught up afterwards.
  frames.cost = [](std::uint64_t frame) { return frame == 10 ? 40 * kMs : 3 * kMs; };
  Run();
  ASSERT_EQ(frames.steps.size(), 20u);
  EXPECT_EQ(frames.steps[0].at, 0);
  for (std::size_t i = 1; i < frames.steps.size(); ++i) {
    const std::int64_t gap = frames.steps[i].at - frames.steps[i - 1].at;
    EXPECT_EQ(gap, i == 11 ? 40 * kMs : 15'833'333) << "frame " << i;
    EXPECT_DOUBLE_EQ(frames.steps[i].dt, static_cast<double>(gap) / 1e9);
  }
  EXPECT_EQ(window.hides, 1);
  EXPECT_TRUE(frames.pumps.empty());
}

TEST_F(PacedRun, ARateChangeChoosesAgainAndNoWindowMeansTheLimiter) {
  frames.step_limit = 12;
  window.rate = [](std::int64_t since) { return since < 80 * kMs ? 60.0 : 144.0; };
  ::testing::internal::CaptureStderr();
  Run();
  log::FlushLog();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("pacing: 60.00 Hz display, 60 fps by the vblank (present interval 1, frames "
                     "at least 15.83 ms)"),
            std::string::npos)
      << log;
  const std::string limiter =
      "pacing: 144.00 Hz display, 60 fps by the limiter (present interval 1, frames at least 16.67 "
      "ms)";
  EXPECT_NE(log.find(limiter), std::string::npos) << log;
  EXPECT_EQ(log.find(limiter), log.rfind(limiter)) << "chosen once per change\n" << log;
  std::set<std::int64_t> gaps;
  for (std::size_t i = 1; i < frames.steps.size(); ++i)
    gaps.insert(frames.steps[i].at - frames.steps[i - 1].at);
  EXPECT_EQ(gaps, (std::set<std::int64_t>{15'833'333, 16'666'667}));

  // Without a window: 0 Hz, the limiter, never idle.
  VirtualClock bare_clock;
  std::atomic<bool> unused{false};
  ScriptedFrames bare(bare_clock, unused);
  bare.step_limit = 5;
  LoopServices none;
  none.interactive = true;
  ::testing::internal::CaptureStderr();
  RunPacedLoop(bare, none, bare_clock);
  log::FlushLog();
  const std::string bare_log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(bare_log.find("pacing: 0.00 Hz display, 60 fps by the limiter (present interval 1, "
                          "frames at least 16.67 ms)"),
            std::string::npos)
      << bare_log;
  for (std::size_t i = 1; i < bare.steps.size(); ++i)
    EXPECT_EQ(bare.steps[i].at - bare.steps[i - 1].at, 16'666'667);
}

TEST_F(PacedRun, AReducerThatTakesTheLimitLeavesTheLoopWithoutWaits) {
  test::FakeReducer reducer(7, true);
  test::FakeRenderer renderer({1, 2, 3, 4});
  services.latency = &reducer;
  services.frame_driver = &renderer;
  frames.step_limit = 10;
  window.rate = [](std::int64_t since) { return since < 10 * kMs ? 60.0 : 120.0; };
  Run();
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(reducer.limits, (std::vector<std::uint32_t>{16'666, 16'666}))
      << "asked again on the rate change";
  EXPECT_EQ(renderer.asked, (std::vector<std::uint32_t>{1, 1}));
  for (std::size_t i = 1; i < frames.steps.size(); ++i)
    EXPECT_EQ(frames.steps[i].at - frames.steps[i - 1].at, 2 * kMs);
}

TEST_F(PacedRun, AMinimizedWindowIdlesAndPumpsEveryFiftyMilliseconds) {
  frames.step_limit = 40;
  window.minimized = [](std::int64_t since) { return since >= 100 * kMs && since < 420 * kMs; };
  Run();
  ASSERT_GE(frames.pumps.size(), 6u);
  // The state is read at the start of a turn, so a frame already waiting for its
  // deadline still runs; none starts later until the restore.
  for (const StepRecord& step : frames.steps) {
    EXPECT_FALSE(step.at >= 100 * kMs + 15'833'333 && step.at < 420 * kMs)
        << "no step while minimized, at " << step.at;
  }
  const auto last_before = std::find_if(frames.steps.rbegin(), frames.steps.rend(),
                                        [](const StepRecord& step) { return step.at < 420 * kMs; });
  ASSERT_NE(last_before, frames.steps.rend());
  EXPECT_GE(last_before->at, 100 * kMs - 15'833'333);
  EXPECT_EQ(frames.pumps.front().at, last_before->at + 2 * kMs)
      << "the turn after that frame pumps at once";
  for (std::size_t i = 1; i < frames.pumps.size(); ++i) {
    EXPECT_EQ(frames.pumps[i].at - frames.pumps[i - 1].at, 50 * kMs);
  }
  for (const StepRecord& pump : frames.pumps) EXPECT_TRUE(pump.audio_inactive);

  // The first frame after the restore counts from the last wake-up.
  const std::int64_t last_wake = frames.pumps.back().at + 50 * kMs;
  const auto restored = std::find_if(frames.steps.begin(), frames.steps.end(),
                                     [](const StepRecord& step) { return step.at >= 420 * kMs; });
  ASSERT_NE(restored, frames.steps.end());
  EXPECT_DOUBLE_EQ(restored->dt, static_cast<double>(restored->at - last_wake) / 1e9);
  EXPECT_LT(restored->dt, 0.05);
  EXPECT_FALSE(restored->audio_inactive) << "audio resumes with the window";
  ASSERT_NE(restored, frames.steps.begin());
  EXPECT_FALSE(std::prev(restored)->audio_inactive);

  // A pump that reports a quit request ends the loop while minimized.
  VirtualClock quit_clock;
  std::atomic<bool> quit_audio{false};
  ScriptedWindow quit_window(quit_clock);
  quit_window.minimized = [](std::int64_t) { return true; };
  ScriptedFrames quitting(quit_clock, quit_audio);
  quitting.pump_limit = 3;
  LoopServices quit_services;
  quit_services.window = &quit_window;
  quit_services.interactive = true;
  RunPacedLoop(quitting, quit_services, quit_clock);
  EXPECT_EQ(quitting.pumps.size(), 3u);
  EXPECT_TRUE(quitting.steps.empty());
  EXPECT_EQ(quit_window.hides, 1);
}

TEST_F(PacedRun, AnUnfocusedWindowStepsWithZeroAndIsNotCounted) {
  test::EnvelopeCapture capture;
  frames.step_limit = 40;
  frames.unfocused = [](std::int64_t since) { return since >= 200 * kMs && since < 400 * kMs; };
  Run();
  std::size_t held = 0;
  std::int64_t counted = 0;
  for (std::size_t i = 0; i < frames.steps.size(); ++i) {
    const StepRecord& step = frames.steps[i];
    EXPECT_EQ(step.audio_inactive, !step.focused) << "at " << step.at;
    if (!step.focused) {
      ++held;
      EXPECT_TRUE(step.at >= 200 * kMs && step.at < 400 * kMs + 15'833'333) << "at " << step.at;
      EXPECT_EQ(step.dt, 0.0);
      EXPECT_NE(std::find(frames.cleared.begin(), frames.cleared.end(), step.frame_count + 1),
                frames.cleared.end());
    } else {
      EXPECT_FALSE(step.at >= 200 * kMs + 15'833'333 && step.at < 400 * kMs) << "at " << step.at;
      if (step.frame_count >= kFirstCountedFrame) ++counted;
    }
    // Frames stay paced while the world holds still.
    if (i > 0) {
      EXPECT_EQ(step.at - frames.steps[i - 1].at, 15'833'333);
    }
  }
  EXPECT_GT(held, 5u);
  EXPECT_EQ(frames.cleared.size(), held);
  EXPECT_TRUE(frames.pumps.empty());
  std::int64_t sent = 0;
  for (const test::SentCounter& counter : capture.counters) sent += counter.value;
  EXPECT_EQ(sent, counted);
}

TEST_F(PacedRun, ARunWithoutAPlayerNeverIdlesOrHoldsStill) {
  services.interactive = false;
  frames.step_limit = 30;
  window.minimized = [](std::int64_t since) { return since >= 100 * kMs; };
  frames.unfocused = [](std::int64_t) { return true; };
  Run();
  EXPECT_TRUE(frames.pumps.empty());
  EXPECT_TRUE(frames.cleared.empty());
  ASSERT_EQ(frames.steps.size(), 30u);
  for (const StepRecord& step : frames.steps) {
    EXPECT_FALSE(step.audio_inactive);
    if (step.frame_count > 0) {
      EXPECT_GT(step.dt, 0.0);
    }
  }
}

// With a reducer pacing, each frame lasts exactly its step's cost, so the report's
// buckets can be scripted frame by frame.
TEST_F(PacedRun, TheReportSkipsTheFirstFramesAndFlushesEachMinuteAndAtTheEnd) {
  test::EnvelopeCapture capture([this] { return clock.now - kStart; });
  test::FakeReducer reducer(4, true);
  services.latency = &reducer;
  // Frames 0-4 are slow enough for "inf" and must not be counted; then the four bucket
  // edges; then 16.9 ms frames past the minute; then two more 101 ms frames.
  const std::vector<std::int64_t> edges = {8'500'000, 9 * kMs, 100 * kMs, 101 * kMs};
  const std::uint64_t tail_start = 3700;
  frames.cost = [&](std::uint64_t frame) -> std::int64_t {
    if (frame < 5) return 500 * kMs;
    if (frame < 9) return edges[frame - 5];
    if (frame >= tail_start && frame < tail_start + 2) return 101 * kMs;
    return 16'900'000;
  };
  frames.step_limit = tail_start + 4;
  Run();
  ASSERT_EQ(frames.steps.size(), tail_start + 4);
  ASSERT_GT(frames.steps[tail_start].at, 62'000 * kMs) << "the script must run past the minute";

  // The flush comes at the first frame a minute after the start, and once more at the end.
  const auto minute = std::find_if(frames.steps.begin(), frames.steps.end(),
                                   [](const StepRecord& step) { return step.at >= 60'000 * kMs; });
  ASSERT_NE(minute, frames.steps.end());
  std::map<std::int64_t, std::map<std::string, std::int64_t>> flushes;
  std::set<std::string> sessions;
  for (const test::SentCounter& counter : capture.counters) {
    EXPECT_EQ(counter.name, "frames");
    flushes[counter.sent_at][counter.le] += counter.value;
    sessions.insert(counter.session);
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->size(), 36u);
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes.begin()->first, minute->at);
  EXPECT_EQ(flushes.rbegin()->first, clock.now - kStart);

  // Each step measures the frame before it: step k counts frame k - 1 once k >= 6, and the
  // flush at step m comes before that step counts. Frames 5 to 8 are the edges.
  const std::int64_t m = minute - frames.steps.begin();
  const std::int64_t n = static_cast<std::int64_t>(frames.steps.size());
  EXPECT_EQ(flushes.begin()->second,
            (std::map<std::string, std::int64_t>{
                {"8.33", 1}, {"11.11", 1}, {"100", 1}, {"inf", 1}, {"16.67", m - 10}}));
  EXPECT_EQ(flushes.rbegin()->second,
            (std::map<std::string, std::int64_t>{{"inf", 2}, {"16.67", n - m - 2}}));
}

}  // namespace
}  // namespace kemlin::app
