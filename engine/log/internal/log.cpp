// Interim synchronous logger: writes each emitted line to standard error. The
// asynchronous spdlog-backed logger with the file sink replaces this file.

#include "engine/log/api/log.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kemlin::log {

class Logger {
 public:
  std::atomic<Level> level{Level::Info};
  std::mutex mutex;
};

namespace {
Logger g_logger;
std::atomic<Logger*> g_process_logger{nullptr};
}  // namespace

Logger* Init(const Options&) {
  Logger* expected = nullptr;
  g_process_logger.compare_exchange_strong(expected, &g_logger);
  return &g_logger;
}

Logger* Get() { return Init(Options{}); }

void StartProcessLog(const char*) { Init(Options{}); }

void FlushLog() { std::fflush(stderr); }

void StopLog() { FlushLog(); }

bool Enabled(Level level) {
  Logger* logger = g_process_logger.load(std::memory_order_acquire);
  return logger != nullptr && level >= logger->level.load(std::memory_order_relaxed);
}

void Write(Level level, const char* file, int line, const char*, fmt::string_view format,
           fmt::format_args args) {
  static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "OFF"};
  const std::string text = fmt::vformat(format, args);
  std::lock_guard lock(g_logger.mutex);
  fmt::print(stderr, "{}:{} LOG_{:<9} {}\n", file, line, kNames[static_cast<int>(level)], text);
}

}  // namespace kemlin::log
