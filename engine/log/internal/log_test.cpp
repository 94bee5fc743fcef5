#include "engine/log/api/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/log/internal/line_format.h"
#include "engine/log/internal/queue.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::log {
namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own (CTest starts every case separately), so the
// process-wide logger each one creates is its own.
// Splits a log line into its fields, checking the fixed layout on the way:
// "HH:MM:SS.nnnnnnnnn [tid] <location padded to 28> LOG_<level padded to 9> kemlin       text".
struct LineFields {
  std::string location;
  std::string level;
  std::string message;
};
bool ParseLine(const std::string& line, LineFields& fields) {
  auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    }
    return true;
  };
  if (!digits(0, 2) || line[2] != ':' || !digits(3, 2) || line[5] != ':' || !digits(6, 2) ||
      line[8] != '.' || !digits(9, 9) || line.compare(18, 2, " [") != 0) {
    return false;
  }
  const std::size_t close = line.find("] ", 20);
  if (close == std::string::npos || close == 20 || !digits(20, close - 20)) return false;
  const std::size_t location_start = close + 2;
  const std::size_t level_start = line.find(" LOG_", location_start);
  if (level_start == std::string::npos || level_start - location_start < 28) return false;
  fields.location = line.substr(location_start, level_start - location_start);
  const std::size_t level_text = level_start + 5;
  if (line.size() < level_text + 10 + 13) return false;
  fields.level = line.substr(level_text, 9);
  if (line[level_text + 9] != ' ' || line.compare(level_text + 10, 13, "kemlin       ") != 0) return false;
  fields.message = line.substr(level_text + 23);
  return true;
}

bool ParseNumbers(const std::string& text, int& thread, int& index) {
  return std::sscanf(text.c_str(), "test: thread %d line %d", &thread, &index) == 2;
}

class LogFolder : public ::testing::Test {
 protected:

  static std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  testkit::TempFolder temp_{"kemlin-log-test-"};
  const fs::path folder_ = temp_.path();
};

TEST_F(LogFolder, ThreadsLogInOrderAndNothingIsLostAtStop) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) KEMLIN_LOG_INFO("test: thread {} line {}", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  KEMLIN_LOG_DEBUG("test: below the level");
  KEMLIN_LOG_WARNING("test: {} and {}", "text", 2.5);
  StopLog();

  std::istringstream lines(ReadAll(log_path));
  std::map<int, int> next_line;
  int warnings = 0;
  int total = 0;
  for (std::string line; std::getline(lines, line);) {
    LineFields fields;
    ASSERT_TRUE(ParseLine(line, fields)) << line;
    EXPECT_TRUE(fields.location.starts_with("log_test.cpp:")) << line;
    EXPECT_EQ(fields.location.size(), 28u) << line;
    ++total;
    int thread = 0;
    int index = 0;
    if (ParseNumbers(fields.message, thread, index)) {
      EXPECT_EQ(fields.level, "INFO     ");
      EXPECT_EQ(index, next_line[thread]) << line;
      next_line[thread] = index + 1;
    } else {
      EXPECT_EQ(fields.level, "WARNING  ");
      EXPECT_EQ(fields.message, "test: text and 2.5");
      ++warnings;
    }
  }
  EXPECT_EQ(total, kThreads * kLines + 1);
  EXPECT_EQ(warnings, 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_line[t], kLines);

  // After the stop, statements are still written, straight to standard error.
  KEMLIN_LOG_INFO("test: after stop");
  EXPECT_NE(ReadAll(log_path).find("test: after stop\n"), std::string::npos);
}

TEST_F(LogFolder, StopWhileThreadsLogKeepsEveryLineInOrder) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  constexpr int kThreads = 6;
  constexpr int kLines = 4000;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &started] {
      started.fetch_add(1);
      for (int i = 0; i < kLines; ++i) KEMLIN_LOG_INFO("test: thread {} line {}", t, i);
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  StopLog();
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(ReadAll(log_path));
  std::map<int, int> next_line;
  for (std::string line; std::getline(lines, line);) {
    LineFields fields;
    ASSERT_TRUE(ParseLine(line, fields)) << line;
    int thread = 0;
    int index = 0;
    ASSERT_TRUE(ParseNumbers(fields.message, thread, index)) << line;
    ASSERT_EQ(index, next_line[thread]) << line;
    next_line[thread] = index + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_line[t], kLines) << t;
}

