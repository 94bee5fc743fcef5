#include "game/app/startup/internal/resolve.h"

#include "engine/io/api/io.h"
#include "engine/platform/api/window.h"
#include "engine/tune/api/launch_settings.h"
#include "game/app/api/host.h"
#include "game/app/api/loop.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/replay/api/replay.h"
#include "game/app/startup/plugin/startup_module.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kemlin::app {
namespace {

namespace fs = std::filesystem;

class Resolution : public ::testing::Test {
 protected:

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The start-up module imported into a world holding these options; its start error.
  std::string Start(kecs::world& world, const Options& options) {
    world.component<Options>().add(kecs::Singleton);
    world.set(options);
    world.import<Startup>();
    return world.has<plugin::StartError>() ? world.get<plugin::StartError>()->reason : std::string();
  }

  testkit::TempFolder temp_{"kemlin-resolve-test-"};
  const fs::path dir_ = temp_.path();
  // No saved tunables of a source checkout reach these starts.
  testkit::ScopedEnv no_checkout_{"BUILD_WORKSPACE_DIRECTORY", std::nullopt};
};

Options Make(std::function<void(Options&)> change) {
  Options options;
  options.program = "/opt/kemlin/kemlin";
  change(options);
  return options;
}

TEST_F(Resolution, SettingsFollowTheOptions) {
  struct Case {
    const char* name;
    Options options;
    bool window;
    std::optional<render::Settings> render;
    bool interactive;
    bool tier_memory;
  };
  render::Settings windowed;
  windowed.windowed = true;
  render::Settings offscreen;
  offscreen.width = 64;
  offscreen.height = 64;
  offscreen.context_window = false;
  offscreen.backend = 4;
  render::Settings capture = windowed;
  capture.pipelined = false;
  render::Settings capture_pipelined = windowed;
  const Case cases[] = {
      {"defaults", Make([](Options&) {}), true, windowed, true, true},
      {"headless", Make([](Options& o) { o.headless = true; o.gpu = "bogus"; }), false, std::nullopt, false, false},
      {"offscreen", Make([](Options& o) { o.headless = true; o.offscreen_width = 64; o.offscreen_height = 64; o.gpu = "null"; }),
       false, offscreen, false, false},
      {"recording", Make([](Options& o) { o.record = "out.json"; }), true, windowed, false, false},
      {"hidden window", Make([](Options& o) { o.window_hidden = true; }), true, windowed, false, false},
      {"capture", Make([](Options& o) { o.capture = "x.png"; }), true, capture, true, true},
      {"capture pipelined", Make([](Options& o) { o.capture = "x.png"; o.pipelined = true; }), true, capture_pipelined,
       true, true},
  };
  for (const Case& c : cases) {
    kecs::world world;
    ASSERT_EQ(Start(world, c.options), "") << c.name;
    const auto* io = world.get<io::IoSettings>();
    ASSERT_NE(io, nullptr) << c.name;
    EXPECT_EQ(io->program_folder, "/opt/kemlin") << c.name;
    EXPECT_EQ(world.has<platform::WindowSettings>(), c.window) << c.name;
    if (c.window) {
      EXPECT_EQ(world.get<platform::WindowSettings>()->title, "Kemlin");
      EXPECT_EQ(world.get<platform::WindowSettings>()->hidden, c.options.window_hidden);
    }
    EXPECT_EQ(world.has<render::Settings>(), c.render.has_value()) << c.name;
    if (c.render && world.has<render::Settings>()) {
      const render::Settings& got = *world.get<render::Settings>();
      EXPECT_EQ(got.backend, c.render->backend) << c.name;
      EXPECT_EQ(got.width, c.render->width) << c.name;
      EXPECT_EQ(got.height, c.render->height) << c.name;
      EXPECT_EQ(got.context_window, c.render->context_window) << c.name;
      EXPECT_EQ(got.windowed, c.render->windowed) << c.name;
      EXPECT_EQ(got.pipelined, c.render->pipelined) << c.name;
    }
    ASSERT_TRUE(world.has<RunPlan>()) << c.name;
    EXPECT_EQ(world.get<RunPlan>()->interactive, c.interactive) << c.name;
    EXPECT_EQ(world.has<quality::TierMemory>(), c.tier_memory) << c.name;
    EXPECT_FALSE(world.has<quality::ForcedTier>()) << c.name;
    EXPECT_EQ(world.get<Launch>()->seed, 20261129u) << c.name;
    // The boot timeline is installed with key 3.
    ASSERT_TRUE(world.has<loop::Tools>());
    EXPECT_EQ(world.get<loop::Tools>()->entries.front().order, 3);
  }
}

TEST_F(Resolution, BadValuesStopTheStartWithTheirMessage) {
  struct Case {
    Options options;
    std::string error;
    bool launch_set;
  };
  const std::string missing = (dir_ / "missing.bin").string();
  const Case cases[] = {
      {Make([](Options& o) { o.io = "Threads"; }), "unknown --io=Threads (auto, directstorage, io_uring or threads)",
       false},
      {Make([](Options& o) { o.gpu = "metal"; }), "unknown --gpu=metal (auto, d3d12, vulkan, warp or null)", false},
      {Make([](Options& o) { o.quality = "Ultra"; }), "unknown --quality=Ultra (low, medium, high or ultra)", true},
      {Make([&](Options& o) { o.snapshot = missing; }), "--snapshot=" + missing + ": cannot read the file", false},
      {Make([&](Options& o) { o.replay = missing; }), "--replay=" + missing + ": cannot read the file", false},
  };
  for (const Case& c : cases) {
    kecs::world world;
    EXPECT_EQ(Start(world, c.options), c.error);
    EXPECT_TRUE(world.has<io::IoSettings>() || c.options.io != "auto") << c.error;
    EXPECT_EQ(world.has<Launch>(), c.launch_set) << c.error;
    EXPECT_FALSE(world.has<RunPlan>()) << c.error;
  }
  kecs::world world;
  world.import<Startup>();
  EXPECT_EQ(world.get<plugin::StartError>()->reason, "the host set no Options");
  EXPECT_TRUE(world.has<loop::Tools>()) << "the boot timeline is installed before any check";
}

// A launch setting of this test program: --set values that name it are applied during
// resolution, before any module starts; the others wait in the launch record.
settings::Setting g_resolve_flag("test.resolve.enabled", "", "a launch flag of this test", settings::Kind::Flag, {},
                                 0);

TEST_F(Resolution, SetValuesApplyLaunchSettingsOrStopTheStart) {
  {
    kecs::world world;
    EXPECT_EQ(Start(world, Make([](Options& o) {
                o.headless = true;
                o.sets = {"kemlin.x.Y.z=2", "test.resolve.enabled=maybe"};
              })),
              "--set test.resolve.enabled: expected true or false");
    EXPECT_TRUE(world.has<io::IoSettings>());
    EXPECT_FALSE(world.has<Launch>());
    EXPECT_EQ(g_resolve_flag.value, 0);
  }
  kecs::world world;
  ASSERT_EQ(Start(world, Make([](Options& o) {
              o.headless = true;
              o.tunables = true;
              o.sets = {"kemlin.x.Y.z=2", "test.resolve.enabled=true"};
            })),
            "");
  EXPECT_EQ(g_resolve_flag.value, 1);
  const LaunchSwitches& switches = world.get<Launch>()->switches;
  EXPECT_EQ(switches.switches, std::vector<std::string>{"kemlin.x.Y.z=2"});
  EXPECT_TRUE(switches.tunables);
  EXPECT_EQ(switches.player_file, "") << "headless runs keep no player file";
}

TEST_F(Resolution, SeedQualityTicksAndSnapshot) {
  const std::string snapshot = Write("world.snap", std::string("\0\1\2\r\n", 5));
  kecs::world world;
  ASSERT_EQ(Start(world, Make([&](Options& o) {
              o.seed = 7;
              o.quality = "high";
              o.ticks = 640;
              o.snapshot = snapshot;
              o.headless = true;
            })),
            "");
  const Launch& launch = *world.get<Launch>();
  EXPECT_EQ(launch.seed, 7u);
  ASSERT_NE(launch.snapshot, nullptr);
  EXPECT_EQ(*launch.snapshot, (std::vector<std::uint8_t>{0, 1, 2, '\r', '\n'}));
  EXPECT_EQ(world.get<quality::ForcedTier>()->tier, 2);
  EXPECT_EQ(world.get<RunPlan>()->ticks, 640u);
}

TEST_F(Resolution, AReplayFillsWhatTheCommandLineLeavesOpen) {
  const std::string scenario = Write("walk.json", R"({"seed": 5, "quality": "low", "features": "a,-b",
      "camera": [1, 2, 3, 45, -10], "snapshot": "00ff", "input": [{"ticks": 30}, {"ticks": 12}],
      "explore": {"seed": 1, "ticks": 9}, "checkpoints": [{"tick": 42, "hash": "0000000000000001"}]})");
  {
    kecs::world world;
    ASSERT_EQ(Start(world, Make([&](Options& o) {
                o.replay = scenario;
                o.headless = true;
                o.features = "c";
              })),
              "");
    const Launch& launch = *world.get<Launch>();
    ASSERT_NE(launch.replay, nullptr);
    EXPECT_EQ(launch.replay->checkpoints.size(), 1u);
    EXPECT_EQ(launch.seed, 5u);
    EXPECT_EQ(launch.quality, "low");
    EXPECT_EQ(launch.features, "a,-b,c");
    EXPECT_EQ(world.get<plugin::LaunchFeatures>()->features, "a,-b,c");
    ASSERT_TRUE(launch.camera.has_value());
    EXPECT_EQ(launch.camera->yaw, 45.0f);
    ASSERT_NE(launch.snapshot, nullptr);
    EXPECT_EQ(*launch.snapshot, (std::vector<std::uint8_t>{0x00, 0xff}));
    EXPECT_EQ(world.get<RunPlan>()->ticks, 42u);
    EXPECT_EQ(world.get<quality::ForcedTier>()->tier, 0);
  }
  {
    // The command line wins; --explore-seed regenerates the input from the explore block.
    const std::string file_snapshot = Write("state.kmsnap", "xy");
    kecs::world world;
    ASSERT_EQ(Start(world, Make([&](Options& o) {
                o.replay = scenario;
                o.headless = true;
                o.seed = 8;
                o.quality = "high";
                o.ticks = 3;
                o.snapshot = file_snapshot;
                o.explore_seed = 77;
              })),
              "");
    const Launch& launch = *world.get<Launch>();
    EXPECT_EQ(launch.seed, 8u);
    EXPECT_EQ(launch.quality, "high");
    EXPECT_EQ(*launch.snapshot, (std::vector<std::uint8_t>{'x', 'y'}));
    EXPECT_EQ(world.get<RunPlan>()->ticks, 3u);
    EXPECT_EQ(launch.replay->explore->seed, 77u);
    EXPECT_EQ(launch.replay->input, ExploreSpans(77, 9));
  }
  struct Case {
    std::string text;
    std::string error;
    bool explore_seed;
  };
  const std::vector<Case> cases = {
      {"{}", ": no \"input\" array", false},
      {R"({"version": 2, "input": []})", ": version 2 (this build reads 1)", false},
      {R"({"camera": [0, 0, 0, 1e300, 0], "input": []})", ": \"camera\" is not [x, y, z, yaw, pitch]", false},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.json", c.text);
    kecs::world world;
    EXPECT_EQ(Start(world, Make([&](Options& o) { o.replay = path; o.headless = true; })), "--replay=" + path + c.error);
    EXPECT_FALSE(world.has<Launch>());
  }
  const std::string plain = Write("plain.json", R"({"input": []})");
  kecs::world world;
  EXPECT_EQ(Start(world, Make([&](Options& o) {
              o.replay = plain;
              o.explore_seed = 1;
            })),
            "--explore-seed: " + plain + " has no \"explore\"");
}

