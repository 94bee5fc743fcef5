#include "engine/tune/internal/registry.h"

#include <gtest/gtest.h>

#include "engine/datareload/tests/captured_log.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/launch_settings.h"
#include "engine/tune/tests/test_world.h"

namespace kemlin::tune {
namespace {

using datareload::test::CapturedLog;
using tunetest::Look;
constexpr const char* kScale = "kemlin.tunetest.Look.scale";
constexpr const char* kSteps = "kemlin.tunetest.Look.steps";
constexpr const char* kFine = "kemlin.tunetest.Look.fine";
constexpr const char* kVolume = "kemlin.tunetest.Audio.volume";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Init(log::Options{}); }

  const Look& look() const { return *t.world.get<Look>(); }

  const TunableInfo* Row(const std::vector<TunableInfo>& rows, const std::string& path) {
    for (const TunableInfo& row : rows) {
      if (row.path == path) return &row;
    }
    return nullptr;
  }

  tunetest::TestWorld t;
  RegistryImpl registry{t.world};
};

TEST_F(RegistryTest, StrongerSourceIsNotOverwrittenUntilReset) {
  ASSERT_EQ(registry.Set(kSteps, "7", ValueSource::Panel), "");
  registry.Flush();
  EXPECT_EQ(registry.Set(kSteps, "8", ValueSource::CommandLine),
            std::string(kSteps) + " was set by panel; reset it first");
  ASSERT_EQ(registry.Reset(kSteps), "");
  registry.Flush();
  EXPECT_EQ(look().steps, 4);
  EXPECT_EQ(registry.Set(kSteps, "8", ValueSource::CommandLine), "");

  ASSERT_EQ(registry.Set(kFine, "0.75", ValueSource::Live), "");
  registry.Flush();
  ASSERT_EQ(registry.Set(kFine, "0.25", ValueSource::CommandLine), "");
  registry.Flush();
  EXPECT_EQ(registry.Set(kFine, "0.5", ValueSource::Live), std::string(kFine) + " was set by command line; reset it first");
  EXPECT_EQ(look().fine, 0.25);
  EXPECT_EQ(look().steps, 8);
}

TEST_F(RegistryTest, EverySpellingOfAPathSharesItsSource) {
  for (const char* spelling : {"kemlin::tunetest::Look.steps", "kemlin.tunetest::Look.steps"}) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(registry.Set(spelling, "7", ValueSource::Panel), "");
    registry.Flush();
    EXPECT_EQ(registry.TakeApplied().at(0).path, spelling) << "the recorder gets the path as it was given";
    EXPECT_EQ(registry.Set(kSteps, "8", ValueSource::Live), std::string(kSteps) + " was set by panel; reset it first");
    const std::vector<TunableInfo> rows = registry.ListTunables();
    ASSERT_NE(Row(rows, kSteps), nullptr);
    EXPECT_EQ(Row(rows, kSteps)->source, static_cast<std::uint8_t>(ValueSource::Panel));
    ASSERT_EQ(registry.Reset(kSteps), "");
    registry.Flush();
    EXPECT_EQ(look().steps, 4);
  }
}

TEST_F(RegistryTest, SetsBeforeOneFlushAreAllAcceptedAndTheLastWins) {
  ASSERT_EQ(registry.Set(kSteps, "5", ValueSource::Panel), "");
  ASSERT_EQ(registry.Set(kSteps, "6", ValueSource::Live), "");
  registry.Flush();
  EXPECT_EQ(look().steps, 6);
  EXPECT_EQ(registry.states().at(kSteps).source, ValueSource::Live);
  EXPECT_EQ(registry.states().at(kSteps).initial, "4");
}