TEST_F(LogFolder, FirstInitWinsAndAnUnopenableFileIsReportedOnce) {
  const fs::path captured = folder_ / "stderr.txt";
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
  ::close(fd);

  const std::string missing = (folder_ / "no-such-folder" / "kemlin.log").string();
  Options first;
  first.file = missing.c_str();
  Logger* logger = Init(first);
  ASSERT_NE(logger, nullptr);
  const std::string later = (folder_ / "later.log").string();
  Options second;
  second.file = later.c_str();
  EXPECT_EQ(Init(second), logger);
  EXPECT_EQ(Get(), logger);
  KEMLIN_LOG_ERROR("test: console still works");
  FlushLog();

  EXPECT_FALSE(fs::exists(later));
  const std::string errors = ReadAll(captured);
  EXPECT_EQ(errors.find("log: cannot open " + missing + "\n"), 0u) << errors;
  EXPECT_EQ(errors.find("log: cannot open", 1), std::string::npos) << errors;
  EXPECT_NE(errors.find("LOG_ERROR     kemlin       test: console still works\n"), std::string::npos)
      << errors;
}

TEST_F(LogFolder, LoggerWithoutSinksAcceptsStatementsAndWritesNothing) {
  const fs::path captured = folder_ / "stderr.txt";
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
  ::close(fd);
  FlushLog();  // before any logger: nothing to wait for
  Options options;
  options.console = false;
  ASSERT_NE(Init(options), nullptr);
  for (int i = 0; i < 100; ++i) KEMLIN_LOG_WARNING("test: nowhere {}", i);
  FlushLog();
  // The backend is one thread named "log".
  int backend_threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (ReadAll(task.path() / "comm") == "log\n") ++backend_threads;
  }
  EXPECT_EQ(backend_threads, 1);
  EXPECT_FALSE(OnBackendThread());
  EXPECT_TRUE(FlushLogBounded(1000));
  StopLog();
  EXPECT_EQ(ReadAll(captured), "");
}

TEST_F(LogFolder, LoggerOpenedFileGetsBareLineFeeds) {
  const std::string path = (folder_ / "own.log").string();
  Options options;
  options.file = path.c_str();
  options.console = false;
  Init(options);
  KEMLIN_LOG_INFO("test: one");
  KEMLIN_LOG_INFO("test: two");
  FlushLog();
  const std::string text = ReadAll(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("test: two\n"), std::string::npos);
}

enum class Mood { Calm = 7 };
int format_as(Mood mood) { return static_cast<int>(mood); }

// Arguments travel as copies to the backend; each must come out as fmt formats it at the call.
TEST_F(LogFolder, ArgumentsFormatAsAtTheCall) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  std::string owned = "owned text";
  const std::string_view view = std::string_view(owned).substr(0, 5);
  char buffer[16] = "in a buffer";
  const char* pointer_text = "c string";
  const void* address = &owned;
  const std::string large(100000, 'x');  // larger than a queue keeps inline
  std::vector<std::string> expected;
  KEMLIN_LOG_INFO("a: {} {} {} {}", 42, -7LL, 4000000000u, static_cast<unsigned char>(200));
  expected.push_back(fmt::format("a: {} {} {} {}", 42, -7LL, 4000000000u, static_cast<unsigned char>(200)));
  KEMLIN_LOG_INFO("b: {} {} {:>6.2f} {:e} {}", 'q', true, 3.14159, 2.5e-9f, 1.0L / 3);
  expected.push_back(fmt::format("b: {} {} {:>6.2f} {:e} {}", 'q', true, 3.14159, 2.5e-9f, 1.0L / 3));
  KEMLIN_LOG_INFO("c: [{}] [{:<12}] [{}] [{}] [{:.3}]", owned, view, buffer, pointer_text, "literal");
  expected.push_back(fmt::format("c: [{}] [{:<12}] [{}] [{}] [{:.3}]", owned, view, buffer, pointer_text, "literal"));
  KEMLIN_LOG_INFO("d: {} {:#x} {} {}", address, 255, Mood::Calm, std::string());
  expected.push_back(fmt::format("d: {} {:#x} {} {}", address, 255, Mood::Calm, std::string()));
  KEMLIN_LOG_INFO("e: {} {}", large, large.size());
  expected.push_back(fmt::format("e: {} {}", large, large.size()));
  KEMLIN_LOG_INFO("f: no arguments");
  expected.push_back("f: no arguments");
  owned.assign("changed after the call");  // the record holds its own copy
  buffer[0] = '!';
  FlushLog();

  std::istringstream lines(ReadAll(log_path));
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    LineFields fields;
    ASSERT_TRUE(ParseLine(line, fields)) << line.substr(0, 200);
    ASSERT_LT(index, expected.size());
    EXPECT_EQ(fields.message, expected[index]);
  }
  EXPECT_EQ(index, expected.size());
}