// The resume file goes only after a start that succeeded, and only when it held a point.
TEST_F(Resolution, ResumeFileIsRemovedOnlyAfterASuccessfulStart) {
  const std::string valid =
      R"({"seed": 99, "x": 1.5, "y": 2, "z": -3, "yaw": 90, "pitch": 0, "vx": 0, "vy": 0, "vz": 0})";
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  const Case cases[] = {
      {"valid", valid, true},
      {"not json", "seed=99", false},
      {"missing member", R"({"seed": 99, "x": 1})", false},
      {"negative seed", R"({"seed": -1, "x": 1.5, "y": 2, "z": -3, "yaw": 90, "pitch": 0, "vx": 0, "vy": 0, "vz": 0})",
       false},
      {"empty", "", false},
      {"yaw beyond a float", R"({"seed": 1, "x": 0, "y": 0, "z": 0, "yaw": 1e300, "pitch": 0, "vx": 0, "vy": 0, "vz": 0})",
       false},
      {"nine members, one unknown",
       R"({"seed": 1, "x": 0, "y": 0, "z": 0, "yaw": 0, "pitch": 0, "vx": 0, "vy": 0, "extra": 0})", false},
  };
  for (const Case& c : cases) {
    const std::string path = Write("kemlin-resume.json", c.content);
    kecs::world world;
    ASSERT_EQ(Start(world, Make([&](Options& o) { o.resume = path; o.headless = true; })), "") << c.name;
    const Launch& launch = *world.get<Launch>();
    EXPECT_EQ(launch.resume.has_value(), c.valid) << c.name;
    EXPECT_EQ(launch.seed, c.valid ? 99u : 20261129u) << c.name;
    EXPECT_TRUE(fs::exists(path)) << c.name << ": nothing is removed before the start succeeded";
    for (const loop::ToolEntry& entry : world.get<loop::Tools>()->entries) entry.tool->Started({});
    EXPECT_EQ(fs::exists(path), !c.valid) << c.name;
  }
  // A failed start keeps even a valid file, and so does a run that only lists the tunables.
  const std::string path = Write("kemlin-resume.json", valid);
  kecs::world world;
  EXPECT_NE(Start(world, Make([&](Options& o) { o.resume = path; o.quality = "bogus"; })), "");
  EXPECT_TRUE(fs::exists(path));
  kecs::world listing;
  ASSERT_EQ(Start(listing, Make([&](Options& o) { o.resume = path; o.headless = true; o.tunables = true; })), "");
  EXPECT_TRUE(listing.get<Launch>()->resume.has_value());
  for (const loop::ToolEntry& entry : listing.get<loop::Tools>()->entries) entry.tool->Started({});
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace kemlin::app
