#pragma once

// The ECS systems that cost the most main-thread time per frame, as one log line.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::size_t kLoggedSystems = 15;

// "cpu systems (avg ms per frame, all A):" followed by " path avg," for the costliest
// systems; nothing when `frames` is 0.
std::optional<std::string> SystemTimesLine(const kecs::world& world, std::uint64_t frames);

// Logs that line at info level.
void LogSystemTimes(const kecs::world& world, std::uint64_t frames);

}  // namespace kemlin::app::tools