// Many times a queue's worth of records from one thread: the thread waits for room each
// time its queue is full and nothing is dropped.
TEST_F(LogFolder, AFullQueueMakesTheCallerWait) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  constexpr int kLines = 60000;  // about 20 queues' worth
  for (int i = 0; i < kLines; ++i) KEMLIN_LOG_INFO("test: thread {} line {}", 0, i);
  FlushLog();
  std::istringstream lines(ReadAll(log_path));
  int next = 0;
  for (std::string line; std::getline(lines, line);) {
    LineFields fields;
    ASSERT_TRUE(ParseLine(line, fields)) << line;
    int thread = 0;
    int index = 0;
    ASSERT_TRUE(ParseNumbers(fields.message, thread, index)) << line;
    ASSERT_EQ(index, next) << line;
    ++next;
  }
  EXPECT_EQ(next, kLines);
}

// Threads that end leave their queue to the backend, which writes what is in it and
// hands the queue to the next new thread; a thread's last lines are never lost.
TEST_F(LogFolder, EndedThreadsAreDrainedAndTheirQueuesReused) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  KEMLIN_LOG_INFO("test: main thread has its queue");
  constexpr int kThreads = 40;
  constexpr int kLines = 25;
  for (int t = 0; t < kThreads; ++t) {
    std::thread([t] {
      for (int i = 0; i < kLines; ++i) KEMLIN_LOG_INFO("test: thread {} line {}", t, i);
    }).join();
    FlushLog();  // a pass after the thread ended: its queue is free again
  }
  int queues = 0;
  for (internal::ThreadQueue* queue = internal::FirstQueue(); queue != nullptr; queue = queue->Next()) ++queues;
  EXPECT_LE(queues, 2);

  std::istringstream lines(ReadAll(log_path));
  std::map<int, int> next_line;
  for (std::string line; std::getline(lines, line);) {
    LineFields fields;
    ASSERT_TRUE(ParseLine(line, fields)) << line;
    int thread = 0;
    int index = 0;
    if (!ParseNumbers(fields.message, thread, index)) continue;
    EXPECT_EQ(index, next_line[thread]) << line;
    next_line[thread] = index + 1;
  }
  ASSERT_EQ(next_line.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_line[t], kLines) << t;
}

// The backend turns the statements' time stamps into the wall-clock time of the call.
TEST_F(LogFolder, LinesCarryTheTimeOfTheCall) {
  const fs::path log_path = folder_ / "kemlin.log";
  StartProcessLogAt(log_path.string());
  std::vector<std::time_t> calls;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    calls.push_back(std::time(nullptr));
    KEMLIN_LOG_INFO("test: stamp {}", i);
  }
  FlushLog();
  std::istringstream lines(ReadAll(log_path));
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    ASSERT_LT(index, calls.size());
    std::tm local{};
    localtime_r(&calls[index], &local);
    const int logged = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 + std::stoi(line.substr(6, 2));
    const int called = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int apart = (logged - called + 86400) % 86400;
    EXPECT_TRUE(apart <= 1 || apart == 86399) << line << " called at " << called;
  }
  EXPECT_EQ(index, calls.size());
}