TEST_F(RegistryTest, OneWritePerComponentAndAppliedChangesInCallOrder) {
  int sets = 0;
  t.world.observer<Look>("CountLookSets").event(kecs::OnSet).each([&sets](kecs::entity, Look&) { ++sets; });
  ASSERT_EQ(registry.Set(kScale, "2", ValueSource::CommandLine), "");
  ASSERT_EQ(registry.Set(kSteps, "9", ValueSource::CommandLine), "");
  ASSERT_EQ(registry.Set("kemlin.tunetest.Look.invert", "true", ValueSource::CommandLine), "");
  ASSERT_EQ(registry.Set(kVolume, "0.5", ValueSource::Panel), "");
  EXPECT_EQ(look().steps, 4) << "Set must not touch the component";
  registry.Flush();
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(look().scale, 2.0f);
  EXPECT_EQ(look().steps, 9);
  EXPECT_TRUE(look().invert);
  EXPECT_EQ(look().label, "look") << "members not named keep their values";

  const std::vector<AppliedChange> applied = registry.TakeApplied();
  ASSERT_EQ(applied.size(), 4u);
  const char* paths[] = {kScale, kSteps, "kemlin.tunetest.Look.invert", kVolume};
  for (std::size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i].path, paths[i]);
  EXPECT_EQ(applied[2].value, "true");
  EXPECT_TRUE(applied[0].recordable);
  EXPECT_FALSE(applied[3].recordable) << "Local components are not recorded";
  EXPECT_TRUE(registry.TakeApplied().empty()) << "the list was moved out";
}

TEST_F(RegistryTest, FlushWithNothingPendingKeepsTheAppliedList) {
  ASSERT_EQ(registry.Set(kSteps, "5", ValueSource::CommandLine), "");
  registry.Flush();
  registry.Flush();
  EXPECT_EQ(registry.TakeApplied().size(), 1u);
}

TEST_F(RegistryTest, ResetRestoresTheValueBeforeTheFirstChange) {
  EXPECT_EQ(registry.Reset(kSteps), "");
  registry.Flush();
  EXPECT_TRUE(registry.TakeApplied().empty()) << "a path never changed queues nothing";

  ASSERT_EQ(registry.Set(kSteps, "5", ValueSource::Panel), "");
  registry.Flush();
  ASSERT_EQ(registry.Set(kSteps, "6", ValueSource::Panel), "");
  registry.Flush();
  ASSERT_EQ(registry.Reset(kSteps), "");
  registry.Flush();
  EXPECT_EQ(look().steps, 4);
  EXPECT_EQ(registry.states().at(kSteps).source, ValueSource::Default);
}

TEST_F(RegistryTest, ComponentWithoutValueIsCreatedAndAFailedChangeSparesTheOthers) {
  constexpr const char* kSides = "kemlin.tunetest.Shape.sides";
  ASSERT_EQ(registry.Set(kSides, "6", ValueSource::CommandLine), "");
  registry.Flush();
  ASSERT_NE(t.world.get<tunetest::Shape>(), nullptr);
  EXPECT_EQ(t.world.get<tunetest::Shape>()->sides, 6);
  EXPECT_EQ(registry.states().at(kSides).initial, "") << "no value to capture";

  // A reset to an initial text that is empty fails at the flush; the other change lands.
  ASSERT_EQ(registry.Reset(kSides), "");
  ASSERT_EQ(registry.Set(kSteps, "7", ValueSource::CommandLine), "");
  ::testing::internal::CaptureStderr();
  registry.Flush();
  const std::string logged = CapturedLog();
  EXPECT_NE(logged.find(std::string("tune: ") + kSides + ": expected a number, got "), std::string::npos) << logged;
  EXPECT_EQ(look().steps, 7);
  EXPECT_EQ(t.world.get<tunetest::Shape>()->sides, 6);
  EXPECT_EQ(registry.states().at(kSides).source, ValueSource::CommandLine);
}

TEST_F(RegistryTest, RefusalsLeaveNothingQueued) {
  const settings::Setting launch("test.registry.enabled", "", "", settings::Kind::Flag, {}, 1);
  struct Case {
    const char* path;
    const char* value;
    std::string error;
  };
  const Case cases[] = {
      {"test.registry.enabled", "0", "test.registry.enabled is a launch switch: pass --set=test.registry.enabled=<value> at start"},
      {"a.b", "1", "a.b: no tunable component a"},
      {kSteps, "x", std::string(kSteps) + ": expected a number, got x"},
      {"kemlin.tunetest.Look.small", "300", "kemlin.tunetest.Look.small: 300 is out of range for small"},
  };
  for (const Case& c : cases) EXPECT_EQ(registry.Set(c.path, c.value, ValueSource::CommandLine), c.error);
  EXPECT_EQ(registry.Reset("test.registry.enabled"), cases[0].error);
  registry.Flush();
  EXPECT_TRUE(registry.TakeApplied().empty());
  EXPECT_EQ(launch.value, 1);
}

