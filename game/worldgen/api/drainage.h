#pragma once

// The integer drainage network and basin hierarchy of final ground heights in whole
// centimetres: filled levels flat at each depression's spill, receivers, flood order,
// catchments, and the nested basins with their level-volume-area tables.

#include <cstdint>
#include <span>
#include <vector>

#include "game/worldgen/api/erosion_grid.h"

namespace kemlin::worldgen {

struct Basin {
  std::int32_t parent = -1;      // basin formed when this one and its neighbour filled
  std::int32_t overflow = -1;    // with a parent: the basin taking its water when full
  std::int32_t downstream = -1;  // top basin: the top basin it spills into, −1 for the sea
  std::int32_t spill_cm = 0;
  std::int32_t floor_cm = 0;
  std::int32_t outlet_cell = 0;
  std::int64_t capacity_ml = 0;  // below spill_cm, children included
  std::int64_t area_m2 = 0;      // ground of its own depression and those absorbed into it
  std::int32_t first_stage = 0;
  std::int32_t stage_count = 0;
};

struct BasinStage {
  std::int32_t level_cm = 0;
  std::int64_t volume_ml = 0;  // below level_cm
  std::int64_t area_m2 = 0;    // ground strictly below level_cm
};

struct DrainageTables {
  std::vector<std::int32_t> ground_cm;
  std::vector<std::int32_t> filled_cm;
  std::vector<std::int32_t> receiver;     // the cell itself for outlets
  std::vector<std::int32_t> flood_order;  // non-outlet cells in flood order
  std::vector<std::int64_t> catchment_m2;
  std::vector<std::int32_t> cell_basin;   // innermost live basin, or −1
  std::vector<Basin> basins;
  std::vector<BasinStage> stages;

  DrainageTables() = default;
  DrainageTables(const DrainageTables&) = default;
  DrainageTables& operator=(const DrainageTables&) = default;
  // Moving leaves the source empty.
  DrainageTables(DrainageTables&& other) noexcept { *this = std::move(other); }
  DrainageTables& operator=(DrainageTables&& other) noexcept;
};

struct BasinAnalysisParams {
  std::int32_t sea_level_cm = 0;
  std::int64_t least_volume_ml = 5'000'000;
  std::int32_t least_depth_cm = 2;  // at least 1
};

// Fills every member of `tables` from `heights` (grid.cells() values).
void AnalyseBasins(DrainageTables& tables, std::span<const std::int32_t> heights, const BasinAnalysisParams& params,
                   ErosionGrid grid = ErosionGrid{});

}  // namespace kemlin::worldgen
