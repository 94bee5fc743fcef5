// Runs the built program: usage, refused command lines and their exit codes (neither
// leaves a log file beside the program), a headless run ended by SIGTERM, and host
// failures.

#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  bool log_written = false;
};

// A private copy of the program, so "beside the program" is a folder the test owns.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(KEMLIN_PROGRAM, dir_ / "kemlin");
  }

  Outcome Start(const std::vector<std::string>& args) {
    std::string command = "cd " + kemlin::testkit::ShellQuote(dir_.string()) + " && ./kemlin";
    for (const std::string& arg : args) command += " " + kemlin::testkit::ShellQuote(arg);
    command += " >out.txt 2>err.txt";
    Outcome run;
    int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.out = kemlin::testkit::ReadFileBytes(dir_ / "out.txt");
    run.err = kemlin::testkit::ReadFileBytes(dir_ / "err.txt");
    run.log_written = fs::exists(dir_ / "kemlin.log");
    return run;
  }

  // Starts the program in its folder without waiting; its output goes to files there.
  pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) ::_exit(127);
    std::vector<char*> argv;
    std::string program = "./kemlin";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }

  // Polls until `done` holds; generous, so a loaded machine does not fail the test.
  template <class Done>
  static bool WaitFor(Done done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  kemlin::testkit::TempFolder temp_{"kemlin-main-test-"};
  const fs::path dir_ = temp_.path();
  // Crash reports of these runs stay in the test's folder.
  kemlin::testkit::ScopedEnv local_app_data_{"LOCALAPPDATA", dir_.string()};
  // No saved tunables of a source checkout reach these runs.
  kemlin::testkit::ScopedEnv no_checkout_{"BUILD_WORKSPACE_DIRECTORY", std::nullopt};
  kemlin::testkit::ScopedEnv no_tick_graph_{"KEMLIN_TICK_GRAPH", std::nullopt};
};

std::string Golden() {
  const char* source_dir = std::getenv("KEMLIN_SOURCE_DIR");
  return source_dir ? kemlin::testkit::ReadFileBytes(fs::path(source_dir) / "game/app/internal/testdata/usage_client.txt") : "";
}

TEST_F(ProgramTest, HelpPrintsTheProductsUsage) {
  const std::string client = Golden();
  ASSERT_FALSE(client.empty());
  std::string headless = client;
  headless.replace(headless.find("manifest client"), 15, "manifest headless");
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {{{"--help"}, client},
                        {{"--manifest=headless", "--help"}, headless},
                        {{"--help", "--manifest=headless", "--manifest=client"}, client}};
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.usage);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.log_written);
  }
}

TEST_F(ProgramTest, RefusedLinesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string long_argument(2000, 'y');
  const std::string long_message =
      ("'" + long_argument + "' is not an option (--name or --name=value; --help lists them)").substr(0, 1024);
  const Case cases[] = {
      {{"--manifest=nope", "--help"}, "unknown --manifest=nope (client, headless)"},
      {{"--help", "-x"}, "'-x' is not an option (--name or --name=value; --help lists them)"},
      {{"--manifest=headless", "--bogus"}, "unknown option --bogus for manifest headless (--help lists them)"},
      {{"--headless=1"}, "--headless takes no value"},
      {{"--gpu"}, "--gpu=auto|d3d12|vulkan|warp|null needs a value"},
      {{"--threads=257"}, "bad value: --threads=257 (--help lists the options)"},
      {{long_argument}, long_message},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.log_written);
  }
}

