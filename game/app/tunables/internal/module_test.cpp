#include "game/app/tunables/internal/module.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/datareload/tests/captured_log.h"
#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/player_file.h"
#include "engine/tune/api/tune_module.h"
#include "engine/tune/tests/test_world.h"
#include "game/app/tunables/api/startup.h"

namespace kemlin::app::tunables {
namespace {

constexpr const char* kSteps = "kemlin.tunetest.Look.steps";

Launch WithSwitches(LaunchSwitches switches) {
  Launch launch;
  launch.switches = std::move(switches);
  return launch;
}

// The run tools the modules of `world` installed.
std::vector<loop::ToolEntry> Installed(const kecs::world& world) {
  const loop::Tools* tools = world.get<loop::Tools>();
  return tools != nullptr ? tools->entries : std::vector<loop::ToolEntry>{};
}

// Imports the tune module (unless the product has none) and the tunables module with a
// launch record, and starts the one tool that must have been installed.
bool ImportAndStart(const kecs::world& w, const LaunchSwitches& switches, std::string& error, bool tune = true) {
  kecs::world world = w;
  if (tune) world.import<tune::TuneModule>();
  world.set(WithSwitches(switches));
  world.import<Tunables>();
  const std::vector<loop::ToolEntry> tools = Installed(world);
  if (tools.size() != 1) {
    ADD_FAILURE() << "expected one tool, got " << tools.size();
    return false;
  }
  EXPECT_EQ(tools[0].order, kSetToolOrder);
  EXPECT_NE(dynamic_cast<SetTool*>(tools[0].tool.get()), nullptr);
  return tools[0].tool->Start(error);
}

class TunablesModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Init(log::Options{}); }

  bool Start(const LaunchSwitches& switches, std::string& error, bool tune = true) {
    return ImportAndStart(t.world, switches, error, tune);
  }

  std::int32_t steps() const { return t.world.get<tunetest::Look>()->steps; }

  tunetest::TestWorld t;
};

TEST_F(TunablesModuleTest, NothingToDoInstallsNoToolButPublishesThePlayerFile) {
  t.world.import<tune::TuneModule>();
  t.world.set(WithSwitches({{}, 0, false, "/data/KemlinData/player.json"}));
  t.world.import<Tunables>();
  EXPECT_TRUE(Installed(t.world).empty());
  ASSERT_NE(t.world.get<tune::PlayerFile>(), nullptr);
  EXPECT_EQ(t.world.get<tune::PlayerFile>()->path, "/data/KemlinData/player.json");
  EXPECT_TRUE(ecs::TraitsOf(t.world, t.world.id<tune::PlayerFile>()).local);

  kecs::world bare;
  bare.import<Tunables>();
  ASSERT_NE(bare.get<tune::PlayerFile>(), nullptr) << "no launch record: an empty path";
  EXPECT_EQ(bare.get<tune::PlayerFile>()->path, "");
  EXPECT_TRUE(Installed(bare).empty());
}

TEST_F(TunablesModuleTest, ValuesOutsideTheRangeAreClampedAndLoggedWithTheirSource) {
  tune::DescribeTunable(t.world.entity(t.look), "steps", {0, 10, 1}, nullptr);
  std::string error;
  ::testing::internal::CaptureStderr();
  const bool started = Start({{std::string(kSteps) + "=2", std::string(kSteps) + "=25"}, 1, false, ""}, error);
  const std::string logged = datareload::test::CapturedLog();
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
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ImportAndStart(fresh.world, c.switches, error), c.ok);
    const std::string logged = datareload::test::CapturedLog();
    EXPECT_EQ(error, c.error);
    if (*c.warning != '\0') {
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    }
    EXPECT_EQ(fresh.world.get<tunetest::Look>()->steps, c.steps) << "a refusal leaves the rest unapplied";
  }
}

TEST_F(TunablesModuleTest, ListingIsPrintedSortedAndAppliesNothing) {
  tune::DescribeTunable(t.world.entity(t.look), "scale", {0.5, 4, 0.5}, "turn speed");
  std::string error;
  ::testing::internal::CaptureStdout();
  const bool started = Start({{}, 0, true, ""}, error);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(steps(), 4);

  std::vector<std::string> paths;
  for (std::size_t start = 0; start < printed.size();) {
    const std::size_t end = printed.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
    paths.push_back(printed.substr(start, printed.find(" = ", start) - start));
    start = end + 1;
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << printed;
  for (const char* line : {"kemlin.tunetest.Look.steps = 4  (i32, sim)\n",
                           "kemlin.tunetest.Look.scale = 1  (f32 [0.5, 4], sim)  turn speed\n",
                           "kemlin.tunetest.Audio.volume = 0.8  (f32)\n", "data.vfx.draw.quality =   (i32)\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  }
  EXPECT_EQ(printed.find("Look.label"), std::string::npos) << "strings are no tunables";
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
    testkit::TempFolder folder;
    const std::string file = folder.Write("KemlinData/player.json", c.text);
    testkit::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", std::nullopt);
    testkit::ScopedEnv data("LOCALAPPDATA", folder.path().string());
    ::testing::internal::CaptureStderr();
    const kecs::result<LaunchSwitches> prepared = Prepare(RunFlags{}, {}, false);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared.value().player_file, file);

    tunetest::TestWorld fresh;
    fresh.world.import<tune::TuneModule>();
    fresh.world.set(WithSwitches(prepared.value()));
    fresh.world.import<Tunables>();
    const std::vector<loop::ToolEntry> tools = Installed(fresh.world);
    EXPECT_EQ(tools.size(), c.warned ? 0u : 1u) << "nothing to apply installs no tool";
    std::string error;
    const bool started = tools.empty() || tools[0].tool->Start(error);
    const std::string logged = datareload::test::CapturedLog();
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
  EXPECT_FALSE(ImportAndStart(other.world, {{std::string(kSteps) + "=6"}, 0, false, ""}, error, /*tune=*/false));
  EXPECT_EQ(error, "--set: this product has no tune plugin");
}

}  // namespace
}  // namespace kemlin::app::tunables
