#include "engine/render/latency/internal/layers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kemlin::render {
namespace {

// Virtual milliseconds; waits move time forward.
struct FakeClock : PacingClock {
  double now = 1000.0;
  std::vector<double> waits;
  double Now() override { return now; }
  void WaitUntil(double deadline) override {
    waits.push_back(deadline);
    if (deadline > now) now = deadline;
  }
};

// A GPU that finishes frame v at `done_at[v]` of the fake clock.
struct FakeFence : GpuFence {
  FakeClock* clock = nullptr;
  std::uint64_t completed = 0;
  double gpu_frame_ms = 0.0;  // when the CPU waits, the GPU takes this long per frame behind
  std::vector<std::uint64_t> waited;
  std::vector<std::uint64_t> signalled;
  void Signal(std::uint64_t value) override { signalled.push_back(value); }
  bool Wait(std::uint64_t value) override {
    waited.push_back(value);
    if (completed >= value) return false;
    clock->now += gpu_frame_ms * static_cast<double>(value - completed);
    completed = value;
    return true;
  }
};

struct PacingRig {
  FakeClock clock;
  FakeFence* fence = nullptr;
  std::unique_ptr<Pacing> pacing;
  PacingRig() {
    auto owned = std::make_unique<FakeFence>();
    owned->clock = &clock;
    fence = owned.get();
    pacing = std::make_unique<Pacing>(std::move(owned), &clock);
  }
  // One frame: sleep, then the CPU spends `cpu_ms` up to its submission.
  std::uint64_t Frame(double cpu_ms) {
    const std::uint64_t frame = pacing->Sleep();
    clock.now += cpu_ms;
    pacing->Mark(frame, LatencyMarker::RenderSubmitEnd);
    pacing->Mark(frame, LatencyMarker::PresentEnd);
    return frame;
  }
};

TEST(Pacing, FirstTwoFramesDoNotWaitThenFrameNWaitsForNMinusTwo) {
  PacingRig rig;
  EXPECT_EQ(rig.pacing->Sleep(), 1u);
  EXPECT_EQ(rig.pacing->Sleep(), 2u);
  EXPECT_TRUE(rig.fence->waited.empty());
  EXPECT_EQ(rig.pacing->Sleep(), 3u);
  EXPECT_EQ(rig.fence->waited, std::vector<std::uint64_t>{1});
  EXPECT_EQ(rig.pacing->CurrentFrame(), 3u);
  EXPECT_EQ(rig.pacing->Mode(), LatencyMode::Pacing);
  EXPECT_FALSE(rig.pacing->SetFrameInterval(16666)) << "the paced loop keeps its own pacing";
  EXPECT_TRUE(rig.pacing->TakeSamples().empty());
}

TEST(Pacing, AGpuAheadNeverMakesItSleep) {
  PacingRig rig;
  rig.fence->completed = 1'000'000;
  for (int i = 0; i < 20; ++i) rig.Frame(2.0);
  EXPECT_TRUE(rig.clock.waits.empty());
  EXPECT_EQ(rig.pacing->GpuInterval(), 0.0);
  EXPECT_EQ(rig.fence->signalled.size(), 20u);
}

TEST(Pacing, ABusyGpuShiftsTheFrameStartTowardIt) {
  PacingRig rig;
  rig.fence->gpu_frame_ms = 16.0;
  rig.Frame(4.0);
  rig.Frame(4.0);
  rig.Frame(4.0);  // first observed wait: no estimate yet
  EXPECT_EQ(rig.pacing->GpuInterval(), 0.0);
  EXPECT_TRUE(rig.clock.waits.empty());
  const double before = rig.clock.now;
  rig.Frame(4.0);  // second observed wait in a row: interval known, frame start delayed
  EXPECT_GT(rig.pacing->GpuInterval(), 0.0);
  ASSERT_EQ(rig.clock.waits.size(), 1u);
  EXPECT_DOUBLE_EQ(rig.pacing->SubmitCost(), 4.0);
  const double woke_from = before + 16.0;  // the fence wait of this frame
  EXPECT_DOUBLE_EQ(rig.clock.waits[0], woke_from + rig.pacing->GpuInterval() - 4.0 - 1.0);
  // Markers for frame 0 change nothing.
  const std::size_t signals = rig.fence->signalled.size();
  rig.pacing->Mark(0, LatencyMarker::PresentEnd);
  rig.pacing->Mark(0, LatencyMarker::RenderSubmitEnd);
  EXPECT_EQ(rig.fence->signalled.size(), signals);
  EXPECT_DOUBLE_EQ(rig.pacing->SubmitCost(), 4.0);
}

TEST(Pacing, SubmitCostRisesAtOnceAndFallsByATenth) {
  PacingRig rig;
  rig.fence->completed = 1'000'000;
  rig.Frame(4.0);
  rig.Frame(8.0);
  EXPECT_DOUBLE_EQ(rig.pacing->SubmitCost(), 8.0);
  rig.Frame(2.0);
  EXPECT_DOUBLE_EQ(rig.pacing->SubmitCost(), 8.0 + 0.1 * (2.0 - 8.0));
}

// GPU timestamps: a frame lands `gpu_ms` after its stamp.
struct FakeGpuClock : GpuClock {
  FakeClock* clock = nullptr;
  double gpu_ms = 5.0;
  std::vector<std::pair<std::uint64_t, double>> stamped;
  void Stamp(std::uint64_t frame) override { stamped.emplace_back(frame, clock->now + gpu_ms); }
  void Collect(const std::function<void(std::uint64_t, double)>& landed) override {
    for (const auto& [frame, ms] : stamped) landed(frame, ms);
    stamped.clear();
  }
};

TEST(Metered, MeasuresInputToGpuDoneAndCountsItsOwnFrames) {
  FakeClock clock;
  auto gpu = std::make_unique<FakeGpuClock>();
  gpu->clock = &clock;
  FakeGpuClock* gpu_clock = gpu.get();
  Metered metered(nullptr, std::move(gpu), &clock);
  EXPECT_EQ(metered.Mode(), LatencyMode::None);
  EXPECT_FALSE(metered.SetFrameInterval(16666));
  EXPECT_EQ(metered.CurrentFrame(), 0u);
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t frame = metered.Sleep();
    metered.Mark(frame, LatencyMarker::InputSample);
    clock.now += 10.0;
    metered.Mark(frame, LatencyMarker::PresentEnd);
  }
  EXPECT_EQ(metered.CurrentFrame(), 3u);
  EXPECT_EQ(metered.TakeSamples(), (std::vector<double>{15.0, 15.0, 15.0}));
  EXPECT_TRUE(metered.TakeSamples().empty());