// A headless run without a tick limit runs until SIGTERM asks it to quit, then tears down
// and exits 0; its log tells what was started.
TEST_F(ProgramTest, HeadlessRunEndsCleanlyOnTerminate) {
  const pid_t pid = Spawn({"--manifest=headless", "--headless"});
  ASSERT_GT(pid, 0);
  const bool started = WaitFor([&] { return kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log").find("plugins: ") != std::string::npos; });
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  for (const char* line : {"kemlin starting (headless)", "product: headless", "feature crowd: off, flag off",
                           "feature tick_graph: off, flag off", " ms to import"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("LOG_ERROR"), std::string::npos) << log;
}

TEST_F(ProgramTest, HeadlessRunOfSomeTicksExitsZeroWithOneBootLine) {
  struct Case {
    std::vector<std::string> args;
    const char* line;  // what this run logs beyond every run's lines
  };
  const Case cases[] = {
      {{"--manifest=headless", "--headless", "--ticks=64"}, "feature tick_graph: off, flag off"},
      {{"--manifest=headless", "--headless", "--ticks=64", "--feature=tick_graph"}, "tick graph (build 1)"},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
    // The job and io lines come from the real modules, which placeholders never log.
    for (const char* line : {"kemlin starting (headless)", "product: headless", "feature crowd: off, flag off",
                             "allocator: mimalloc ", "jobs: ", "io: threads", " ms to import", "boot: main ",
                             c.line}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("boot: "), log.rfind("boot: ")) << "exactly one boot line\n" << log;
    EXPECT_EQ(log.find("LOG_ERROR"), std::string::npos) << log;
  }
}

// A windowed run marks the window milestone between main and started in its boot line.
TEST_F(ProgramTest, WindowedRunsBootLineNamesTheWindow) {
  // The null renderer: this machine's renderer has no GPU it can use.
  Outcome run;
  {
    const kemlin::testkit::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    run = Start({"--window=hidden", "--ticks=1", "--gpu=null"});
  }
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  EXPECT_NE(log.find("kemlin starting (hidden window)"), std::string::npos) << log;
  EXPECT_NE(log.find("window: opened 1920 x 1080 on the dummy driver"), std::string::npos) << log;
  const std::size_t boot = log.find("boot: main ");
  ASSERT_NE(boot, std::string::npos) << log;
  const std::string line = log.substr(boot, log.find('\n', boot) - boot);
  const std::size_t window = line.find(" ms, window ");
  const std::size_t started = line.find(" ms, started ");
  EXPECT_NE(window, std::string::npos) << line;
  EXPECT_NE(started, std::string::npos) << line;
  EXPECT_LT(window, started) << line;
  EXPECT_NE(line.find(" ms (not playable yet)"), std::string::npos) << line;
  EXPECT_EQ(log.find("boot: "), log.rfind("boot: ")) << "exactly one boot line\n" << log;
}

// A client with a hidden window on the display-less driver is paced by the loop driver,
// sends its frame times into the report folder and ends at its tick limit.
TEST_F(ProgramTest, HiddenClientIsPacedUntilItsTickLimit) {
  Outcome run;
  {
    const kemlin::testkit::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    run = Start({"--window=hidden", "--ticks=64", "--gpu=null"});
  }
  EXPECT_EQ(run.code, 0) << run.err;
  std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  EXPECT_NE(log.find("kemlin starting (hidden window)"), std::string::npos) << log;
  // The latency module's refusal of pacing is not the loop's pacing choice.
  const std::string refusal = "latency: pacing: no GPU fence on this API";
  EXPECT_NE(log.find(refusal), std::string::npos) << log;
  log.erase(log.find(refusal), refusal.size());
  const std::size_t pacing = log.find("pacing: ");
  ASSERT_NE(pacing, std::string::npos) << log;
  EXPECT_EQ(pacing, log.rfind("pacing: ")) << "one pacing choice\n" << log;
  EXPECT_NE(log.find(" Hz display, 60 fps by the ", pacing), std::string::npos) << log;
  EXPECT_EQ(log.find("LOG_ERROR"), std::string::npos) << log;
  bool frames_sent = false;
  const fs::path reports = dir_ / "KemlinData" / "crash-reports";
  if (fs::exists(reports)) {
    for (const auto& entry : fs::directory_iterator(reports)) {
      if (kemlin::testkit::ReadFileBytes(entry.path()).find("\"name\":\"frames\"") != std::string::npos) frames_sent = true;
    }
  }
  EXPECT_TRUE(frames_sent) << "the frame-time report reaches the report folder";
}

// The GPU backends as a machine without a usable GPU sees them: the null renderer runs,
// every other backend stops the start with its reason.
TEST_F(ProgramTest, GpuBackendsWithoutAGpu) {
  const kemlin::testkit::ScopedEnv no_validation("KEMLIN_GPU_VALIDATION", std::nullopt);
  {
    // Only Mesa's software driver, which lacks the descriptor features the renderer needs.
    const kemlin::testkit::ScopedEnv icd_files("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    const kemlin::testkit::ScopedEnv driver_files("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    struct Case {
      std::vector<std::string> extra;
      int code;
      std::vector<std::string> present;
      std::vector<std::string> absent;
    };
    const std::string no_device = "no Vulkan 1.3 device with VK_EXT_mutable_descriptor_type and a usable queue";
    const std::string fallback = "render: d3d12: not built on this platform; falling back to Vulkan";
    const Case cases[] = {
        {{"--gpu=null", "--ticks=1"}, 0,
         {"render: null renderer (no GPU)", "frames: serial", "latency: pacing: no GPU fence on this API",
          "latency: nothing to do for GPU vendor 0x0000", "gpu memory budget: not reported by this device"},
         {"creating the GPU context", "LOG_ERROR"}},
        {{"--gpu=vulkan"}, 1, {"render: creating the GPU context (boot ", no_device}, {fallback}},
        {{"--gpu=auto"}, 1, {fallback, no_device}, {}},
        {{"--gpu=d3d12"}, 1, {"@@//engine/render/plugin:plugin: d3d12: not built on this platform"}, {fallback, no_device}},
        {{"--gpu=warp"}, 1, {"@@//engine/render/plugin:plugin: d3d12: not built on this platform"}, {fallback, no_device}},
        {{"--gpu=vulkan", "--gpu-validation"}, 1, {"@@//engine/render/plugin:plugin: vk::createInstance: -7"}, {}},
        {{"--gpu=Vulkan"}, 1, {"unknown --gpu=Vulkan (auto, d3d12, vulkan, warp or null)"}, {"render: "}},
    };
    for (const Case& c : cases) {
      std::vector<std::string> args = {"--headless", "--offscreen=64x64"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const Outcome run = Start(args);
      const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
      const std::string all = log + run.err;
      EXPECT_EQ(run.code, c.code) << c.extra[0] << "\n" << all;
      for (const std::string& text : c.present) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
      for (const std::string& text : c.absent) EXPECT_EQ(all.find(text), std::string::npos) << text << "\n" << all;
      if (c.extra[0] == "--gpu=auto") {
        EXPECT_EQ(all.find(fallback), all.rfind(fallback)) << "one fall-back line";
      }
      fs::remove(dir_ / "kemlin.log");
    }
  }

  const Outcome headless = Start({"--manifest=headless", "--headless", "--offscreen=64x64", "--gpu=null"});
  EXPECT_EQ(headless.code, 1);
  EXPECT_NE(kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log").find("no GPU backends in this binary (a headless product): it cannot render"),
            std::string::npos)
      << kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
}

// A shown window remembers the start tier per GPU; the null device qualifies for low only,
// so a file remembering ultra for it changes nothing and stays as it was.
TEST_F(ProgramTest, NullRunStaysLowWhateverTheTierMemorySays) {
  fs::create_directories(dir_ / "KemlinData");
  const fs::path memory = dir_ / "KemlinData" / "quality.txt";
  const std::string text = "gpu=null\r\ntier=ultra\r\n";
  { std::ofstream(memory, std::ios::binary) << text; }
  Outcome run;
  {
    const kemlin::testkit::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    run = Start({"--ticks=1", "--gpu=null"});
  }
  const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  EXPECT_EQ(run.code, 0) << log;
  EXPECT_NE(log.find("render: null renderer (no GPU)"), std::string::npos) << log;
  EXPECT_EQ(log.find("remembered"), std::string::npos) << log;
  EXPECT_EQ(kemlin::testkit::ReadFileBytes(memory), text);
}

// --tunables lists what can be set and ends once the tools started, before any tick.
TEST_F(ProgramTest, TunablesListingEndsBeforeTheFirstTick) {
  Outcome run = Start({"--manifest=headless", "--headless", "--tunables"});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
  EXPECT_NE(log.find(" ms to import"), std::string::npos) << log;
  EXPECT_EQ(log.find("boot: "), std::string::npos) << "no frame ran\n" << log;
  EXPECT_EQ(log.find("LOG_ERROR"), std::string::npos) << log;
}

TEST_F(ProgramTest, HostFailuresExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool loaded;  // the plugins loaded and a tool's start failed
  };
  const Case cases[] = {
      {{"--manifest=headless", "--headless", "--feature=crowd,bogus"}, "unknown feature 'bogus' (flags of headless: ",
       false},
      {{"--manifest=headless", "--headless", "--feature=-startup"}, "unknown feature 'startup' (flags of headless: ",
       false},
      {{"--manifest=headless", "--headless", "--io=bogus"},
       "@@//game/app/startup:plugin: unknown --io=bogus (auto, directstorage, io_uring or threads)", false},
      {{"--manifest=headless", "--headless", "--io=io_uring"},
       "@@//engine/io/plugin:plugin: --io=io_uring: io_uring: Linux only", false},
      {{"--manifest=headless", "--headless", "--quality=Ultra"},
       "@@//game/app/startup:plugin: unknown --quality=Ultra (low, medium, high or ultra)", false},
      {{"--manifest=headless", "--headless", "--offscreen=64x64", "--gpu=metal"},
       "@@//game/app/startup:plugin: unknown --gpu=metal (auto, d3d12, vulkan, warp or null)", false},
      // --set values that are no launch setting wait for the set tool, whose start fails.
      {{"--manifest=headless", "--headless", "--ticks=8", "--set=bogus"}, "--set bogus: expected path=value", true},
      {{"--manifest=headless", "--headless", "--ticks=8", "--set=kemlin.app.FrameState.tick=5"},
       "--set kemlin.app.FrameState.tick: no tunable component kemlin.app.FrameState", true},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 1) << c.message;
    const std::string log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(log.find("plugins: ") != std::string::npos, c.loaded) << "only a finished load logs its import report";
    EXPECT_EQ(log.find("boot: "), std::string::npos) << "no frame ran\n" << log;
  }
}

}  // namespace
