// Runs the built program: usage, refused command lines and their exit codes (neither
// leaves a log file beside the program), a headless run ended by SIGTERM, and host
// failures.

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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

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
    dir_ = fs::temp_directory_path() / ("kemlin_main_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(KEMLIN_PROGRAM, dir_ / "kemlin");
    // Crash reports of these runs stay in the test's folder.
    ::setenv("LOCALAPPDATA", dir_.c_str(), 1);
    // No saved tunables of a source checkout reach these runs.
    ::unsetenv("BUILD_WORKSPACE_DIRECTORY");
    ::unsetenv("KEMLIN_TICK_GRAPH");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Start(const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir_.string()) + " && ./kemlin";
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >out.txt 2>err.txt";
    Outcome run;
    int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.out = ReadAll(dir_ / "out.txt");
    run.err = ReadAll(dir_ / "err.txt");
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

  fs::path dir_;
};

std::string Golden() {
  const char* source_dir = std::getenv("KEMLIN_SOURCE_DIR");
  return source_dir ? ReadAll(fs::path(source_dir) / "game/app/internal/testdata/usage_client.txt") : "";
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
  const bool started = WaitFor([&] { return ReadAll(dir_ / "kemlin.log").find("plugins: ") != std::string::npos; });
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << ReadAll(dir_ / "kemlin.log");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = ReadAll(dir_ / "kemlin.log");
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
    const std::string log = ReadAll(dir_ / "kemlin.log");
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

// A client with a hidden window on the display-less driver is paced by the loop driver,
// sends its frame times into the report folder and ends at its tick limit.
TEST_F(ProgramTest, HiddenClientIsPacedUntilItsTickLimit) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  Outcome run = Start({"--window=hidden", "--ticks=64"});
  ::unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string log = ReadAll(dir_ / "kemlin.log");
  EXPECT_NE(log.find("kemlin starting (hidden window)"), std::string::npos) << log;
  const std::size_t pacing = log.find("pacing: ");
  ASSERT_NE(pacing, std::string::npos) << log;
  EXPECT_EQ(pacing, log.rfind("pacing: ")) << "one pacing choice\n" << log;
  EXPECT_NE(log.find(" Hz display, 60 fps by the ", pacing), std::string::npos) << log;
  EXPECT_EQ(log.find("LOG_ERROR"), std::string::npos) << log;
  bool frames_sent = false;
  const fs::path reports = dir_ / "KemlinData" / "crash-reports";
  if (fs::exists(reports)) {
    for (const auto& entry : fs::directory_iterator(reports)) {
      if (ReadAll(entry.path()).find("\"name\":\"frames\"") != std::string::npos) frames_sent = true;
    }
  }
  EXPECT_TRUE(frames_sent) << "the frame-time report reaches the report folder";
}

// --tunables lists what can be set and ends once the tools started, before any tick.
TEST_F(ProgramTest, TunablesListingEndsBeforeTheFirstTick) {
  Outcome run = Start({"--manifest=headless", "--headless", "--tunables"});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string log = ReadAll(dir_ / "kemlin.log");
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
    const std::string log = ReadAll(dir_ / "kemlin.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(log.find("plugins: ") != std::string::npos, c.loaded) << "only a finished load logs its import report";
    EXPECT_EQ(log.find("boot: "), std::string::npos) << "no frame ran\n" << log;
  }
}

}  // namespace
