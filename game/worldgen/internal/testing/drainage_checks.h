#pragma once

// The invariants of drainage tables that every analysis must satisfy, whatever the ground.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "game/worldgen/api/drainage.h"

namespace kemlin::worldgen::testing {

inline void CheckInvariants(const DrainageTables& t, ErosionGrid grid, std::int32_t sea) {
  const auto cells = static_cast<std::size_t>(grid.cells());
  std::vector<std::size_t> position(cells, SIZE_MAX);
  for (std::size_t k = 0; k < t.flood_order.size(); ++k) position[t.flood_order[k]] = k;
  std::int64_t outlet_catchment = 0;
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    ASSERT_GE(t.filled_cm[c], t.ground_cm[c]);
    const bool outlet = grid.OnBorder(c) || sea >= t.ground_cm[c];
    const std::int32_t r = t.receiver[c];
    if (outlet) {
      ASSERT_EQ(r, c);
      ASSERT_EQ(position[c], SIZE_MAX);
      outlet_catchment += t.catchment_m2[c];
    } else {
      ASSERT_NE(position[c], SIZE_MAX);
      ASSERT_TRUE(position[r] == SIZE_MAX || position[r] < position[c]) << "receiver " << r << " of " << c;
    }
  }
  EXPECT_EQ(outlet_catchment, 256 * static_cast<std::int64_t>(grid.cells()));

  std::vector<int> children(t.basins.size(), 0);
  for (std::size_t b = 0; b < t.basins.size(); ++b) {
    const Basin& basin = t.basins[b];
    ASSERT_GE(basin.stage_count, 1);
    const BasinStage* stages = &t.stages[static_cast<std::size_t>(basin.first_stage)];
    EXPECT_EQ(stages[0].level_cm, basin.floor_cm);
    EXPECT_EQ(stages[basin.stage_count - 1].volume_ml, basin.capacity_ml);
    if (basin.spill_cm > basin.floor_cm) {
      EXPECT_EQ(stages[basin.stage_count - 1].level_cm, basin.spill_cm);
    }
    for (int s = 1; s < basin.stage_count; ++s) {
      EXPECT_GT(stages[s].level_cm, stages[s - 1].level_cm);
      EXPECT_GE(stages[s].volume_ml, stages[s - 1].volume_ml);
      EXPECT_GE(stages[s].area_m2, stages[s - 1].area_m2);
    }
    if (basin.parent >= 0) {
      ++children[static_cast<std::size_t>(basin.parent)];
      EXPECT_EQ(basin.spill_cm, t.basins[static_cast<std::size_t>(basin.parent)].floor_cm);
      EXPECT_EQ(basin.downstream, -1);
      EXPECT_GE(basin.overflow, 0);
    } else {
      EXPECT_EQ(basin.overflow, -1);
    }
    // Following downstream never returns to the start.
    std::set<std::size_t> seen{b};
    for (std::int32_t d = basin.downstream; d >= 0; d = t.basins[static_cast<std::size_t>(d)].downstream) {
      ASSERT_EQ(t.basins[static_cast<std::size_t>(d)].parent, -1) << "downstream names a top basin";
      ASSERT_TRUE(seen.insert(static_cast<std::size_t>(d)).second) << "downstream cycles from basin " << b;
    }
  }
  for (const int n : children) EXPECT_LE(n, 2);
  for (const std::int32_t b : t.cell_basin) ASSERT_LT(b, static_cast<std::int32_t>(t.basins.size()));
}

}  // namespace kemlin::worldgen::testing