TEST(LogLevel, EnvironmentSetsTheLevel) {
  const testkit::ScopedEnv level("QUILL_LOG_LEVEL", "warning");
  EXPECT_EQ(CurrentLevel(), Level::Warning);
  EXPECT_FALSE(Enabled(Level::Info));
  EXPECT_TRUE(Enabled(Level::Warning));
  EXPECT_TRUE(Enabled(Level::Error));
}

TEST(LogLevel, ParsesTheLibraryNames) {
  const struct {
    const char* text;
    std::optional<Level> level;
  } cases[] = {
      {"debug", Level::Debug}, {"TraceL3", Level::Debug}, {"info", Level::Info},
      {"Notice", Level::Warning}, {"warning", Level::Warning}, {"error", Level::Error},
      {"critical", Level::Off}, {"none", Level::Off}, {"loud", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(internal::ParseLevel(test.text), test.level) << test.text;
}

TEST(LogLine, HasTheExactLayout) {
  const testkit::ScopedEnv zone("TZ", "UTC");
  ::tzset();
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(3600 * 5 + 60 * 7 + 9)) +
                    std::chrono::nanoseconds(42);
  const struct {
    const char* file;
    int line;
    spdlog::level::level_enum level;
    const char* text;
    const char* expected;
  } cases[] = {
      {"/src/engine/io/internal/reader.cpp", 12, spdlog::level::info, "io: ready",
       "05:07:09.000000042 [77] reader.cpp:12                LOG_INFO      kemlin       io: ready\n"},
      {"C:\\src\\a_very_long_file_name_for_the_column.cpp", 1234, spdlog::level::warn, "x: y",
       "05:07:09.000000042 [77] a_very_long_file_name_for_the_column.cpp:1234 LOG_WARNING   kemlin       x: y\n"},
  };
  for (const auto& test : cases) {
    spdlog::details::log_msg msg(time, spdlog::source_loc{test.file, test.line, "f"}, "kemlin", test.level,
                                 test.text);
    msg.thread_id = 77;
    internal::LineFormatter formatter;
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), test.expected);
  }
}

// Columns are counted as fmt counts them, also for a file name that is not ASCII.
TEST(LogLine, PadsByColumnsAsFmtDoes) {
  const struct {
    const char* file;
    const char* level;
  } cases[] = {{"/src/r\xc3\xa9sum\xc3\xa9.cpp", "INFO"}, {"plain.cpp", "WARNING"}, {"", "ERROR"}};
  for (const auto& test : cases) {
    internal::LineFields fields;
    fields.time_ns = 0;
    fields.thread_id = 5;
    fields.file = test.file;
    fields.line = 9;
    fields.level = test.level;
    fields.logger = "kemlin";
    fields.message = "m";
    internal::LineClock clock;
    fmt::memory_buffer out;
    internal::FormatLine(out, clock, fields);
    std::string_view file = test.file;
    if (const std::size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    const std::string location = file.empty() ? std::string() : fmt::format("{}:{}", file, 9);
    const std::string expected = fmt::format(" [5] {:<28} LOG_{:<9} {:<12} m\n", location, test.level, "kemlin");
    const std::string line(out.data(), out.size());
    ASSERT_GT(line.size(), 18u);
    EXPECT_EQ(line.substr(18), expected);
  }
}

TEST(LogPath, LiesInTheProgramFolderElseBesideTheProgramPath) {
  const struct {
    const char* folder;
    const char* program;
    const char* expected;
  } cases[] = {
      {"/opt/kemlin", "anything", "/opt/kemlin/kemlin.log"},
      {"/opt/kemlin/", "/elsewhere/kemlin", "/opt/kemlin/kemlin.log"},
      {"/", "kemlin", "/kemlin.log"},
      {"", "bin/kemlin", "bin/kemlin.log"},
      {"", "C:\\games\\kemlin.exe", "C:\\games\\kemlin.log"},
      {"", "kemlin", "kemlin.log"},
      {"", nullptr, "kemlin.log"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ProcessLogPath(test.folder, test.program), test.expected)
        << test.folder << " " << (test.program != nullptr ? test.program : "(null)");
  }
}

}  // namespace
}  // namespace kemlin::log
