#include "game/app/internal/command_line.h"

#include "game/app/plugins/api/product.h"
#include "game/app/plugins/tests/test_product.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kemlin::app {
namespace {

struct Parsed {
  bool ok = false;
  Options options;
  CrashRequest crash;
  std::string error;
};

Parsed Parse(const std::vector<std::string>& args) {
  Parsed out;
  out.ok = ParseCommandLine(args, out.options, out.crash, out.error);
  return out;
}

TEST(ParseCommandLine, RefusesWithTheFirstFaultsMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_option = "' is not an option (--name or --name=value; --help lists them)";
  auto bad = [](const std::string& argument) { return "bad value: " + argument + " (--help lists the options)"; };
  const Case cases[] = {
      // Product selection comes before everything else.
      {{"--manifest"}, "unknown --manifest= (client, headless)"},
      {{"--manifest="}, "unknown --manifest= (client, headless)"},
      {{"x", "--manifest=Client"}, "unknown --manifest=Client (client, headless)"},
      {{"--manifest=client", "--manifest=nope"}, "unknown --manifest=nope (client, headless)"},
      // Form, in argument order, before any value.
      {{"--manifests=x"}, "unknown option --manifests for manifest client (--help lists them)"},
      {{"--manifest=headless", "--bogus"}, "unknown option --bogus for manifest headless (--help lists them)"},
      {{"--"}, "unknown option -- for manifest client (--help lists them)"},
      {{"-x"}, "'-x" + not_option},
      {{"x"}, "'x" + not_option},
      {{""}, "'" + not_option},
      {{"--help", "-"}, "'-" + not_option},
      {{"--threads=0", "-x"}, "'-x" + not_option},
      {{"--headless=1"}, "--headless takes no value"},
      {{"--help="}, "--help takes no value"},
      {{"--gpu"}, "--gpu=auto|d3d12|vulkan|warp|null needs a value"},
      {{"--listen"}, "--listen=port needs a value"},
      // Values, in argument order.
      {{"--threads=0"}, bad("--threads=0")},
      {{"--threads=257"}, bad("--threads=257")},
      {{"--threads=08x"}, bad("--threads=08x")},
      {{"--offscreen=800x"}, bad("--offscreen=800x")},
      {{"--offscreen=0x600"}, bad("--offscreen=0x600")},
      {{"--offscreen=800x8193"}, bad("--offscreen=800x8193")},
      {{"--offscreen=800"}, bad("--offscreen=800")},
      {{"--seed=18446744073709551616"}, bad("--seed=18446744073709551616")},
      {{"--seed=+1"}, bad("--seed=+1")},
      {{"--seed=-1"}, bad("--seed=-1")},
      {{"--seed= 1"}, bad("--seed= 1")},
      {{"--ticks="}, bad("--ticks=")},
      {{"--time-of-day=24.5"}, bad("--time-of-day=24.5")},
      {{"--time-of-day=nan"}, bad("--time-of-day=nan")},
      {{"--time-of-day=-1"}, bad("--time-of-day=-1")},
      {{"--window=shown"}, bad("--window=shown")},
      {{"--mesh-shaders=on"}, bad("--mesh-shaders=on")},
      {{"--pipelined=yes"}, bad("--pipelined=yes")},
      {{"--crash=bogus"}, bad("--crash=bogus")},
      {{"--flicker=5,0"}, bad("--flicker=5,0")},
      {{"--flicker=5"}, bad("--flicker=5")},
      {{"--camera=1,2,3,4"}, bad("--camera=1,2,3,4")},
      {{"--camera=1,2,3,4,5,6"}, bad("--camera=1,2,3,4,5,6")},
      {{"--camera=1,2,3,4,inf"}, bad("--camera=1,2,3,4,inf")},
      {{"--camera=1,2,3,1e39,5"}, bad("--camera=1,2,3,1e39,5")},
      {{"--camera=1,2,3,4,-1e300"}, bad("--camera=1,2,3,4,-1e300")},
      {{"--camera=1,2,,4,5"}, bad("--camera=1,2,,4,5")},
      {{"--camera=+1,2,3,4,5"}, bad("--camera=+1,2,3,4,5")},
      {{"--explore-seed=x"}, bad("--explore-seed=x")},
      {{"--seed=1", "--threads=300", "--crash=bogus"}, bad("--threads=300")},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.ok) << c.message;
    EXPECT_EQ(parsed.error, c.message);
  }
}

