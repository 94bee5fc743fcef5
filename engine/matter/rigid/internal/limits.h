#pragma once

// The cell range the store works in: bricks are saved only within +-2^20 brick
// coordinates, and a dig keeps its cells (and its collapse's reach) well inside that range,
// so cell arithmetic never leaves 32 bits and every brick it writes has a key of its own.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kemlin::matter::rigid {

inline constexpr std::int32_t kSavedBrickMin = -(1 << 20);
inline constexpr std::int32_t kSavedBrickMax = (1 << 20) - 1;
// Room around a dig for its collapse box and for rubble falling below it.
inline constexpr std::int64_t kDigMarginCells = 1024;
inline constexpr std::int64_t kDigCellMin = std::int64_t{kSavedBrickMin} * 8 + kDigMarginCells;
inline constexpr std::int64_t kDigCellMax = (std::int64_t{kSavedBrickMax} + 1) * 8 - 1 - kDigMarginCells;
// Centres beyond this are refused before any arithmetic on them.
inline constexpr std::int64_t kMaxCentreMm = std::int64_t{1} << 40;

inline std::int32_t ClampCell(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace kemlin::matter::rigid
