#include "engine/crash/api/crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/crash/api/exception.h"
#include "engine/crash/api/watchdog.h"
#include "libs/testkit/api/testkit.h"

extern char** environ;

namespace kemlin::crash {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// A program folder of its own (the probe, "build.json") with a per-user data folder and
// a temporary folder, so each run leaves its traces where the test can see all of them.
class ProbeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "appdata");
    fs::create_directories(root_ / "tmp");
    InstallProgram(root_);
  }

  // Puts the probe and a "build.json" into `folder`, which becomes the program folder.
  void InstallProgram(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(KEMLIN_CRASH_PROBE, folder / "kemlin", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "build.json") << "{\n  \"version\": \"1.4.2\"\n}\n";
    program_folder_ = folder;
  }

  // Runs the probe; returns the raw wait status.
  int Run(const std::vector<std::string>& arguments, bool with_user_data = true,
          const std::vector<std::string>& extra_environment = {}) {
    std::vector<std::string> environment = {"TMPDIR=" + (root_ / "tmp").string()};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    if (with_user_data) environment.push_back("LOCALAPPDATA=" + (root_ / "appdata").string());
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (text.starts_with("LOCALAPPDATA=") || text.starts_with("TMPDIR=") ||
          text.starts_with("SENTRY_")) {
        continue;
      }
      environment.emplace_back(text);
    }
    std::vector<std::string> argv_text = {(program_folder_ / "kemlin").string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the probe did not end";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }

  std::vector<fs::path> Reports() const { return FilesUnder(root_ / "appdata" / "KemlinData" / "crash-reports"); }
  std::string Log() const { return testkit::ReadFileBytes(program_folder_ / "kemlin.log"); }

  testkit::TempFolder temp_{"kemlin-crash-test-"};
  const fs::path root_ = temp_.path();
  fs::path program_folder_;
};

// The probe arms its crash before its log starts, as the program does; the delay must
// outlast starting the log and writing the first line on a loaded machine.
constexpr const char* kCrashDelayMs = "750";

struct CrashCase {
  const char* mode;
  const char* code_line;
  const char* exception_type;
};

TEST_F(ProbeRun, EveryCrashModeLeavesOneReportAndTheCrashLine) {
  const CrashCase cases[] = {
      {"0", "CRASH: exception 0xc0000005 at", "EXCEPTION_ACCESS_VIOLATION"},
      {"1", "CRASH: exception 0x40000015 at", "STATUS_FATAL_APP_EXIT"},
      {"2", "CRASH: exception 0xc0000409 at", "STATUS_STACK_BUFFER_OVERRUN"},
      {"3", "CRASH: exception 0xc0000005 at", "EXCEPTION_ACCESS_VIOLATION"},
  };
  for (const CrashCase& test : cases) {
    SCOPED_TRACE(test.mode);
    fs::remove_all(root_ / "appdata" / "KemlinData");
    const int status = Run({"crash", test.mode, kCrashDelayMs});
    // Ended by the crash, not by finishing its wait (a sanitizer build ends with code 1).
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
        << "status " << status;

    const std::string log = Log();
    EXPECT_EQ(Count(log, test.code_line), 1u) << log;
    EXPECT_NE(log.find("probe: crash"), std::string::npos) << log;
    EXPECT_NE(log.find("stack:\n  "), std::string::npos) << log;

    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].extension(), ".envelope");
    const std::string report = testkit::ReadFileBytes(reports[0]);
    EXPECT_NE(report.find("\"message\":\"intentional crash (--crash)\""), std::string::npos);
    EXPECT_NE(report.find("\"category\":\"crash\""), std::string::npos);
    EXPECT_NE(report.find("\"release\":\"kemlin@1.4.2\""), std::string::npos);
    EXPECT_NE(report.find("\"environment\":\"production\""), std::string::npos);
    EXPECT_NE(report.find("\"heap.guard\":\"off\""), std::string::npos);
    EXPECT_NE(report.find(std::string("\"type\":\"") + test.exception_type + "\""), std::string::npos);
    // The attached log already holds the crash lines.
    EXPECT_NE(report.find("\"filename\":\"kemlin.log\""), std::string::npos);
    EXPECT_NE(report.find(test.code_line), std::string::npos);
  }
}