TEST(ParseCommandLine, FillsTheLaunchOptions) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(Options&, CrashRequest&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {{}, [](Options&, CrashRequest&) {}},
      {{"--threads=1"}, [](Options& o, CrashRequest&) { o.threads = 1; }},
      {{"--threads=256"}, [](Options& o, CrashRequest&) { o.threads = 256; }},
      {{"--offscreen=8192x8192", "--headless"},
       [](Options& o, CrashRequest&) { o.offscreen_width = o.offscreen_height = 8192, o.headless = true; }},
      {{"--seed=18446744073709551615"}, [](Options& o, CrashRequest&) { o.seed = 18446744073709551615u; }},
      {{"--seed=1", "--seed=2"}, [](Options& o, CrashRequest&) { o.seed = 2; }},
      {{"--ticks=0", "--explore-seed=0"}, [](Options& o, CrashRequest&) { o.ticks = 0, o.explore_seed = 0; }},
      {{"--time-of-day=24"}, [](Options& o, CrashRequest&) { o.time_of_day = 24.0f; }},
      {{"--time-of-day=1.5e1"}, [](Options& o, CrashRequest&) { o.time_of_day = 15.0f; }},
      {{"--feature=a", "--feature=-b"}, [](Options& o, CrashRequest&) { o.features = "a,-b"; }},
      {{"--set=a=1", "--set=b=2"}, [](Options& o, CrashRequest&) { o.sets = {"a=1", "b=2"}; }},
      {{"--frames=out,5"}, [](Options& o, CrashRequest&) { o.frames_dir = "out", o.frames_every = 5; }},
      {{"--frames=out,0"}, [](Options& o, CrashRequest&) { o.frames_dir = "out,0"; }},
      {{"--frames=a,b"}, [](Options& o, CrashRequest&) { o.frames_dir = "a,b"; }},
      {{"--frames=x,y,3"}, [](Options& o, CrashRequest&) { o.frames_dir = "x,y", o.frames_every = 3; }},
      {{"--flicker=0,5"}, [](Options& o, CrashRequest&) { o.flicker_from = 0, o.flicker_count = 5; }},
      {{"--listen=7777", "--bots=3"}, [](Options&, CrashRequest&) {}},
      {{"--manifest=headless", "--manifest=client"}, [](Options& o, CrashRequest&) { o.manifest = "client"; }},
      {{"--quality=low", "--quality=ultra", "--gpu=null", "--io=threads"},
       [](Options& o, CrashRequest&) { o.quality = "ultra", o.gpu = "null", o.io = "threads"; }},
      {{"--window=hidden", "--mesh-shaders=off", "--pipelined=off", "--gpu-validation"},
       [](Options& o, CrashRequest&) {
         o.window_hidden = true, o.mesh_shaders = false, o.pipelined = false, o.gpu_validation = true;
       }},
      {{"--camera=1.5,-2,3e2,90,-10.25"},
       [](Options& o, CrashRequest&) { o.camera = Camera{1.5, -2.0, 300.0, 90.0f, -10.25f}; }},
      {{"--crash=heap-overflow"}, [](Options&, CrashRequest& c) { c.mode = 3, c.requested = true; }},
      {{"--crash=segfault"}, [](Options&, CrashRequest& c) { c.mode = 0, c.requested = true; }},
      {{"--test-lights", "--test-shadow-lights", "--test-decals", "--test-characters", "--lockstep",
        "--live-streaming", "--tunables", "--help"},
       [](Options& o, CrashRequest&) {
         o.test_lights = o.test_shadow_lights = o.test_decals = o.test_characters = true;
         o.lockstep = o.live_streaming = o.tunables = o.help = true;
       }},
      {{"--capture=a.png", "--bench=b.json", "--archetypes=c", "--replay=d", "--snapshot=e", "--record=f",
        "--look-goal=g"},
       [](Options& o, CrashRequest&) {
         o.capture = "a.png", o.bench = "b.json", o.archetypes = "c", o.replay = "d", o.snapshot = "e";
         o.record = "f";
       }},
      {{"--resume=state.json", "--resume="}, [](Options& o, CrashRequest&) { o.resume = ""; }},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    Parsed parsed = Parse(c.args);
    ASSERT_TRUE(parsed.ok) << joined << ": " << parsed.error;
    EXPECT_TRUE(parsed.error.empty());
    Options expected;
    CrashRequest crash;
    c.expect(expected, crash);
    for (const std::string& a : c.args)
      if (a.rfind("--resume=", 0) != 0) expected.args.push_back(a);
    EXPECT_TRUE(parsed.options == expected) << joined;
    EXPECT_TRUE(parsed.crash == crash) << joined;
  }
}

// A product over a hand-made manifest whose host and plugin both declare --listen.
struct FixtureProduct {
  plugin::testing::TestProduct made;
  plugin::Product product;

  explicit FixtureProduct(bool corrupt) {
    plugin::testing::PluginSpec net{"@@//game/app/net:plugin", "kemlin::app::NetCommands", "net"};
    net.options = {{"listen", "port", "plugin's listen"}};
    made = plugin::testing::BuildProduct("tiny", {net}, {}, {},
                                         {{"help", std::nullopt, "print these options and exit"},
                                          {"listen", "port", "host's listen"}});
    if (corrupt) made.bytes[4] = 'X';
    product = made.product();
  }
};

TEST(CheckArguments, ReportsDoubleDeclarationsAndCorruptManifests) {
  FixtureProduct doubled(false);
  EXPECT_EQ(CheckArguments({}, doubled.product), "--listen is declared by both host and @@//game/app/net:plugin");
  FixtureProduct corrupt(true);
  EXPECT_TRUE(CollectOptions(corrupt.product).empty());
  const std::vector<std::string> help = {"--help"};
  EXPECT_EQ(CheckArguments(help, corrupt.product), "unknown option --help for manifest tiny (--help lists them)");
  EXPECT_EQ(CheckArguments({}, corrupt.product), "");
}

TEST(Usage, PrintsEveryDeclaredOptionInRowOrder) {
  const char* source_dir = std::getenv("KEMLIN_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::ifstream file(std::string(source_dir) + "/game/app/internal/testdata/usage_client.txt");
  ASSERT_TRUE(file);
  std::stringstream golden;
  golden << file.rdbuf();
  const plugin::Product* client = plugin::FindProduct("client");
  const plugin::Product* headless = plugin::FindProduct("headless");
  ASSERT_TRUE(client && headless);
  EXPECT_EQ(Usage(*client), golden.str());
  // The products declare the same options; only the first line names the product.
  std::string expected = golden.str();
  expected.replace(expected.find("manifest client"), 15, "manifest headless");
  EXPECT_EQ(Usage(*headless), expected);

  std::vector<OptionRow> rows = CollectOptions(*client);
  ASSERT_EQ(rows.size(), 39u);
  for (const OptionRow& row : rows)
    EXPECT_EQ(row.repeatable, row.name == "feature" || row.name == "set") << row.name;
}

}  // namespace
}  // namespace kemlin::app
