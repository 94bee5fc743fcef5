#pragma once

// The log line layout: "%(time) [%(thread_id)] %(short_source_location:<28)
// LOG_%(log_level:<9) %(logger:<12) %(message)%(mdc)" with the time as
// "%H:%M:%S.%Qns" in local time, ending in a line feed.

#include <spdlog/formatter.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/log/api/log.h"

namespace kemlin::log::internal {

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  std::time_t cached_second_ = -1;
  std::tm cached_time_{};
};

spdlog::level::level_enum ToLibraryLevel(Level level);
std::string_view LevelWord(spdlog::level::level_enum level);

// QUILL_LOG_LEVEL values, case-insensitive: trace (and tracel1..3), debug, info, notice,
// warning, error, critical, none. Levels between ours map to the next one up.
std::optional<Level> ParseLevel(std::string_view text);

}  // namespace kemlin::log::internal
