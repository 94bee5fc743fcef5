#pragma once

// The log line layout: "%(time) [%(thread_id)] %(short_source_location:<28)
// LOG_%(log_level:<9) %(logger:<12) %(message)%(mdc)" with the time as
// "%H:%M:%S.%Qns" in local time, ending in a line feed.

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "engine/log/api/log.h"

namespace kemlin::log::internal {

// The local time of the last second a line was stamped with: the conversion is the
// costly part and consecutive lines mostly share their second.
struct LineClock {
  std::time_t second = -1;
  std::tm local{};
};

struct LineFields {
  std::int64_t time_ns = 0;  // since the epoch
  std::uint64_t thread_id = 0;
  std::string_view file;  // the source path; only its last component is written
  int line = 0;
  std::string_view level;  // LevelWord
  std::string_view logger;
  std::string_view message;
};

// Appends one line to `dest`.
void FormatLine(fmt::memory_buffer& dest, LineClock& clock, const LineFields& fields);

// The same layout for a record in the logging library's form.
class LineFormatter final {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest);

 private:
  LineClock clock_;
};

spdlog::level::level_enum ToLibraryLevel(Level level);
std::string_view LevelWord(spdlog::level::level_enum level);
std::string_view LevelWord(Level level);

// QUILL_LOG_LEVEL values, case-insensitive: trace (and tracel1..3), debug, info, notice,
// warning, error, critical, none. Levels between ours map to the next one up.
std::optional<Level> ParseLevel(std::string_view text);

}  // namespace kemlin::log::internal
