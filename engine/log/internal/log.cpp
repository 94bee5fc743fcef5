// The process logger over spdlog: one asynchronous logger "kemlin" whose single backend
// thread "log" formats and writes every record, blocking callers while its queue is full.

#include "engine/log/api/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/crash/api/paths.h"
#include "engine/log/internal/line_format.h"
#include "engine/log/internal/stdio_sink.h"

namespace kemlin::log {

namespace {

constexpr std::size_t kQueueRecords = 8192;

// The last sink: counts what the backend has written and the flushes it has finished,
// which is how callers learn that their records reached every sink.
class ProgressSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg&) override {
    written.fetch_add(1, std::memory_order_release);
  }
  void flush() override { flushed.fetch_add(1, std::memory_order_release); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> flushed{0};
};

}  // namespace

class Logger {
 public:
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> impl;
  std::shared_ptr<ProgressSink> progress;
  std::atomic<Level> level{Level::Info};
};

namespace {

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_init_mutex;
std::atomic<std::uint64_t> g_posted{0};
std::atomic<std::uint64_t> g_flush_tickets{0};
std::atomic<bool> g_stopped{false};
// Statements between their stop check and their post; the stop waits for them so no
// record is posted to a backend that has gone.
std::atomic<int> g_posting{0};
// Set once the backend has written everything; synchronous writes wait for it so each
// thread's lines stay in order across the stop.
std::atomic<bool> g_stop_complete{false};
std::atomic<std::uint32_t> g_backend_thread{0};
std::atomic<crash::ExceptionFilter> g_previous_filter{nullptr};
std::mutex g_synchronous_mutex;

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Early messages: at most 1024 characters and a line feed, character by character.
void PrintEarly(const std::string& text) {
  const std::size_t length = text.size() < 1024 ? text.size() : 1024;
  for (std::size_t i = 0; i < length; ++i) std::fputc(text[i], stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Level LevelFromEnvironment() {
  const char* value = std::getenv("QUILL_LOG_LEVEL");
  if (value == nullptr || *value == '\0') return Level::Info;
  if (const auto level = internal::ParseLevel(value)) return *level;
  PrintEarly(fmt::format("log: unknown QUILL_LOG_LEVEL {}; using info", value));
  return Level::Info;
}

void StopAtExit() { StopLog(); }

Logger* Create(const Options& options) {
  auto* logger = new Logger();
  logger->pool = std::make_shared<spdlog::details::thread_pool>(
      kQueueRecords, 1,
      [] {
        ::pthread_setname_np(::pthread_self(), "log");
        g_backend_thread.store(ThreadId(), std::memory_order_release);
      },
      [] {});
  std::vector<spdlog::sink_ptr> sinks;
  if (options.file != nullptr) {
    if (std::FILE* stream = std::fopen(options.file, "wb")) {
      sinks.push_back(std::make_shared<internal::StdioSink>(stream, true));
    } else {
      PrintEarly(fmt::format("log: cannot open {}", options.file));
    }
  }
  if (options.console) sinks.push_back(std::make_shared<internal::StdioSink>(stderr, false));
  logger->progress = std::make_shared<ProgressSink>();
  sinks.push_back(logger->progress);
  logger->impl = std::make_shared<spdlog::async_logger>("kemlin", sinks.begin(), sinks.end(), logger->pool,
                                                        spdlog::async_overflow_policy::block);
  logger->impl->set_formatter(std::make_unique<internal::LineFormatter>());
  logger->impl->set_level(spdlog::level::trace);
  logger->impl->flush_on(spdlog::level::off);
  logger->level.store(LevelFromEnvironment(), std::memory_order_relaxed);
  return logger;
}

void WriteSynchronously(Level level, const char* file, int line, const char* function,
                        std::string_view text) {
  spdlog::details::log_msg msg(spdlog::source_loc{file, line, function}, "kemlin",
                               internal::ToLibraryLevel(level), text);
  internal::LineFormatter formatter;
  spdlog::memory_buf_t buffer;
  formatter.format(msg, buffer);
  std::lock_guard lock(g_synchronous_mutex);
  std::fwrite(buffer.data(), 1, buffer.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Logger* Init(const Options& options) {
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  std::lock_guard lock(g_init_mutex);
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  Logger* logger = Create(options);
  g_logger.store(logger, std::memory_order_release);
  // Records still queued when the process exits without StopLog are written first.
  std::atexit(&StopAtExit);
  return logger;
}

Logger* Get() {
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  return Init(Options{});
}

std::string ProcessLogPath(const char* program_path) {
  std::string folder = crash::ProgramFolder();
  if (!folder.empty()) {
    if (folder.back() != '/') folder.push_back('/');
    return folder + "kemlin.log";
  }
  const std::string_view path = program_path != nullptr ? program_path : "";
  const std::size_t separator = path.find_last_of("/\\");
  const std::string prefix =
      separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
  return prefix + "kemlin.log";
}

void StartProcessLog(const char* program_path, crash::ExceptionFilter filter) {
  StartProcessLogAt(ProcessLogPath(program_path), filter);
}

void StartProcessLogAt(const std::string& log_path, crash::ExceptionFilter filter) {
  if (filter != nullptr) {
    const crash::ExceptionFilter previous = crash::SetUnhandledExceptionFilter(filter);
    if (previous != filter) g_previous_filter.store(previous, std::memory_order_release);
  }
  // Open first and move the descriptor under standard error: a failed open leaves
  // standard error where it was, which reopening the stream in place would not.
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool redirected = false;
  if (fd >= 0) {
    std::fflush(stderr);
    redirected = ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    ::close(fd);
  }
  if (redirected) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    Init(Options{nullptr, true});
  } else {
    Init(Options{log_path.c_str(), true});
  }
}

crash::ExceptionFilter PreviousExceptionFilter() {
  return g_previous_filter.load(std::memory_order_acquire);
}

bool OnBackendThread() {
  const std::uint32_t backend = g_backend_thread.load(std::memory_order_acquire);
  return backend != 0 && backend == ThreadId();
}

void FlushLog() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread()) return;
  g_posting.fetch_add(1, std::memory_order_seq_cst);
  if (g_stopped.load(std::memory_order_seq_cst)) {
    g_posting.fetch_sub(1, std::memory_order_seq_cst);
    std::fflush(stderr);
    return;
  }
  // A flush message posted after our ticket was drawn also covers our records, so
  // waiting for as many finished flushes as tickets drawn is enough.
  const std::uint64_t ticket = g_flush_tickets.fetch_add(1, std::memory_order_acq_rel) + 1;
  logger->impl->flush();
  g_posting.fetch_sub(1, std::memory_order_seq_cst);
  while (logger->progress->flushed.load(std::memory_order_acquire) < ticket) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(100));
  }
}

