#include "game/app/tunables/internal/module.h"

#include <gtest/gtest.h>

#include "engine/log/api/log.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/player_file.h"
#include "engine/tune/api/tune_module.h"
#include "engine/tune/internal/test_world.h"
#include "game/app/tunables/internal/test_env.h"

namespace kemlin::app::tunables {
namespace {

constexpr const char* kSteps = "kemlin.tunetest.Look.steps";

// The tools the module installed, as the host's tool list would hold them.
std::vector<std::pair<std::shared_ptr<SetTool>, std::int32_t>> g_installed;

class TunablesModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
    g_installed.clear();
    SetToolInstaller([](kecs::world&, std::shared_ptr<SetTool> tool, std::int32_t order) {
      g_installed.emplace_back(std::move(tool), order);
    });
  }
  void TearDown() override { SetToolInstaller(nullptr); }

  // Imports the tune module (unless the product has none) and the tunables module with a
  // launch record, and starts the installed tool.
  bool Start(const LaunchSwitches& switches, std::string& error, bool tune = true) {
    if (tune) t.world.import<tune::TuneModule>();
    t.world.set(LaunchTunables{switches});
    t.world.import<Tunables>();
    if (g_installed.size() != 1) {
      ADD_FAILURE() << "expected one tool, got " << g_installed.size();
      return false;
    }
    EXPECT_EQ(g_installed[0].second, kSetToolOrder);
    return g_installed[0].first->Start(error);
  }

  static std::string Logged() {
    log::FlushLog();
    return ::testing::internal::GetCapturedStderr();
  }

  std::int32_t steps() const { return t.world.get<tunetest::Look>()->steps; }

  tunetest::TestWorld t;
};

TEST_F(TunablesModuleTest, NothingToDoInstallsNoToolButPublishesThePlayerFile) {
  t.world.import<tune::TuneModule>();
  t.world.set(LaunchTunables{LaunchSwitches{{}, 0, false, "/data/KemlinData/player.json"}});
  t.world.import<Tunables>();
  EXPECT_TRUE(g_installed.empty());
  ASSERT_NE(t.world.get<tune::PlayerFile>(), nullptr);
  EXPECT_EQ(t.world.get<tune::PlayerFile>()->path, "/data/KemlinData/player.json");
  EXPECT_TRUE(ecs::TraitsOf(t.world, t.world.id<tune::PlayerFile>()).local);

  kecs::world bare;
  bare.import<Tunables>();
  ASSERT_NE(bare.get<tune::PlayerFile>(), nullptr) << "no launch record: an empty path";
  EXPECT_EQ(bare.get<tune::PlayerFile>()->path, "");
  EXPECT_TRUE(g_installed.empty());
}

TEST_F(TunablesModuleTest, ValuesOutsideTheRangeAreClampedAndLoggedWithTheirSource) {
  tune::DescribeTunable(t.world.entity(t.look), "steps", {0, 10, 1}, nullptr);
  std::string error;
  ::testing::internal::CaptureStderr();
  const bool started = Start({{std::string(kSteps) + "=2", std::string(kSteps) + "=25"}, 1, false, ""}, error);
  const std::string logged = Logged();
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(steps(), 10) << "the command-line value comes after the saved one";
  EXPECT_NE(logged.find(std::string("tune: ") + kSteps + " = 10 (command line)"), std::string::npos) << logged;
}