TEST_F(ProbeRun, NullWriteNamesTheAccessAndTheDescribedFault) {
  Run({"crash", "0", kCrashDelayMs});
  const std::string log = Log();
  EXPECT_NE(log.find("  writing address 0x0\n"), std::string::npos) << log;
  const std::vector<fs::path> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = testkit::ReadFileBytes(reports[0]);
  EXPECT_NE(report.find("\"memory.fault\":\"null page\""), std::string::npos);
  EXPECT_NE(report.find("\"memory.access\":\"write\""), std::string::npos);
}

TEST_F(ProbeRun, EarlierHandlerRunsAfterTheReport) {
  const int status = Run({"chained", kCrashDelayMs});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 9);
  const std::string log = Log();
  const std::size_t crash = log.find("CRASH: exception 0xc0000005 at");
  const std::size_t earlier = log.find("probe: earlier handler ran");
  ASSERT_NE(crash, std::string::npos) << log;
  ASSERT_NE(earlier, std::string::npos) << log;
  EXPECT_LT(crash, earlier);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(ProbeRun, WithoutUserDataReportsGoBesideTheProgram) {
  Run({"crash", "1", kCrashDelayMs}, false);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(FilesUnder(root_ / "crash-reports").size(), 1u);
}

// Folder names are bytes here, not always UTF-8: the log, the release file and the report
// folder must be found in the folder the program really lies in.
TEST_F(ProbeRun, ProgramFolderWhoseNameIsNotUtf8) {
  InstallProgram(root_ / "bin-\xff\xfe");
  Run({"crash", "1", kCrashDelayMs}, false);
  EXPECT_NE(Log().find("probe: crash 1\n"), std::string::npos);
  const std::vector<fs::path> reports = FilesUnder(program_folder_ / "crash-reports");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(testkit::ReadFileBytes(reports[0]).find("\"release\":\"kemlin@1.4.2\""), std::string::npos);
}

TEST_F(ProbeRun, EnvironmentOverridesReleaseAndTheDsnStaysSecret) {
  const struct {
    std::vector<std::string> environment;
    bool build_file;
    const char* release;
    const char* environment_name;
  } cases[] = {
      {{}, false, "kemlin@dev", "dev"},
      {{"SENTRY_ENVIRONMENT=staging"}, false, "kemlin@dev", "staging"},
      {{"SENTRY_RELEASE=custom@7", "SENTRY_DSN=https://k3yS3cret@reports.invalid/42", "SENTRY_DEBUG=1"},
       true, "custom@7", "production"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.release);
    fs::remove_all(root_ / "appdata" / "KemlinData");
    if (test.build_file) {
      std::ofstream(root_ / "build.json") << "{\"version\": \"1.4.2\"}";
    } else {
      fs::remove(root_ / "build.json");
    }
    Run({"crash", "1", kCrashDelayMs}, true, test.environment);
    ASSERT_EQ(Reports().size(), 1u);
    const std::string report = testkit::ReadFileBytes(Reports()[0]);
    EXPECT_NE(report.find(std::string("\"release\":\"") + test.release + "\""), std::string::npos);
    EXPECT_NE(report.find(std::string("\"environment\":\"") + test.environment_name + "\""),
              std::string::npos);
    EXPECT_EQ(report.find("k3yS3cret"), std::string::npos);
    EXPECT_EQ(Log().find("k3yS3cret"), std::string::npos);
  }
}

