#pragma once

// The process log. Call sites use the KEMLIN_LOG_* macros with fmt-style formats:
//   KEMLIN_LOG_INFO("io: {} ({})", path, reason);
// A statement below the logger's level costs one load and a compare. An emitted statement
// copies its arguments into the calling thread's own queue; one backend thread named
// "log" formats the records and writes them, each thread's in the order it made them. A
// full queue makes the caller wait, never drops.

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/log/api/log_args.h"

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
// Redirects standard error to the file ProcessLogPath names and creates the logger.
void StartProcessLog(std::string_view program_folder, const char* program_path);
// The same with the log file named directly.
void StartProcessLogAt(const std::string& log_path);
// "kemlin.log" in `program_folder` (the running program's folder, which the caller looks
// up), else in the folder of `program_path` up to its last '/' or '\'.
std::string ProcessLogPath(std::string_view program_folder, const char* program_path);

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
// Formats on the calling thread, then queues the text: for arguments that cannot be
// copied as plain values, and for statements after StopLog.
void Write(Level level, const char* file, int line, const char* function, fmt::string_view format,
           fmt::format_args args);

namespace detail {
// Reserves `size` argument bytes in the calling thread's queue for one record and returns
// where to write them; Commit publishes the record. Null after StopLog.
unsigned char* Begin(Level level, const char* file, int line, fmt::string_view format, Decoder decoder,
                     std::size_t size);
void Commit();
}  // namespace detail

template <typename... Args>
void Emit(Level level, const char* file, int line, const char* function,
          fmt::format_string<Args...> format, Args&&... args) {
  if constexpr (detail::kAllStorable<Args...>) {
    if ((detail::Encodable(args) && ...)) {
      const std::size_t size = (std::size_t{0} + ... + detail::ArgOf<Args>::Size(args));
      unsigned char* out = detail::Begin(level, file, line, fmt::string_view(format),
                                         &detail::Decode<detail::ArgOf<Args>...>, size);
      if (out != nullptr) {
        ((out = detail::ArgOf<Args>::Write(out, args)), ...);
        detail::Commit();
        return;
      }
    }
  }
  Write(level, file, line, function, format, fmt::make_format_args(args...));
}

}  // namespace kemlin::log

// The format must be a string literal (the "" makes anything else fail to compile): the
// backend formats after the statement has returned, so the text must live for good.
#define KEMLIN_LOG_AT(level, ...)                                                         \
  do {                                                                                    \
    if (::kemlin::log::Enabled(level))                                                    \
      ::kemlin::log::Emit(level, __FILE__, __LINE__, static_cast<const char*>(__func__), \
                          "" __VA_ARGS__);                                                \
  } while (false)

#define KEMLIN_LOG_DEBUG(...) KEMLIN_LOG_AT(::kemlin::log::Level::Debug, __VA_ARGS__)
#define KEMLIN_LOG_INFO(...) KEMLIN_LOG_AT(::kemlin::log::Level::Info, __VA_ARGS__)
#define KEMLIN_LOG_WARNING(...) KEMLIN_LOG_AT(::kemlin::log::Level::Warning, __VA_ARGS__)
#define KEMLIN_LOG_ERROR(...) KEMLIN_LOG_AT(::kemlin::log::Level::Error, __VA_ARGS__)