TEST_F(TunablesModuleTest, RefusedSavedValuesAreSkippedAndRefusedCommandLineValuesStop) {
  struct Case {
    const char* name;
    LaunchSwitches switches;
    bool ok;
    const char* error;
    const char* warning;  // logged for a saved entry
    std::int32_t steps;
  };
  const Case cases[] = {
      {"saved path that no longer exists",
       {{"old.Gone.x=1", std::string(kSteps) + "=6"}, 1, false, ""}, true, "", "tune: saved old.Gone.x: no tunable component old.Gone; skipped", 6},
      {"saved entry without =", {{"novalue", std::string(kSteps) + "=6"}, 1, false, ""}, true, "",
       "tune: saved novalue: expected path=value; skipped", 6},
      {"command-line entry without =", {{"novalue", std::string(kSteps) + "=6"}, 0, false, ""}, false,
       "--set novalue: expected path=value", "", 4},
      {"command-line path that names nothing", {{std::string(kSteps) + "=6", "a.b=1", std::string(kSteps) + "=7"}, 0, false, ""},
       false, "--set a.b: no tunable component a", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tunetest::TestWorld fresh;
    g_installed.clear();
    fresh.world.import<tune::TuneModule>();
    fresh.world.set(LaunchTunables{c.switches});
    fresh.world.import<Tunables>();
    ASSERT_EQ(g_installed.size(), 1u);
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(g_installed[0].first->Start(error), c.ok);
    const std::string logged = Logged();
    EXPECT_EQ(error, c.error);
    if (*c.warning != '\0') {
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    }
    EXPECT_EQ(fresh.world.get<tunetest::Look>()->steps, c.steps) << "a refusal leaves the rest unapplied";
  }
}

TEST_F(TunablesModuleTest, ListingIsPrintedSortedAndAppliesNothing) {
  std::string error;
  ::testing::internal::CaptureStdout();
  const bool started = Start({{}, 0, true, ""}, error);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(steps(), 4);
  const tune::Registry* registry = t.world.get<tune::Service>()->registry;
  EXPECT_EQ(printed, TunableListing(const_cast<tune::Registry*>(registry)->ListTunables()));
  EXPECT_NE(printed.find("kemlin.tunetest.Look.steps = 4  (i32, sim)\n"), std::string::npos) << printed;
  EXPECT_LT(printed.find("data.vfx.draw.quality"), printed.find("kemlin.tunetest.Look.fine"));
}

TEST_F(TunablesModuleTest, PlayerFileIsAppliedAtLaunchUnlessItIsNotAnObject) {
  struct Case {
    const char* text;
    std::int32_t steps;
    bool warned;
  };
  const Case cases[] = {{R"({"kemlin.tunetest.Look.steps": "9"})", 9, false}, {"[9]", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempFolder folder;
    const std::string file = folder.Write("KemlinData/player.json", c.text);
    test::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", std::nullopt);
    test::ScopedEnv data("LOCALAPPDATA", folder.path);
    ::testing::internal::CaptureStderr();
    const kecs::result<LaunchSwitches> prepared = Prepare(RunFlags{}, {}, false);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared.value().player_file, file);

    tunetest::TestWorld fresh;
    g_installed.clear();
    fresh.world.import<tune::TuneModule>();
    fresh.world.set(LaunchTunables{prepared.value()});
    fresh.world.import<Tunables>();
    std::string error;
    const bool started = g_installed.empty() || g_installed[0].first->Start(error);
    const std::string logged = Logged();
    EXPECT_TRUE(started) << error;
    EXPECT_EQ(fresh.world.get<tunetest::Look>()->steps, c.steps);
    EXPECT_EQ(fresh.world.get<tune::PlayerFile>()->path, file);
    EXPECT_EQ(logged.find(file + ": not a JSON object of path: value; ignored") != std::string::npos, c.warned)
        << logged;
  }
}

TEST_F(TunablesModuleTest, ListingLineLayout) {
  std::vector<tune::TunableInfo> rows(4);
  rows[0] = {"a.b.c", "f32", "0.5", "0.5", "how far", 0, 1e7, 0, 0, true, false, ""};
  rows[1] = {"a.b.d", "i32", "3", "3", "", 2, 2, 0, 0, false, false, ""};
  rows[2] = {"update.enabled", "bool", "true", "true", "checks for updates", 0, 0, 0, 2, false, true, "KEMLIN_UPDATE"};
  rows[3] = {"a.b.e", "f64", "-0.25", "", "", -0.000012345, 1, 0, 0, true, false, ""};
  EXPECT_EQ(TunableListing(rows),
            "a.b.c = 0.5  (f32 [0, 1e+07], sim)  how far\n"
            "a.b.d = 3  (i32)\n"
            "update.enabled = true  (bool, launch)  checks for updates\n"
            "a.b.e = -0.25  (f64 [-1.2345e-05, 1], sim)\n");
}

TEST_F(TunablesModuleTest, WithoutATuneRegistry) {
  std::string error;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Start({{}, 0, true, ""}, error, /*tune=*/false)) << error;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  tunetest::TestWorld other;
  g_installed.clear();
  other.world.set(LaunchTunables{{{std::string(kSteps) + "=6"}, 0, false, ""}});
  other.world.import<Tunables>();
  ASSERT_EQ(g_installed.size(), 1u);
  EXPECT_FALSE(g_installed[0].first->Start(error));
  EXPECT_EQ(error, "--set: this product has no tune plugin");
}

}  // namespace
}  // namespace kemlin::app::tunables