TEST_F(ProbeRun, HeapOverflowFaultsOnTheGuardPageNotTheAbort) {
  Run({"crash", "3", kCrashDelayMs});
  const std::string log = Log();
  EXPECT_NE(log.find("CRASH: exception 0xc0000005 at"), std::string::npos) << log;
  EXPECT_EQ(log.find("0x40000015"), std::string::npos) << log;
  EXPECT_NE(log.find("  writing address 0x"), std::string::npos) << log;
  // The guard page is not the allocator's: the describer leaves the tags out.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(testkit::ReadFileBytes(Reports()[0]).find("memory.fault"), std::string::npos);
}

TEST_F(ProbeRun, HangingShutdownEndsWithCodeFiveAndLeavesNoDump) {
  const int status = Run({"hang", "1000"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kHangExitCode);
  EXPECT_NE(Log().find("exit: still shutting down after 1 s; reporting the hang and ending the process\n"),
            std::string::npos)
      << Log();
  const std::vector<fs::path> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = testkit::ReadFileBytes(reports[0]);
  EXPECT_NE(report.find("\"message\":\"stuck: exit\""), std::string::npos);
  EXPECT_NE(report.find("\"hang\":\"exit\""), std::string::npos);
  EXPECT_NE(report.find("\"attachment_type\":\"event.minidump\""), std::string::npos);
  // The stuck main thread was interrupted and its stack recorded under the hang code.
  EXPECT_NE(report.find("exception 0xe0484e47 at 0x"), std::string::npos);
  EXPECT_TRUE(FilesUnder(root_ / "tmp").empty());
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(ProbeRun, ShutdownWithinTheLimitLeavesNoTrace) {
  const int status = Run({"quick", "5000"});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Log().find("exit:"), std::string::npos);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ProbeRun, ExitWithoutStoppingTheLogLosesNoLine) {
  const int status = Run({"burst", "5000"});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Count(Log(), " probe: thread "), 4u * 5000u);
  EXPECT_NE(Log().find("probe: thread 3 line 4999\n"), std::string::npos);
}

TEST_F(ProbeRun, DeepStackShowsTheFirstAndLastFrames) {
  Run({"deep", "100"});
  const std::string log = Log();
  const std::size_t stack = log.find("stack:\n");
  ASSERT_NE(stack, std::string::npos) << log;
  std::istringstream lines(log.substr(stack + 7));
  int frames = 0;
  int omissions = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  ... ")) {
      ++omissions;
    } else if (line.starts_with("  ") && line[2] != ' ' && line.find("+0x") != std::string::npos) {
      ++frames;
    } else {
      break;  // whatever a chained handler prints afterwards
    }
  }
  EXPECT_EQ(omissions, 1) << log;
  EXPECT_EQ(frames, 48) << log;
}

TEST(ReleaseName, ParsesOnlyAPlainNumericVersion) {
  const struct {
    const char* text;
    const char* release;
  } cases[] = {
      {"{\"version\": \"1.4.2\"}", "kemlin@1.4.2"},
      {"{\"name\":\"x\",\"version\" : \"10.0\"}", "kemlin@10.0"},
      {"{\"version\": \"1.4.2-rc1\"}", "kemlin@dev"},
      {"{\"version\": \"\"}", "kemlin@dev"},
      {"{\"version\": 142}", "kemlin@dev"},
      {"12345678", "kemlin@dev"},
      {"{\"v\":\"1\"}", "kemlin@dev"},
      {"{\"version\": \"1.4.2", "kemlin@dev"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ParseReleaseVersion(test.text), test.release) << test.text;
  }
}

// A name taken before a reload keeps its value; only later calls see the new one.
TEST_F(ProbeRun, ReloadedReleaseNameLeavesEarlierCopiesAlone) {
  const int status = Run({"release", "2.0.0"});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(Log().find("probe: release kemlin@1.4.2 held kemlin@1.4.2 now kemlin@2.0.0\n"),
            std::string::npos)
      << Log();
}

