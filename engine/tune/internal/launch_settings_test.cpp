#include "engine/tune/api/launch_settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace kemlin::settings {
namespace {

TEST(LaunchSettings, ParsesFlagsAndClampedRoundedNumbers) {
  Setting flag("test.settings.flag", "", "", Kind::Flag, {}, 0);
  Setting number("test.settings.number", "", "", Kind::Number, {0, 100, 1}, 5);
  Setting unbounded("test.settings.unbounded", "", "", Kind::Number, {}, 0);
  Setting fractional("test.settings.fractional", "", "", Kind::Number, {0.5, 10.5, 1}, 5);
  struct Case {
    Setting* setting;
    const char* text;
    const char* error;
    std::int64_t value;
  };
  const Case cases[] = {
      {&flag, "true", "", 1},   {&flag, "0", "", 0},       {&flag, "1", "", 1},
      {&flag, "maybe", "expected true or false", 1},       {&number, "2.5", "", 2},
      {&number, "3.5", "", 4},  {&number, "1e3", "", 100}, {&number, "-7", "", 0},
      {&number, "7x", "expected a number, got 7x", 0},     {&number, "inf", "expected a number, got inf", 0},
      {&unbounded, "-7", "", -7}, {&fractional, "0", "", 1}, {&fractional, "11", "", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting->key + "=" + c.text);
    EXPECT_EQ(ParseSettingValue(*c.setting, c.text), c.error);
    EXPECT_EQ(c.setting->value, c.value);
  }
}

TEST(LaunchSettings, ListKeepsCreationOrderWhenOneLeaves) {
  const std::size_t before = All().size();
  Setting a("test.order.a", "", "", Kind::Flag, {}, 0);
  auto b = std::make_unique<Setting>("test.order.b", "", "", Kind::Flag, Setting::Range{}, 0);
  Setting c("test.order.c", "", "", Kind::Flag, {}, 0);
  b.reset();
  ASSERT_EQ(All().size(), before + 2);
  EXPECT_EQ(All()[before], &a);
  EXPECT_EQ(All()[before + 1], &c);
  EXPECT_EQ(Find("test.order.c"), &c);
  EXPECT_EQ(Find("test.order.b"), nullptr);
  EXPECT_EQ(Find("test.order"), nullptr);
}

}  // namespace
}  // namespace kemlin::settings
