#include "engine/log/internal/line_format.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace kemlin::log::internal {

namespace {

void AppendDigits(fmt::memory_buffer& dest, std::uint64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  dest.append(digits, digits + width);
}

// Left-aligned in `width` columns. fmt counts columns by code point (and wide characters
// twice); for ASCII text that is the byte count, which is all the fast way handles.
void AppendPadded(fmt::memory_buffer& dest, std::string_view text, std::size_t width) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    fmt::format_to(fmt::appender(dest), "{:<{}}", text, width);
    return;
  }
  dest.append(text.data(), text.data() + text.size());
  for (std::size_t column = text.size(); column < width; ++column) dest.push_back(' ');
}

}  // namespace

// Written field by field rather than through a format string: the backend writes every
// line, and fmt's parsing and column counting of the padded fields were most of its time
// per line.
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
  char location[256];
  std::size_t location_size = 0;
  if (!file.empty()) {
    const auto written = fmt::format_to_n(location, sizeof location, FMT_COMPILE("{}:{}"), file, fields.line);
    location_size = written.size;
  }
  fmt::memory_buffer spilled;  // a location longer than the stack buffer
  std::string_view location_text(location, location_size);
  if (location_size > sizeof location) {
    fmt::format_to(fmt::appender(spilled), FMT_COMPILE("{}:{}"), file, fields.line);
    location_text = std::string_view(spilled.data(), spilled.size());
  }
  AppendDigits(dest, static_cast<std::uint64_t>(clock.local.tm_hour), 2);
  dest.push_back(':');
  AppendDigits(dest, static_cast<std::uint64_t>(clock.local.tm_min), 2);
  dest.push_back(':');
  AppendDigits(dest, static_cast<std::uint64_t>(clock.local.tm_sec), 2);
  dest.push_back('.');
  AppendDigits(dest, static_cast<std::uint64_t>(nanoseconds), 9);
  dest.append(std::string_view(" ["));
  const fmt::format_int thread(fields.thread_id);
  dest.append(thread.data(), thread.data() + thread.size());
  dest.append(std::string_view("] "));
  AppendPadded(dest, location_text, 28);
  dest.append(std::string_view(" LOG_"));
  AppendPadded(dest, fields.level, 9);
  dest.push_back(' ');
  AppendPadded(dest, fields.logger, 12);
  dest.push_back(' ');
  dest.append(fields.message.data(), fields.message.data() + fields.message.size());
  dest.push_back('\n');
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