struct SinkCapture {
  std::mutex mutex;
  std::vector<std::string> envelopes;
};

TEST(Reports, GpuFaultSendsOneEventAndEveryBreadcrumb) {
  auto capture = std::make_shared<SinkCapture>();
  Options options;
  const testkit::TempFolder database("kemlin-gpu-");
  options.database = database.path().string();
  options.envelope_sink = [capture](const char* bytes, std::size_t length) {
    std::lock_guard lock(capture->mutex);
    capture->envelopes.emplace_back(bytes, length);
  };
  std::string error;
  CrashHandle handle = Init(options, &error);
  ASSERT_TRUE(handle) << error;

  std::vector<EvaluatedFlag> flags;
  for (int i = 0; i < 150; ++i) flags.push_back({"flag" + std::to_string(i), i % 2 == 0});
  SetFlagsContext(flags);
  ReportGpuFault("Vulkan", "pass shadow");
  ReportGpuFault("Vulkan", "pass bloom");
  ASSERT_EQ(capture->envelopes.size(), 1u);
  const std::string& envelope = capture->envelopes[0];
  EXPECT_NE(envelope.find("\"type\":\"GpuDeviceLost\",\"value\":\"Vulkan: pass shadow\""), std::string::npos);
  EXPECT_NE(envelope.find("\"gpu.fault\":\"Vulkan\""), std::string::npos);
  EXPECT_EQ(Count(envelope, "{\"flag\":"), 100u);
  EXPECT_NE(envelope.find("flag99"), std::string::npos);
  EXPECT_EQ(envelope.find("flag100"), std::string::npos);

  // The second fault's breadcrumb is there for the next report.
  ReportHang("test", 0);
  ASSERT_EQ(capture->envelopes.size(), 2u);
  EXPECT_NE(capture->envelopes[1].find("Vulkan device lost: pass bloom"), std::string::npos);
  // A dump without a thread carries no exception record.
  EXPECT_EQ(capture->envelopes[1].find("exception 0xe0484e47"), std::string::npos);
  EXPECT_NE(capture->envelopes[1].find("kemlin hang dump"), std::string::npos);
}

TEST(Reports, SecondStartIsRefusedAndNothingIsAddedWhenStopped) {
  Options options;
  const testkit::TempFolder database("kemlin-twice-");
  options.database = database.path().string();
  std::string error;
  {
    CrashHandle first = Init(options, &error);
    ASSERT_TRUE(first) << error;
    CrashHandle second = Init(options, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "crash reporting already started");
    EXPECT_TRUE(Started());
  }
  EXPECT_FALSE(Started());
  ReportGpuFault("Vulkan", "after shutdown");
  EXPECT_TRUE(FilesUnder(options.database).empty());

  error.clear();
  options.database = "/proc/kemlin-cannot-exist";
  CrashHandle refused = Init(options, &error);
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, "sentry_init failed");
  EXPECT_FALSE(Started());
}

TEST(ExitWatchdog, ActionRunsOnlyWhenTheLimitPasses) {
  std::mutex mutex;
  std::condition_variable woken;
  bool expired = false;
  {
    ExitWatchdog watchdog(50, [&] {
      std::lock_guard lock(mutex);
      expired = true;
      woken.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return expired; }));
  }
  auto disarmed_ran = std::make_shared<std::atomic<bool>>(false);
  { ExitWatchdog watchdog(200, [disarmed_ran] { disarmed_ran->store(true); }); }
  // A limit too large for the clock means "never", not a deadline wrapped into the past.
  auto unbounded_ran = std::make_shared<std::atomic<bool>>(false);
  ExitWatchdog unbounded(std::numeric_limits<std::int64_t>::max(),
                         [unbounded_ran] { unbounded_ran->store(true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(disarmed_ran->load());
  EXPECT_FALSE(unbounded_ran->load());
}

}  // namespace
}  // namespace kemlin::crash