  // An input slot taken over 16 frames later loses its sample; frame 0 is ignored.
  metered.Mark(4, LatencyMarker::InputSample);
  metered.Mark(20, LatencyMarker::InputSample);
  metered.Mark(4, LatencyMarker::PresentEnd);
  metered.Mark(0, LatencyMarker::PresentEnd);
  EXPECT_TRUE(gpu_clock->stamped.empty());
  EXPECT_TRUE(metered.TakeSamples().empty());
}

TEST(Metered, KeepsAtMostSixtyFiveThousandFiveHundredThirtySixSamples) {
  FakeClock clock;
  auto gpu = std::make_unique<FakeGpuClock>();
  gpu->clock = &clock;
  Metered metered(nullptr, std::move(gpu), &clock);
  for (std::uint64_t frame = 1; frame <= kMaxLatencySamples + 1; ++frame) {
    metered.Mark(frame, LatencyMarker::InputSample);
    metered.Mark(frame, LatencyMarker::PresentEnd);
  }
  EXPECT_EQ(metered.TakeSamples().size(), kMaxLatencySamples);
  metered.Mark(7, LatencyMarker::InputSample);
  metered.Mark(7, LatencyMarker::PresentEnd);
  EXPECT_EQ(metered.TakeSamples().size(), 1u) << "collection restarts after TakeSamples";
}

TEST(DisplayWait, WaitsForTheDisplayWithTheNextFrameIdThenSleepsTheInnerLayer) {
  static std::vector<std::uint64_t> asked;
  asked.clear();
  int context = 0;
  auto inner = std::make_unique<Metered>(nullptr, nullptr);
  DisplayWait wait(std::move(inner), [](void* ctx, std::uint64_t next) {
    EXPECT_NE(ctx, nullptr);
    asked.push_back(next);
    return true;
  }, &context);
  EXPECT_EQ(wait.Sleep(), 1u);
  EXPECT_EQ(wait.Sleep(), 2u);
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(wait.CurrentFrame(), 2u);
  EXPECT_EQ(wait.Mode(), LatencyMode::None);
}

TEST(SteadyClock, WakesAtOrAfterTheDeadline) {
  SteadyClock clock;
  for (double ahead : {0.0, 0.1, 2.0}) {
    const double deadline = clock.Now() + ahead;
    clock.WaitUntil(deadline);
    EXPECT_GE(clock.Now(), deadline);
  }
  EXPECT_EQ(LatencyModeName(4), "reflex");
  EXPECT_EQ(LatencyModeName(5), "?");
}

}  // namespace
}  // namespace kemlin::render
