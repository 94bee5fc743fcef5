#pragma once

// The island's drainage basins as the liquid simulation takes them: binary merge trees of
// depressions (leaves first, roots last) and one shared table of fill stages. Levels in cm,
// volumes in ml, areas in m^2 (1 um over 1 m^2 is 1 ml). Built once and shared as const.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::matter::flow {

struct BasinSeed {
  struct Basin {
    std::int32_t parent = -1;      // basin it merges into with its sibling; -1 at the top
    std::int32_t outlet = -1;      // basin that takes the overflow when full; -1 off the map
    std::int32_t spill_cm = 0;
    std::int32_t floor_cm = 0;
    std::int64_t capacity_ml = 0;  // between floor and spill
    std::int64_t catchment_m2 = 0;
    std::int32_t first_stage = 0;
    std::int32_t stage_count = 0;
    std::int32_t downstream = -1;  // top basins: the top basin that takes what it sheds
  };
  struct Stage {
    std::int32_t level_cm = 0;
    std::int64_t volume_ml = 0;
    std::int64_t wet_area_m2 = 0;
  };
  std::vector<Basin> basins;
  std::vector<Stage> stages;
};

// Nothing when the seed keeps every rule of the basin tree (parents after their two
// children, stage runs inside the table from floor to spill with rising levels and
// non-falling volume and area, outlets inside the sibling's subtree, downstream only
// between top basins and never in a circle); else the first broken rule as
// "basin <n>: <reason>" (or "too many basins"). Reads nothing outside the two tables.
std::optional<std::string> CheckBasinSeed(const BasinSeed& seed);

// 64-bit FNV-1a over the counts and every field, little-endian, in declaration order.
std::uint64_t SeedHash(const BasinSeed& seed);

}  // namespace kemlin::matter::flow
