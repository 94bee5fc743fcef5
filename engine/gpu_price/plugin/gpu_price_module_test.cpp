#include <gtest/gtest.h>

#include <string>

#include "engine/ecs/api/phases.h"
#include "engine/gpu_price/api/price.h"
#include "engine/log/api/log.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::gpu_price {
namespace {

using render::temporal::DynamicResolution;
using render::temporal::TemporalFrame;

void Frames(kecs::world& world, int count) {
  for (int i = 0; i < count; ++i) world.run_pipeline(ecs::FramePipeline(world), 0.125f);
}

TEST(GpuPriceModule, UntimedWithoutDynamicResolution) {
  kecs::world world;
  world.import<GpuPrice>();
  ASSERT_NE(world.get<Price>(), nullptr);
  testing::internal::CaptureStderr();
  Frames(world, 400);
  log::FlushLog();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("gpu price:"), std::string::npos);
  EXPECT_EQ(world.get<Price>()->per_ms, 0.0f);
  EXPECT_EQ(world.get<Price>()->state, kUntimed);
  EXPECT_EQ(world.get<Price>()->switch_margin, 1.0f) << "copied from the tuning every frame";
}

TEST(GpuPriceModule, FollowsDynamicResolutionAndLogsEveryThreeHundredTimedFrames) {
  kecs::world world;
  Price existing;
  existing.per_ms = 3.0f;
  existing.timed_s = 1.0f;
  world.set(existing);
  world.import<GpuPrice>();
  EXPECT_EQ(world.get<Price>()->per_ms, 3.0f) << "a price already there is kept";
  world.set(DynamicResolution{true, 14.5f, 0.5f, 0.75f, 9.625f});
  world.set(TemporalFrame{{960, 540}, {1280, 720}});
  testing::internal::CaptureStderr();
  Frames(world, 299);
  log::FlushLog();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("gpu price:"), std::string::npos);
  testing::internal::CaptureStderr();
  Frames(world, 1);
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gpu price: "), std::string::npos) << log;
  EXPECT_NE(log.find("(follow), resolution "), std::string::npos) << log;
  const Price& price = *world.get<Price>();
  EXPECT_EQ(price.render_ratio, 0.75f);
  EXPECT_EQ(price.state, kFollow);
  EXPECT_EQ(price.gpu_ms, 9.625f);
  EXPECT_GT(price.per_ms, 3.0f) << "moves toward resolution's value";
}

}  // namespace
}  // namespace kemlin::gpu_price