bool FlushLogBounded(int timeout_ms) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread() || g_stopped.load(std::memory_order_acquire)) return true;
  const std::uint64_t target = g_posted.load(std::memory_order_acquire);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (logger->progress->written.load(std::memory_order_acquire) >= target) return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed_ms =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (elapsed_ms >= timeout_ms) return false;
    timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
}

void StopLog() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread()) return;
  std::lock_guard lock(g_init_mutex);
  if (g_stopped.load(std::memory_order_acquire)) return;
  g_stopped.store(true, std::memory_order_seq_cst);
  while (g_posting.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  // Stopped is set, so FlushLog would only flush the stream: wait for the backend here.
  const std::uint64_t ticket = g_flush_tickets.fetch_add(1, std::memory_order_acq_rel) + 1;
  logger->impl->flush();
  while (logger->progress->flushed.load(std::memory_order_acquire) < ticket) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(100));
  }
  // The logger keeps only a weak reference to its pool; dropping ours ends the thread
  // after it has written what remains.
  logger->pool.reset();
  g_stop_complete.store(true, std::memory_order_release);
}

Level CurrentLevel() {
  Logger* logger = Get();
  return logger->level.load(std::memory_order_relaxed);
}

bool Enabled(Level level) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) logger = Get();
  return level != Level::Off && level >= logger->level.load(std::memory_order_relaxed);
}

void Write(Level level, const char* file, int line, const char* function, fmt::string_view format,
           fmt::format_args args) {
  Logger* logger = Get();
  fmt::memory_buffer text;
  fmt::vformat_to(std::back_inserter(text), format, args);
  const std::string_view message(text.data(), text.size());
  g_posting.fetch_add(1, std::memory_order_seq_cst);
  if (g_stopped.load(std::memory_order_seq_cst)) {
    g_posting.fetch_sub(1, std::memory_order_seq_cst);
    while (!g_stop_complete.load(std::memory_order_acquire)) std::this_thread::yield();
    WriteSynchronously(level, file, line, function, message);
    return;
  }
  g_posted.fetch_add(1, std::memory_order_acq_rel);
  logger->impl->log(spdlog::source_loc{file, line, function}, internal::ToLibraryLevel(level),
                    spdlog::string_view_t(message.data(), message.size()));
  g_posting.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace kemlin::log
