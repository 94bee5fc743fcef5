#include "engine/quality/internal/auto_quality.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "engine/text/api/text_file.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::quality {
namespace {

using render::graph::PassToggles;
using render::temporal::DynamicResolution;

constexpr float kDt = 0.25f;  // exact in binary, so seconds add up exactly

ShedInput Input(float gpu_ms, float target_ms, bool at_floor, bool at_full) {
  return ShedInput{kDt, gpu_ms > 0.0f, gpu_ms, target_ms, at_floor, at_full};
}

// Runs ShedStep for `seconds`; returns the times (s) at which the level changed.
std::vector<float> Simulate(AutoQuality& state, float seconds, const std::function<ShedInput(const AutoQuality&)>& input,
                       float& clock) {
  std::vector<float> changes;
  for (float end = clock + seconds; clock < end;) {
    const std::uint8_t before = state.level;
    state = ShedStep(state, input(state));
    clock += kDt;
    if (state.level != before) changes.push_back(clock);
  }
  return changes;
}

TEST(AutoQuality, ShedsOneStepPerSecondOverBudgetAtTheFloorAfterTheWarmUp) {
  kecs::world world;
  world.import<ecs::Phases>();
  world.set(DynamicResolution{true, 14.5f, 0.5f, 0.5f, 16.5f});
  world.set(PassToggles{});
  auto learning = std::make_shared<Learning>();
  InstallAutoQuality(world, learning);
  ASSERT_NE(world.get<AutoQuality>(), nullptr);
  testing::internal::CaptureStderr();
  std::vector<std::pair<float, std::uint8_t>> steps;
  for (int frame = 1; frame <= 120; ++frame) {
    const std::uint8_t before = world.get<AutoQuality>()->level;
    world.run_pipeline(ecs::FramePipeline(world), kDt);
    if (world.get<AutoQuality>()->level != before) steps.emplace_back(frame * kDt, world.get<AutoQuality>()->level);
    if (frame == 44) {
      EXPECT_FALSE(world.get<PassToggles>()->bloom);
      EXPECT_TRUE(world.get<PassToggles>()->reflections);
    }
  }
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  const std::vector<std::pair<float, std::uint8_t>> expected = {{11.0f, 1}, {13.0f, 2}, {15.0f, 3}, {17.0f, 4}};
  EXPECT_EQ(steps, expected);
  const PassToggles& toggles = *world.get<PassToggles>();
  EXPECT_FALSE(toggles.bloom || toggles.reflections || toggles.clouds || toggles.shadows);
  EXPECT_TRUE(toggles.sky && toggles.vfx);
  EXPECT_EQ(world.get<AutoQuality>()->owned, 0xF);
  EXPECT_NE(log.find("auto quality: bloom shed (gpu 16.5 ms for 14.5, render scale 0.50)"), std::string::npos) << log;
  EXPECT_NE(log.find("auto quality: shadows shed"), std::string::npos) << log;
  EXPECT_FALSE(learning->decided) << "no tier, no path: nothing learned";
}

TEST(AutoQuality, ClosedLoopStopsSheddingOnceTheFeaturesPaidForTheOverrun) {
  // gpu = 4 + 10 * 0.5^2 + what is still on; target 14.5, floor 0.5.
  AutoQuality state;
  float clock = 0.0f;
  const auto gpu = [](const AutoQuality& s) {
    float ms = 4.0f + 10.0f * 0.25f;
    for (std::uint8_t level = s.level + 1; level <= kShedSteps; ++level) ms += ShedPrice(level);
    return Input(ms + 2.0f, 14.5f, true, false);  // 8.5 + 6.0 = 14.5 at level 0
  };
  // 2 ms over at level 0 (16.5): bloom and reflections leave 0.4 ms over, clouds ends it.
  const std::vector<float> changes = Simulate(state, 60.0f, [&](const AutoQuality& s) {
    ShedInput in = gpu(s);
    in.gpu_ms += 2.0f;
    in.valid = true;
    return in;
  }, clock);
  EXPECT_EQ(changes, (std::vector<float>{11.0f, 13.0f, 15.0f}));
  EXPECT_EQ(state.level, 3);
}

TEST(AutoQuality, RestoresOnlyWithRoomForThePriceAtFullScale) {
  const struct {
    float gpu_ms;
    bool at_full;
    bool restored;
  } cases[] = {{13.0f, true, true}, {13.4f, true, false}, {13.0f, false, false}};
  for (const auto& c : cases) {
    AutoQuality state;
    state.level = 1;
    float clock = 0.0f;
    Simulate(state, 10.0f, [](const AutoQuality&) { return Input(13.0f, 16.0f, false, true); }, clock);  // warm-up
    const std::vector<float> changes =
        Simulate(state, 12.0f, [&](const AutoQuality&) { return Input(c.gpu_ms, 16.0f, false, c.at_full); }, clock);
    EXPECT_EQ(!changes.empty(), c.restored) << c.gpu_ms << " " << c.at_full;
    if (c.restored) {
      EXPECT_EQ(changes, std::vector<float>{20.0f}) << "after restore_after_s = 10 s of room";
    }
  }
}

TEST(AutoQuality, AShedSoonAfterARestoreDoublesTheRestoreDelay) {
  AutoQuality state;
  state.level = 1;
  float clock = 0.0f;
  std::vector<float> changes =
      Simulate(state, 20.0f, [](const AutoQuality&) { return Input(13.0f, 16.0f, false, true); }, clock);
  ASSERT_EQ(changes, std::vector<float>{20.0f}) << "bloom back after the warm-up and 10 s of room";
  Simulate(state, 4.0f, [](const AutoQuality&) { return Input(15.0f, 16.0f, false, true); }, clock);
  changes = Simulate(state, 1.0f, [](const AutoQuality&) { return Input(18.0f, 16.0f, true, false); }, clock);
  EXPECT_EQ(changes, std::vector<float>{25.0f});
  EXPECT_EQ(state.restore_after_s, 20.0f);
  EXPECT_EQ(state.since_restore_s, 30.0f);
  // Restores now need 20 s of room; a later shed well after the restore does not double.
  changes = Simulate(state, 22.0f, [](const AutoQuality&) { return Input(13.0f, 16.0f, false, true); }, clock);
  EXPECT_EQ(changes, std::vector<float>{46.0f});
  Simulate(state, 40.0f, [](const AutoQuality&) { return Input(15.0f, 16.0f, false, true); }, clock);
  Simulate(state, 1.0f, [](const AutoQuality&) { return Input(18.0f, 16.0f, true, false); }, clock);
  EXPECT_EQ(state.level, 1);
  EXPECT_EQ(state.restore_after_s, 20.0f);
}

TEST(AutoQuality, RoomMustLastUninterruptedAndOverBudgetAboveTheFloorShedsNothing) {
  AutoQuality state;
  state.level = 1;
  float clock = 0.0f;
  Simulate(state, 10.0f, [](const AutoQuality&) { return Input(13.0f, 16.0f, false, true); }, clock);
  int frame = 0;
  // Every 20th frame has no room: under_s never reaches 10 s.
  const std::vector<float> changes = Simulate(state, 60.0f, [&](const AutoQuality&) {
    return Input(++frame % 20 == 0 ? 15.0f : 13.0f, 16.0f, false, true);
  }, clock);
  EXPECT_TRUE(changes.empty());
  AutoQuality above;
  clock = 0.0f;
  EXPECT_TRUE(Simulate(above, 30.0f, [](const AutoQuality&) { return Input(20.0f, 16.0f, false, false); }, clock).empty());
  AutoQuality unmeasured;
  clock = 0.0f;
  EXPECT_TRUE(Simulate(unmeasured, 30.0f, [](const AutoQuality&) { return Input(0.0f, 16.0f, true, false); }, clock).empty());
  EXPECT_EQ(unmeasured.warmup_s, 0.0f) << "frames without a GPU time are not counted";
}

TEST(AutoQuality, FloorAndFullScaleFromDynamicResolution) {
  const struct {
    DynamicResolution resolution;
    bool valid, at_floor, at_full;
  } cases[] = {
      {{true, 14.5f, 0.5f, 0.5f, 9.0f}, true, true, false},
      {{true, 14.5f, 0.5f, 0.50009f, 9.0f}, true, true, false},   // within 0.0001 of the floor
      {{true, 14.5f, 0.5f, 0.5625f, 0.0f}, false, false, false},
      {{true, 14.5f, 1.2f, 1.0f, 9.0f}, true, true, true},        // a floor above 1 counts as 1.0001
      {{true, 14.5f, -1.0f, 0.0f, 9.0f}, true, true, false},      // one below 0 as 0.0001
      {{false, 14.5f, 0.5f, 0.75f, 9.0f}, true, true, true},      // off: both
  };
  for (const auto& c : cases) {
    const ShedInput in = MakeShedInput(c.resolution, 0.5f);
    EXPECT_EQ(in.valid, c.valid) << c.resolution.scale;
    EXPECT_EQ(in.at_floor, c.at_floor) << c.resolution.scale << " " << c.resolution.min_scale;
    EXPECT_EQ(in.at_full, c.at_full) << c.resolution.scale;
    EXPECT_EQ(in.dt, 0.5f);
    EXPECT_EQ(in.target_ms, 14.5f);
  }
}

TEST(AutoQuality, TogglesAreOwnedOnlyWhenAutoQualitySwitchedThemOff) {
  AutoQuality state;
  state.level = 1;
  PassToggles toggles;
  toggles.bloom = false;  // another writer
  EXPECT_FALSE(ApplyShedToggles(state, toggles));
  EXPECT_EQ(state.owned, 0);
  state.level = 0;
  ApplyShedToggles(state, toggles);
  EXPECT_FALSE(toggles.bloom) << "never switched on by auto quality";

  state.level = 3;
  toggles = PassToggles{};
  EXPECT_TRUE(ApplyShedToggles(state, toggles));
  EXPECT_EQ(state.owned, 0x7);
  state.enabled = false;
  state = ShedStep(state, Input(20.0f, 16.0f, true, false));
  EXPECT_EQ(state.level, 0);
  EXPECT_EQ(state.owned, 0x7) << "kept until the toggles are handed back";
  ApplyShedToggles(state, toggles);
  EXPECT_TRUE(toggles.bloom && toggles.reflections && toggles.clouds && toggles.shadows);
  EXPECT_EQ(state.owned, 0);
  EXPECT_EQ(ShedName(state.level), "nothing");
}

TEST(AutoQuality, DisablingAtLevelThreeLogsNothingShed) {
  kecs::world world;
  world.import<ecs::Phases>();
  world.set(DynamicResolution{true, 16.0f, 0.5f, 0.5f, 20.0f});
  world.set(PassToggles{});
  AutoQuality start;
  start.level = 3;
  world.set(start);
  InstallAutoQuality(world, std::make_shared<Learning>());
  world.run_pipeline(ecs::FramePipeline(world), kDt);
  EXPECT_FALSE(world.get<PassToggles>()->clouds) << "an existing state is kept";
  world.get_mut<AutoQuality>()->enabled = false;
  testing::internal::CaptureStderr();
  world.run_pipeline(ecs::FramePipeline(world), kDt);
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("auto quality: nothing shed (gpu 20.0 ms for 16.0, render scale 0.50)"), std::string::npos) << log;
  const PassToggles& toggles = *world.get<PassToggles>();
  EXPECT_TRUE(toggles.bloom && toggles.reflections && toggles.clouds);
}

