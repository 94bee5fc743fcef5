#include "game/app/tunables/api/startup.h"

#include <gtest/gtest.h>

#include "engine/datareload/tests/captured_log.h"
#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/launch_settings.h"
#include "game/app/api/options.h"

namespace kemlin::app::tunables {
namespace {

using testkit::ScopedEnv;
using testkit::TempFolder;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
    folder_.Write("checkout/tunables.local.json", R"({"local.a.b": "1"})");
    folder_.Write("appdata/KemlinData/player.json", R"({"player.a.b": "2"})");
  }

  // Runs Prepare with the checkout variable set or not and the per-user folder present.
  LaunchSwitches Run(bool checkout, RunFlags flags, std::vector<std::string> given = {}) {
    ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY",
                        checkout ? std::optional<std::string>(folder_.File("checkout")) : std::nullopt);
    ScopedEnv data("LOCALAPPDATA", folder_.File("appdata"));
    kecs::result<LaunchSwitches> r = Prepare(flags, given, false);
    EXPECT_TRUE(r) << r.error();
    return r ? r.value() : LaunchSwitches{};
  }

  TempFolder folder_;
};

TEST_F(StartupTest, ReadsTheSavedFilesThatFitTheRun) {
  struct Case {
    const char* name;
    bool checkout;
    RunFlags flags;
    std::vector<std::string> sets;
  };
  const Case cases[] = {
      {"checkout, normal run: the local file once", true, {}, {"local.a.b=1"}},
      {"checkout, replay: nothing", true, {false, true, false}, {}},
      {"checkout, headless: the local file", true, {true, false, false}, {"local.a.b=1"}},
      {"checkout, measured: the local file", true, {false, false, true}, {"local.a.b=1"}},
      {"installed, normal run: the player file", false, {}, {"player.a.b=2"}},
      {"installed, headless: nothing", false, {true, false, false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchSwitches switches = Run(c.checkout, c.flags, {"given.a.b=3", "novalue"});
    std::vector<std::string> expected = c.sets;
    expected.push_back("given.a.b=3");
    expected.push_back("novalue");
    EXPECT_EQ(switches.switches, expected);
    EXPECT_EQ(switches.saved, c.sets.size());
  }
}

TEST_F(StartupTest, RunFlagsComeFromTheOptions) {
  struct Case {
    const char* name;
    void (*given)(Options&);
    bool headless, replay, measured;
  };
  const Case cases[] = {
      {"nothing", [](Options&) {}, false, false, false},
      {"--ticks=0 is no fixed-ticks run", [](Options& o) { o.ticks = 0; }, false, false, false},
      {"--ticks=10", [](Options& o) { o.ticks = 10; }, false, false, true},
      {"--capture=", [](Options& o) { o.capture = "shot.png"; }, false, false, true},
      {"--bench=", [](Options& o) { o.bench = "flight"; }, false, false, true},
      {"--frames=", [](Options& o) { o.frames_dir = "out"; }, false, false, true},
      {"--headless", [](Options& o) { o.headless = true; }, true, false, false},
      {"--replay=", [](Options& o) { o.replay = "run.rec"; }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    c.given(options);
    const RunFlags flags = RunFlagsOf(options);
    EXPECT_EQ(flags.headless, c.headless);
    EXPECT_EQ(flags.replay, c.replay);
    EXPECT_EQ(flags.measured, c.measured);
  }
}

TEST_F(StartupTest, LaunchSettingsAreConsumedBeforeModulesStart) {
  settings::Setting enabled("test.update.enabled", "", "", settings::Kind::Flag, {}, 1);
  settings::Setting seconds("test.update.seconds", "", "", settings::Kind::Number, {60, 3600, 1}, 600);
  folder_.Write("checkout/tunables.local.json",
                R"({"local.a.b": "1", "test.update.enabled": "maybe", "test.update.seconds": "5"})");

  ::testing::internal::CaptureStderr();
  const LaunchSwitches switches = Run(true, {}, {"test.update.enabled=0", "given.a.b=3"});
  const std::string logged = datareload::test::CapturedLog();
  EXPECT_EQ(switches.switches, (std::vector<std::string>{"local.a.b=1", "given.a.b=3"}));
  EXPECT_EQ(switches.saved, 1u);
  EXPECT_EQ(enabled.value, 0);
  EXPECT_EQ(enabled.source, settings::Source::Launch);
  EXPECT_EQ(seconds.value, 60) << "clamped to the setting's range";
  EXPECT_EQ(logged.find("maybe"), std::string::npos);
  const std::string warning = "tune: a saved launch switch was refused; skipped";
  ASSERT_NE(logged.find(warning), std::string::npos) << logged;
  EXPECT_EQ(logged.find(warning, logged.find(warning) + 1), std::string::npos) << "warned once";

  ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", std::nullopt);
  ScopedEnv data("LOCALAPPDATA", std::nullopt);
  const kecs::result<LaunchSwitches> refused =
      Prepare({}, {"test.update.enabled=maybe", "test.update.seconds=x", "given.a.b=3"}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "--set test.update.enabled: expected true or false");
}

}  // namespace
}  // namespace kemlin::app::tunables
