#pragma once

// The island's coarse water balance: per basin of the seed, the water it holds (ml). Each
// interval takes infiltration and evaporation from the top lake surfaces, routes the rain
// down the basin tree (filling, spilling over outlets and downstream) and reads each
// basin's level from its stage table. Integer arithmetic throughout.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/matter/flow/api/basin_seed.h"

namespace kemlin::matter::flow {

inline constexpr std::int32_t kNoLake = INT32_MIN;

// Levels in cm per basin (kNoLake where a basin holds no lake of its own), or nullopt with
// `volumes` untouched when the inputs are refused: a count that differs from the basins, a
// negative depth or rain, rain summing to 2^62 or more, or a seed that CheckBasinSeed
// refuses.
std::optional<std::vector<std::int32_t>> Balance(const BasinSeed& seed, std::vector<std::int64_t>& volumes,
                                                 std::span<const std::int64_t> rain_ml, std::int32_t infiltration_um,
                                                 std::int32_t evaporation_um);

}  // namespace kemlin::matter::flow
