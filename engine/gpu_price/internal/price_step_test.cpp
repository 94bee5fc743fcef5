#include "engine/gpu_price/internal/price_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/gpu_price/internal/tuning_data_file.h"

namespace kemlin::gpu_price {
namespace {

constexpr float kDt = 0.125f;

PriceTuning BuiltIn() { return ReadTuning(*TuningData()); }

PriceInputs Timed(float gpu_ms, float target, float scale, float min_scale = 0.5f, bool enabled = true) {
  return PriceInputs{kDt, enabled, gpu_ms > 0.0f, gpu_ms, target, min_scale, scale};
}

// A price past its warm-up, at `per_ms`.
struct Loop {
  Price price;
  loop::Memory memory;
  PriceTuning tuning = BuiltIn();
  explicit Loop(float per_ms = 1.0f) {
    price.timed_s = tuning.warmup_s;
    price.per_ms = per_ms;
    price.state = kHold;
  }
  void Step(const PriceInputs& in, int frames = 1) {
    for (int i = 0; i < frames; ++i) price = StepPrice(price, memory, tuning, in);
  }
};

TEST(GpuPrice, BuiltInTableGivesTheWorkedValues) {
  const PriceTuning tuning = BuiltIn();
  ASSERT_EQ(tuning.point_count, 5);
  EXPECT_NEAR(ResolutionValue(tuning.points, 5, 0.75f, 10.0f), 11.2f, 1e-4f);
  EXPECT_NEAR(ResolutionValue(tuning.points, 5, 1.0f, 8.0f), 5.0f, 1e-5f);
  EXPECT_NEAR(ResolutionValue(tuning.points, 5, 0.5f, 10.0f), 224.0f / 10.0f, 1e-3f);
  EXPECT_EQ(ResolutionValue(tuning.points, 1, 0.75f, 10.0f), 0.0f) << "one point: no slope";
  EXPECT_EQ(ResolutionValue(tuning.points, 5, 0.0f, 10.0f), 0.0f);
  EXPECT_EQ(ResolutionValue(tuning.points, 5, 0.75f, 0.0f), 0.0f);
  const ResolutionPoint rising[] = {{0.5f, 10.0f}, {1.0f, 20.0f}};
  EXPECT_EQ(ResolutionValue(rising, 2, 0.75f, 10.0f), 0.0f) << "a slope that is not positive counts as 0";
}

TEST(GpuPrice, UntimedThenWarmupThenLeavesIt) {
  Price price;
  loop::Memory memory;
  const PriceTuning tuning = BuiltIn();
  price = StepPrice(price, memory, tuning, Timed(0.0f, 14.5f, 1.0f));
  EXPECT_EQ(price.per_ms, 0.0f);
  EXPECT_EQ(price.state, kUntimed);
  for (int frame = 1; frame <= 80; ++frame) {
    price = StepPrice(price, memory, tuning, Timed(30.0f, 14.5f, 0.5f));
    EXPECT_EQ(price.state, kWarmup) << frame;
    EXPECT_FLOAT_EQ(price.per_ms, 0.05f) << "holds whatever the GPU time";
  }
  EXPECT_EQ(price.timed_s, 10.0f);
  price = StepPrice(price, memory, tuning, Timed(0.0f, 14.5f, 0.5f));
  EXPECT_EQ(price.state, kWarmup) << "frames without a GPU time hold the price";
  price = StepPrice(price, memory, tuning, Timed(30.0f, 14.5f, 0.5f));
  EXPECT_EQ(price.state, kRise);
  EXPECT_EQ(PriceStateName(kRise), "rise");
  EXPECT_EQ(PriceStateName(6), "?");
}

TEST(GpuPrice, FallsWithHeadroomRisesOverTheTargetAtTheFloor) {
  Loop full(10.0f);
  full.Step(Timed(11.0f, 14.5f, 1.0f));  // under 0.8 x target
  EXPECT_EQ(full.price.state, kFall);
  EXPECT_NEAR(full.price.per_ms, 10.0f * std::exp(-0.35f * kDt), 1e-5f);
  full.Step(Timed(11.0f, 14.5f, 1.0f), 2000);
  EXPECT_FLOAT_EQ(full.price.per_ms, 0.05f) << "never below the floor";
  Loop exact(10.0f);
  exact.Step(Timed(0.8f * 15.0f, 15.0f, 1.0f));
  EXPECT_EQ(exact.price.state, kHold);
  EXPECT_EQ(exact.price.per_ms, 10.0f);

  Loop floor(10.0f);
  floor.Step(Timed(16.0f, 14.5f, 0.5f));
  EXPECT_EQ(floor.price.state, kRise);
  EXPECT_GE(floor.price.per_ms, 10.0f * std::exp(0.7f * kDt) * 0.99999f);
  floor.Step(Timed(16.0f, 14.5f, 0.5f), 2000);
  EXPECT_EQ(floor.price.per_ms, 1000.0f);
}

TEST(GpuPrice, AtTheFloorWithoutOverrunHoldsThenFallsToResolutionsValue) {
  // 0.9 x target up to the target: hold, room reset.
  Loop busy(100.0f);
  busy.Step(Timed(13.5f, 14.5f, 0.5f), 100);
  EXPECT_EQ(busy.price.state, kHold);
  EXPECT_EQ(busy.memory.room_s, 0.0f);
  EXPECT_EQ(busy.price.per_ms, 100.0f);
  // Under 0.9 x target: hold for the 5 s calm time, then fall, never below the value.
  Loop room(100.0f);
  int frame = 0;
  while (room.price.state != kFall && frame < 100) {
    room.Step(Timed(10.0f, 14.5f, 0.5f));
    ++frame;
  }
  EXPECT_EQ(frame, 40) << "5 s of room at 1/8 s per frame";
  room.Step(Timed(10.0f, 14.5f, 0.5f), 4000);
  EXPECT_NEAR(room.price.per_ms, room.price.resolution_per_ms, 1e-4f);
  // A value above the price: follow.
  Loop cheap(0.1f);
  cheap.Step(Timed(13.5f, 14.5f, 0.5f));
  EXPECT_EQ(cheap.price.state, kFollow);
  // Between floor and full: follow.
  Loop middle(0.1f);
  middle.Step(Timed(13.5f, 14.5f, 0.75f));
  EXPECT_EQ(middle.price.state, kFollow);
  EXPECT_GT(middle.price.per_ms, 0.1f);
}

TEST(GpuPrice, RisesSoonAfterFallsDoubleTheCalmTime) {
  Loop loop(100.0f);
  std::vector<float> calm;
  for (int round = 0; round < 6; ++round) {
    // Fall at the floor for a while, then 20 s later rise.
    loop.Step(Timed(10.0f, 14.5f, 0.5f), 8 * 90);
    loop.price.per_ms = 100.0f;
    ASSERT_EQ(loop.price.state, kFall);
    loop.Step(Timed(13.5f, 14.5f, 0.5f), 8 * 20 - 1);
    loop.Step(Timed(16.0f, 14.5f, 0.5f));
    calm.push_back(loop.memory.calm_now_s);
  }
  EXPECT_EQ(calm, (std::vector<float>{10.0f, 20.0f, 40.0f, 80.0f, 80.0f, 80.0f}));
}

TEST(GpuPrice, ProbeRecoversThePixelCostOfAClosedLoop) {
  // gpu = 4 + 10 s^2; the governor rescales its estimate by new^2 / old^2 on a step.
  const auto gpu = [](float scale) { return 4.0f + 10.0f * scale * scale; };
  struct Case {
    const char* what;
    float second_step;  // 0: none
    float price_jump;   // multiplies per_ms during the measurement
    float to;
    float pixel_ms;
  };
  const Case cases[] = {
      {"one step", 0.0f, 1.0f, 0.625f, 10.0f},
      {"a second step restarts the timer, first step stays the reference", 0.5f, 1.0f, 0.625f, -1.0f},
      {"the price moved more than 10%", 0.0f, 1.2f, 0.625f, 0.0f},
      {"the squared scale moved 0.02 or less", 0.0f, 1.0f, 0.74f, 0.0f},
  };
  for (const Case& c : cases) {
    Loop loop(2.0f);
    loop.tuning.follow_s = 1.0e9f;  // keep the price still
    loop.Step(Timed(gpu(0.75f), 20.0f, 0.75f, 0.25f), 8);
    EXPECT_EQ(loop.price.pixel_ms, 0.0f);
    float scale = c.to;
    loop.Step(Timed(gpu(0.75f) * scale * scale / (0.75f * 0.75f), 20.0f, scale, 0.25f));
    if (c.second_step > 0.0f) {
      loop.Step(Timed(gpu(scale), 20.0f, scale, 0.25f), 4);
      const float old = scale;
      scale = c.second_step;
      loop.Step(Timed(gpu(old) * scale * scale / (old * old), 20.0f, scale, 0.25f));
      loop.Step(Timed(gpu(scale), 20.0f, scale, 0.25f), 7);
      EXPECT_EQ(loop.price.pixel_ms, 0.0f) << c.what << ": not yet, the timer restarted";
    }
    loop.price.per_ms *= c.price_jump;
    loop.Step(Timed(gpu(scale), 20.0f, scale, 0.25f), 9);
    if (c.pixel_ms >= 0.0f) {
      EXPECT_NEAR(loop.price.pixel_ms, c.pixel_ms, 1e-3f) << c.what;
    } else {
      // Slope between 0.75 and 0.5 of the same closed loop is 10 as well.
      EXPECT_NEAR(loop.price.pixel_ms, 10.0f, 1e-3f) << c.what;
      EXPECT_EQ(loop.memory.step_scale, 0.75f) << c.what;
    }
  }
  // Blending: a later measurement moves the cost by 0.3 of the gap.
  Loop blend(2.0f);
  blend.price.pixel_ms = 20.0f;
  blend.tuning.follow_s = 1.0e9f;
  blend.Step(Timed(gpu(0.75f), 20.0f, 0.75f, 0.25f), 2);
  blend.Step(Timed(gpu(0.75f) * 0.625f * 0.625f / 0.5625f, 20.0f, 0.625f, 0.25f));
  blend.Step(Timed(gpu(0.625f), 20.0f, 0.625f, 0.25f), 9);
  EXPECT_NEAR(blend.price.pixel_ms, 20.0f + 0.3f * (10.0f - 20.0f), 1e-3f);
}

TEST(GpuPrice, DisabledResolutionMeasuresNothingAndCountsAsFloorAndFull) {
  Loop loop(10.0f);
  loop.memory.last_scale = 0.6f;
  loop.Step(Timed(11.0f, 14.5f, 0.9f, 0.5f, false));
  EXPECT_EQ(loop.memory.last_scale, 0.6f) << "frozen";
  EXPECT_EQ(loop.memory.probe_left_s, -1.0f);
  EXPECT_EQ(loop.price.state, kFall);
  loop.Step(Timed(16.0f, 14.5f, 0.9f, 0.5f, false));
  EXPECT_EQ(loop.price.state, kRise);
  loop.Step(Timed(12.5f, 14.5f, 0.9f, 0.5f, false));
  EXPECT_EQ(loop.price.state, kHold);
}

TEST(GpuPrice, DescribesItselfInOneLine) {
  Price price;
  price.per_ms = 11.2f;
  price.state = kFollow;
  price.resolution_per_ms = 11.2f;
  price.scale = 0.75f;
  price.gpu_ms = 9.625f;
  price.target_ms = 14.5f;
  price.pixel_ms = 10.0f;
  EXPECT_EQ(DescribePrice(price),
            "gpu price: 11.20 /ms (follow), resolution 11.20 /ms at scale 0.750, gpu 9.62 of 14.50 ms (10.00 per pixel)");
}

}  // namespace
}  // namespace kemlin::gpu_price
