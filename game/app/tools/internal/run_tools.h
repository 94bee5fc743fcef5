#pragma once

// The tools module: installs the developer tools the launch request asks for, each with
// its order key among the run tools.

#include <cstdint>

#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kSnapshotToolOrder = -1;
inline constexpr std::int32_t kReplayToolOrder = 1;
inline constexpr std::int32_t kBenchToolOrder = 2;

class RunTools {
 public:
  explicit RunTools(kecs::world& world);
};

}  // namespace kemlin::app::tools
