#include "engine/tune/internal/paths.h"

#include <gtest/gtest.h>

#include "engine/tune/api/launch_settings.h"
#include "engine/tune/tests/test_world.h"

namespace kemlin::tune {
namespace {

using tunetest::Look;

class PathsTest : public ::testing::Test {
 protected:
  tunetest::TestWorld t;
};

TEST_F(PathsTest, ResolvesCodeAndDataComponentsAndNamesWhatIsWrong) {
  struct Case {
    const char* path;
    const char* error;  // empty: resolves to `member`
    const char* member;
  };
  const Case cases[] = {
      {"kemlin.tunetest.Look.scale", "", "scale"},
      {"data.vfx.draw.quality", "", "quality"},
      {"", ": expected <component>.<member>", ""},
      {"novalue", "novalue: expected <component>.<member>", ""},
      {"kemlin.tunetest.Look.", "kemlin.tunetest.Look.: no member ", ""},
      {".scale", ".scale: no tunable component ", ""},
      {"kemlin.tunetest.Plain.x", "kemlin.tunetest.Plain.x: no tunable component kemlin.tunetest.Plain", ""},
      {"kemlin.tunetest.Look.Scale", "kemlin.tunetest.Look.Scale: no member Scale", ""},
      {"kemlin.nothing.scale", "kemlin.nothing.scale: no tunable component kemlin.nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const kecs::result<TunableTarget> target = ParseTunablePath(t.world, c.path);
    if (*c.error != '\0') {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error(), c.error);
      continue;
    }
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target.value().member_name, c.member);
    EXPECT_NE(target.value().member, 0u);
  }
  EXPECT_EQ(ParseTunablePath(t.world, "data.vfx.draw.quality").value().component, t.data_component);
  EXPECT_EQ(ComponentSymbol(t.world, t.look), "kemlin.tunetest.Look");
  EXPECT_EQ(ComponentSymbol(t.world, t.data_component), tunetest::kDataComponent);
}

TEST_F(PathsTest, WritesCheckedClampedAndRoundedValues) {
  struct Case {
    const char* member;
    const char* text;
    double min, max;
    const char* error;
    const char* normalised;
  };
  const Case cases[] = {
      {"steps", "1.0e3", 0, 0, "", "1000"},
      {"steps", "2.5", 0, 0, "", "3"},
      {"steps", "-2.5", 0, 0, "", "-3"},
      {"steps", "12", 0, 10, "", "10"},
      {"steps", "-3", 0, 10, "", "0"},
      {"steps", "12", 5, 5, "", "12"},
      // Rounding after the clamp stays inside a fractional range.
      {"steps", "11", 0.5, 10.5, "", "10"},
      {"steps", "-3", -0.5, 10, "", "0"},
      {"steps", "10.5", 0, 10.5, "", "10"},
      {"small", "9", 0.2, 0.8, "", "1"},
      {"scale", "0.1", 0, 0, "", "0.1"},
      {"fine", "0.25", 0, 1, "", "0.25"},
      {"invert", "1", 0, 0, "", "true"},
      {"invert", "false", 0, 0, "", "false"},
      {"small", "300", 0, 0, "300 is out of range for small", ""},
      {"invert", "TRUE", 0, 0, "expected true or false", ""},
      {"invert", "yes", 0, 0, "expected true or false", ""},
      {"label", "x", 0, 0, "label is not a number or bool", ""},
      {"nosuch", "1", 0, 0, "no member nosuch", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + "=" + c.text);
    Look value;
    const Look before = value;
    const WriteResult r = WriteMemberValue(t.world, t.look, &value, c.member, c.text, c.min, c.max);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.normalised, c.normalised);
    if (*c.error == '\0') {
      EXPECT_EQ(FormatMember(t.world, t.look, &value, c.member), c.normalised);
    } else {
      EXPECT_EQ(value.steps, before.steps);
      EXPECT_EQ(value.small, before.small);
      EXPECT_EQ(value.invert, before.invert);
    }
  }
  for (const char* text : {"inf", "nan", "1e999", " 1", "+1", "0x10", ""}) {
    Look value;
    EXPECT_EQ(WriteMemberValue(t.world, t.look, &value, "steps", text, 0, 0).error,
              std::string("expected a number, got ") + text);
  }
  Look value;
  ASSERT_EQ(WriteMemberValue(t.world, t.look, &value, "steps", "2.5", 0, 0).error, "");
  EXPECT_EQ(value.steps, 3);
}

TEST_F(PathsTest, RangeAndLaunchSwitchMessage) {
  const TunableTarget target = ParseTunablePath(t.world, "kemlin.tunetest.Look.steps").value();
  EXPECT_FALSE(TunableRange(t.world, target.member));
  EXPECT_FALSE(TunableRange(t.world, 0));
  t.world.entity(target.member).set(Range{1, 9, 1});
  ASSERT_TRUE(TunableRange(t.world, target.member));
  EXPECT_EQ(TunableRange(t.world, target.member)->max, 9);

  const settings::Setting with_env("test.paths.flag", "KEMLIN_TEST_FLAG", "", settings::Kind::Flag, {}, 0);
  const settings::Setting without_env("test.paths.count", "", "", settings::Kind::Number, {}, 0);
  EXPECT_EQ(LaunchSwitchMessage(with_env),
            "test.paths.flag is a launch switch: pass --set=test.paths.flag=<value> or KEMLIN_TEST_FLAG at start");
  EXPECT_EQ(LaunchSwitchMessage(without_env),
            "test.paths.count is a launch switch: pass --set=test.paths.count=<value> at start");
}

}  // namespace
}  // namespace kemlin::tune