TEST_F(RegistryTest, ClampsToTheMemberRangeAndLogsTheSource) {
  DescribeTunable(t.world.entity(t.look), "steps", {0, 10, 1}, "how many steps");
  ASSERT_EQ(registry.Set(kSteps, "25", ValueSource::CommandLine), "");
  ASSERT_EQ(registry.Set(kScale, "3", ValueSource::Panel), "");
  ::testing::internal::CaptureStderr();
  registry.Flush();
  const std::string logged = CapturedLog();
  EXPECT_EQ(look().steps, 10);
  EXPECT_NE(logged.find(std::string("tune: ") + kSteps + " = 10 (command line)"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("(panel)"), std::string::npos) << "panel changes are logged at debug level";
}

TEST_F(RegistryTest, ListsMembersAndLaunchSettingsSortedByPath) {
  const settings::Setting flag("test.listing.enabled", "KEMLIN_TEST_LISTING", "turns it on", settings::Kind::Flag,
                               {}, 1);
  const settings::Setting number("test.listing.count", "", "how many", settings::Kind::Number, {1, 60, 1}, 30);
  DescribeTunable(t.world.entity(t.look), "steps", {0, 10, 1}, "how many steps");
  DescribeTunable(t.world.entity(t.look), "scale", {2, 2, 0}, nullptr);
  ASSERT_EQ(registry.Set(kSteps, "6", ValueSource::CommandLine), "");
  registry.Flush();

  const std::vector<TunableInfo> rows = registry.ListTunables();
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].path, rows[i].path);
  EXPECT_EQ(Row(rows, "kemlin.tunetest.Look.label"), nullptr) << "string members are no tunables";
  EXPECT_EQ(Row(rows, "kemlin.tunetest.Shape.bounds"), nullptr) << "struct members are left out";
  EXPECT_EQ(Row(rows, "kemlin.tunetest.Shape.pair"), nullptr) << "arrays are left out";
  EXPECT_EQ(Row(rows, "kemlin.tunetest.Plain.x"), nullptr) << "untagged components are left out";

  const TunableInfo* steps = Row(rows, kSteps);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->type, "i32");
  EXPECT_EQ(steps->value, "6");
  EXPECT_EQ(steps->default_value, "4");
  EXPECT_EQ(steps->source, 2);
  EXPECT_EQ(steps->doc, "how many steps");
  EXPECT_EQ(steps->max, 10);
  EXPECT_TRUE(steps->sim);

  const TunableInfo* scale = Row(rows, kScale);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->type, "f32");
  EXPECT_EQ(scale->default_value, scale->value);
  EXPECT_EQ(scale->source, 0);
  EXPECT_EQ(scale->min, 0);
  EXPECT_EQ(scale->max, 0) << "equal bounds set no range";

  const TunableInfo* sides = Row(rows, "kemlin.tunetest.Shape.sides");
  ASSERT_NE(sides, nullptr);
  EXPECT_EQ(sides->value, "");
  EXPECT_EQ(sides->default_value, "");

  const TunableInfo* volume = Row(rows, kVolume);
  ASSERT_NE(volume, nullptr);
  EXPECT_FALSE(volume->sim);
  ASSERT_NE(Row(rows, "data.vfx.draw.quality"), nullptr);

  const TunableInfo* enabled = Row(rows, "test.listing.enabled");
  ASSERT_NE(enabled, nullptr);
  EXPECT_TRUE(enabled->launch);
  EXPECT_EQ(enabled->type, "bool");
  EXPECT_EQ(enabled->value, "true");
  EXPECT_EQ(enabled->env, "KEMLIN_TEST_LISTING");
  EXPECT_EQ(enabled->doc, "turns it on");
  const TunableInfo* count = Row(rows, "test.listing.count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->type, "i64");
  EXPECT_EQ(count->value, "30");
  EXPECT_EQ(count->max, 60);
}

TEST_F(RegistryTest, DescribingAMissingMemberStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(DescribeTunable(t.world.entity(t.look), "speed", {0, 1, 0}, nullptr), "has no member speed");
}

}  // namespace
}  // namespace kemlin::tune
