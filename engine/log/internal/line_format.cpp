#include "engine/log/internal/line_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace kemlin::log::internal {

void FormatLine(fmt::memory_buffer& dest, LineClock& clock, const LineFields& fields) {
  const std::int64_t second_count = fields.time_ns / 1000000000;
  const std::int64_t nanoseconds = fields.time_ns - second_count * 1000000000;
  const std::time_t second = static_cast<std::time_t>(second_count);
  if (second != clock.second) {
    localtime_r(&second, &clock.local);
    clock.second = second;
  }
  std::string_view file = fields.file;
  const std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  fmt::memory_buffer location;
  if (!file.empty()) fmt::format_to(std::back_inserter(location), "{}:{}", file, fields.line);
  fmt::format_to(std::back_inserter(dest), "{:02}:{:02}:{:02}.{:09} [{}] {:<28} LOG_{:<9} {:<12} {}\n",
                 clock.local.tm_hour, clock.local.tm_min, clock.local.tm_sec, nanoseconds, fields.thread_id,
                 std::string_view(location.data(), location.size()), fields.level, fields.logger,
                 fields.message);
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  LineFields fields;
  fields.time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(msg.time.time_since_epoch()).count();
  fields.thread_id = msg.thread_id;
  fields.file = msg.source.filename != nullptr ? msg.source.filename : "";
  fields.line = msg.source.line;
  fields.level = LevelWord(msg.level);
  fields.logger = std::string_view(msg.logger_name.data(), msg.logger_name.size());
  fields.message = std::string_view(msg.payload.data(), msg.payload.size());
  fmt::memory_buffer line;
  FormatLine(line, clock_, fields);
  dest.append(line.data(), line.data() + line.size());
}

spdlog::level::level_enum ToLibraryLevel(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

std::string_view LevelWord(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE_L1";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NONE";
  }
}

std::string_view LevelWord(Level level) { return LevelWord(ToLibraryLevel(level)); }

std::optional<Level> ParseLevel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "trace" || lower == "tracel1" || lower == "tracel2" || lower == "tracel3" ||
      lower == "trace_l1" || lower == "trace_l2" || lower == "trace_l3" || lower == "debug") {
    return Level::Debug;
  }
  if (lower == "info") return Level::Info;
  if (lower == "notice" || lower == "warning") return Level::Warning;
  if (lower == "error") return Level::Error;
  if (lower == "critical" || lower == "none") return Level::Off;
  return std::nullopt;
}

}  // namespace kemlin::log::internal
