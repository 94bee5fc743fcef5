#pragma once

// The process log. Call sites use the KEMLIN_LOG_* macros with fmt-style formats:
//   KEMLIN_LOG_INFO("io: {} ({})", path, reason);
// A statement below the logger's level costs one load and a compare; arguments are
// formatted only when the statement is emitted. Records are queued and written in order
// by one backend thread named "log"; a full queue makes the caller wait, never drops.

#include <fmt/core.h>

#include <cstdint>
#include <string>

#include "engine/crash/api/exception.h"

namespace kemlin::log {

enum class Level : std::uint8_t { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

struct Options {
  const char* file = nullptr;  // a file to write, or null for none
  bool console = true;         // write to standard error
};

class Logger;

// Creates the process logger on the first call; later calls return it and ignore options.
Logger* Init(const Options& options);
// The process logger, created console-only on first use.
Logger* Get();
// Redirects standard error to "kemlin.log" in the program's folder, installs `filter` as
// the process's unhandled-exception filter (keeping the one it replaces, see
// PreviousExceptionFilter) and creates the logger.
void StartProcessLog(const char* program_path, crash::ExceptionFilter filter = nullptr);
// The same with the log file named directly.
void StartProcessLogAt(const std::string& log_path, crash::ExceptionFilter filter = nullptr);
// The log file StartProcessLog uses: the running program's folder (from /proc/self/exe),
// else the folder of `program_path` up to its last '/' or '\', plus "kemlin.log".
std::string ProcessLogPath(const char* program_path);
// The filter StartProcessLog replaced, or null; a process filter chains to it.
crash::ExceptionFilter PreviousExceptionFilter();

// Waits until everything logged before the call is written. No-op without a logger or
// on the backend thread.
void FlushLog();
// Flushes and stops the backend; called once at process end. Later statements are
// written synchronously to standard error.
void StopLog();
// Crash-time flush: waits at most `timeout_ms` for the backend to write what is queued.
// Takes no lock and allocates nothing; returns false when the time ran out.
bool FlushLogBounded(int timeout_ms);
// True on the logging backend thread.
bool OnBackendThread();

// The logger's level (Info unless QUILL_LOG_LEVEL says otherwise).
Level CurrentLevel();

// Call-site support for the macros below.
bool Enabled(Level level);
void Write(Level level, const char* file, int line, const char* function, fmt::string_view format,
           fmt::format_args args);

template <typename... Args>
void Emit(Level level, const char* file, int line, const char* function,
          fmt::format_string<Args...> format, Args&&... args) {
  Write(level, file, line, function, format, fmt::make_format_args(args...));
}

}  // namespace kemlin::log

#define KEMLIN_LOG_AT(level, ...)                                                         \
  do {                                                                                    \
    if (::kemlin::log::Enabled(level))                                                    \
      ::kemlin::log::Emit(level, __FILE__, __LINE__, static_cast<const char*>(__func__), \
                          __VA_ARGS__);                                                   \
  } while (false)

#define KEMLIN_LOG_DEBUG(...) KEMLIN_LOG_AT(::kemlin::log::Level::Debug, __VA_ARGS__)
#define KEMLIN_LOG_INFO(...) KEMLIN_LOG_AT(::kemlin::log::Level::Info, __VA_ARGS__)
#define KEMLIN_LOG_WARNING(...) KEMLIN_LOG_AT(::kemlin::log::Level::Warning, __VA_ARGS__)
#define KEMLIN_LOG_ERROR(...) KEMLIN_LOG_AT(::kemlin::log::Level::Error, __VA_ARGS__)