TEST(AutoQuality, TheSystemLogsAndSavesTheLearnedTier) {
  testkit::TempFolder temp("kemlin-learn-world-");
  kecs::world world;
  world.import<ecs::Phases>();
  world.set(DynamicResolution{true, 16.0f, 0.5f, 1.0f, 8.0f});  // comfortable at full scale
  world.set(ActiveTier{kHigh});
  auto learning = std::make_shared<Learning>();
  learning->path = (temp.path() / "quality.txt").string();
  learning->gpu = "Some GPU";
  learning->features_tier = kUltra;
  InstallAutoQuality(world, learning);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 300; ++frame) world.run_pipeline(ecs::FramePipeline(world), kDt);
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("quality: next start at ultra (this run high; shed 0% of 60 s)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("quality: next start", log.find("quality: next start") + 1), std::string::npos) << "once";
  EXPECT_TRUE(learning->decided);
  EXPECT_EQ(testkit::ReadFileBytes(temp.path() / "quality.txt"), "gpu=Some GPU\ntier=ultra\n");
}

TEST(AutoQuality, LearningDecidesTheNextStartAfterAMeasuredMinute) {
  testkit::TempFolder temp("kemlin-learn-");
  const struct {
    Tier active;
    Tier features;
    float shed_s;
    float comfortable_s;
    Tier next;
    const char* line;
  } cases[] = {
      {kHigh, kUltra, 0.0f, 55.0f, kUltra, "quality: next start at ultra (this run high; shed 0% of 60 s)"},
      {kHigh, kUltra, 0.0f, 54.0f, kHigh, "quality: next start at high (this run high; shed 0% of 60 s)"},
      {kLow, kUltra, 40.0f, 0.0f, kLow, "quality: next start at low (this run low; shed 67% of 60 s)"},
      {kMedium, kUltra, 31.0f, 0.0f, kLow, "quality: next start at low (this run medium; shed 52% of 60 s)"},
      {kHigh, kHigh, 0.0f, 60.0f, kHigh, "quality: next start at high (this run high; shed 0% of 60 s)"},
  };
  for (const auto& c : cases) {
    Learning learning;
    learning.path = (temp.path() / "KemlinData" / "quality.txt").string();
    learning.gpu = "Test GPU";
    learning.features_tier = c.features;
    std::optional<std::string> line;
    float life = 0.0f;
    for (int frame = 0; !learning.decided && frame < 1000; ++frame) {
      life += kDt;
      const float counted = life - 10.0f;  // seconds counted after this frame
      const bool shed = counted > 0.0f && counted <= c.shed_s;
      const bool comfortable = counted > 0.0f && counted <= c.comfortable_s;
      line = LearnStep(learning, c.active, Input(comfortable ? 8.0f : 12.0f, 16.0f, false, true), shed ? 1 : 0);
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(learning.elapsed_s, 70.0f);
    EXPECT_EQ(testkit::ReadFileBytes(learning.path), "gpu=Test GPU\ntier=" + std::string(TierName(c.next)) + "\n");
    EXPECT_FALSE(LearnStep(learning, c.active, Input(8.0f, 16.0f, false, true), 0).has_value()) << "once per run";
  }
  Learning unsaveable;
  unsaveable.path = (temp.path() / "file" / "quality.txt").string();
  ASSERT_EQ(text::WriteTextFileReplacing((temp.path() / "file").string(), "not a folder"), "");
  unsaveable.gpu = "Test GPU";
  std::optional<std::string> line;
  for (int frame = 0; frame < 280; ++frame) line = LearnStep(unsaveable, kMedium, Input(12.0f, 16.0f, false, true), 0);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "quality: next start at medium (this run medium; shed 0% of 60 s) - could not save");
  Learning off;  // no path: memory off
  for (int frame = 0; frame < 300; ++frame) EXPECT_FALSE(LearnStep(off, kMedium, Input(12.0f, 16.0f, false, true), 0));
  EXPECT_EQ(off.elapsed_s, 0.0f);
}

}  // namespace
}  // namespace kemlin::quality
