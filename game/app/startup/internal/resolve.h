#pragma once

// Launch resolution: turns the launch options, the built-in client configuration and the
// snapshot and resume files into the singletons other modules read. Used by the start-up
// module's constructor; exposed here for its tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "game/app/api/launch.h"
#include "game/app/startup/api/client_config.h"
#include "game/app/api/options.h"

namespace kecs {
class world;
}

namespace kemlin::app::startup {

// Larger files are refused rather than read into memory whole.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxResumeFileBytes = std::size_t{1} << 20;

// A resume file's point: one JSON object with exactly the members seed, x, y, z, yaw,
// pitch, vx, vy, vz, all numbers (seed a whole number). None for anything else.
std::optional<ResumePoint> ReadResumePoint(std::string_view text);

// Empty on success; otherwise why the launch cannot start. What was set before a failure
// stays set.
std::string Resolve(kecs::world& world, Options options);

}  // namespace kemlin::app::startup
