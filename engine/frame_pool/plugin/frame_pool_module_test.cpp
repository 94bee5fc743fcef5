#include <gtest/gtest.h>

#include <string>

#include "engine/devui/api/overlay_section.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/singleton.h"
#include "engine/frame_pool/api/frame_pool.h"
#include "engine/frame_pool/internal/planning.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::frame_pool {
namespace {

TEST(FramePoolModule, RefreshesTheOverlayEveryFifteenthRun) {
  kecs::world world;
  world.import<FramePool>();
  ASSERT_NE(world.get<PoolPlan>(), nullptr);
  const kecs::entity_t section = ecs::FindComponent(world, "::kemlin::frame_pool::FramePoolOverlay");
  ASSERT_NE(section, 0u);
  EXPECT_TRUE(world.entity(section).has(ecs::FindComponent(world, "::kemlin::devui::OverlaySectionType")));
  EXPECT_STREQ(world.get<FramePoolOverlay>()->title, "Frame pool");
  EXPECT_NE(ecs::FindComponent(world, "::kemlin::render::ScreenCensus"), 0u) << "no render world: the game world";
  EXPECT_NE(world.lookup("::kemlin::frame_pool::FramePool::resolution").id(), 0u);

  std::vector<std::uint32_t> refreshed;
  std::string last;
  for (std::uint32_t run = 1; run <= 35; ++run) {
    // Change the frame time every run, so each refresh shows a new pool.
    world.get_mut<PoolSettings>()->frame_ms = 10.0f + static_cast<float>(run);
    world.run_pipeline(ecs::FramePipeline(world), 0.016f);
    const std::string text = world.get<FramePoolOverlay>()->text;
    if (text != last) refreshed.push_back(run);
    last = text;
  }
  EXPECT_EQ(refreshed, (std::vector<std::uint32_t>{1, 16, 31}));
  EXPECT_EQ(world.get<MirrorDials>()->runs, 35u);
}

TEST(FramePoolModule, DisabledKeepsThePlanAndStillWritesTheFirstOverlay) {
  kecs::world world;
  PoolSettings settings;
  settings.enabled = false;
  world.set(settings);
  world.import<FramePool>();
  EXPECT_FALSE(world.get<PoolSettings>()->enabled) << "a value already present is kept";
  world.run_pipeline(ecs::FramePipeline(world), 0.016f);
  EXPECT_EQ(world.get<PoolPlan>()->dials, 0u);
  EXPECT_EQ(world.lookup("::kemlin::frame_pool::FramePool::bloom").get<Dial>()->count, 0) << "not mirrored";
  const std::string text = world.get<FramePoolOverlay>()->text;
  EXPECT_EQ(text.find("Shadow mode (nominal costs), pool 0.0 ms (fixed 0.0), sky 0%"), 0u) << text;
  EXPECT_EQ(text.find("\nbloom"), std::string::npos) << "no dial lines before the first planning run";
}

}  // namespace
}  // namespace kemlin::frame_pool
