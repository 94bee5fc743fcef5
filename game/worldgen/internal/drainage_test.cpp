#include "game/worldgen/api/drainage.h"
#include "game/worldgen/internal/testing/drainage_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace kemlin::worldgen {
namespace {

using testing::CheckInvariants;

std::vector<std::int32_t> Grid(ErosionGrid grid, std::int32_t h) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(grid.cells()), h);
}

// The depression-filled level by definition: the lowest possible highest ground on any
// path from the cell to an outlet, found by relaxing until nothing changes.
std::vector<std::int32_t> BruteForceFill(const std::vector<std::int32_t>& ground, ErosionGrid grid, std::int32_t sea) {
  std::vector<std::int32_t> filled(ground.size(), INT32_MAX);
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    if (grid.OnBorder(c) || sea >= ground[c]) filled[c] = ground[c];
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::int32_t c = 0; c < grid.cells(); ++c) {
      for (int d = 0; d < 8; ++d) {
        const std::int32_t n = grid.Neighbour(c, d);
        if (n < 0 || filled[n] == INT32_MAX) continue;
        const std::int32_t via = std::max(ground[c], filled[n]);
        if (via < filled[c]) {
          filled[c] = via;
          changed = true;
        }
      }
    }
  }
  return filled;
}

TEST(AnalyseBasins, EverythingAtOrBelowSeaLevelIsAnOutlet) {
  const ErosionGrid grid{9};
  std::vector<std::int32_t> ground = Grid(grid, -300);
  ground[40] = 0;
  DrainageTables t;
  AnalyseBasins(t, ground, {0, 5'000'000, 2}, grid);
  EXPECT_TRUE(t.flood_order.empty());
  EXPECT_EQ(t.filled_cm, ground);
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    EXPECT_EQ(t.receiver[c], c);
    EXPECT_EQ(t.catchment_m2[c], 256);
    EXPECT_EQ(t.cell_basin[c], -1);
  }
  EXPECT_TRUE(t.basins.empty());
  EXPECT_TRUE(t.stages.empty());
}

TEST(AnalyseBasins, FilledLevelsEqualABruteForceFillOnRandomGrids) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 200; ++trial) {
    const ErosionGrid grid{3 + static_cast<std::int32_t>(rng() % 10)};
    std::uniform_int_distribution<std::int32_t> height(-20, trial % 2 ? 40 : 4);
    std::vector<std::int32_t> ground(static_cast<std::size_t>(grid.cells()));
    for (auto& g : ground) g = height(rng);
    const std::int32_t sea = static_cast<std::int32_t>(rng() % 5) - 2;
    DrainageTables t;
    AnalyseBasins(t, ground, {sea, static_cast<std::int64_t>(rng() % 20'000'000), 1 + static_cast<std::int32_t>(rng() % 4)},
                  grid);
    ASSERT_EQ(t.filled_cm, BruteForceFill(ground, grid, sea)) << "trial " << trial;
    CheckInvariants(t, grid, sea);
    if (::testing::Test::HasFailure()) FAIL() << "trial " << trial;
  }
}

TEST(AnalyseBasins, APitDrainsBackAlongTheFloodPathToItsRim) {
  // Plateau at 100 cm with a one-centimetre pit of two cells; one notch in the border.
  const ErosionGrid grid{7};
  std::vector<std::int32_t> ground = Grid(grid, 100);
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    if (grid.OnBorder(c)) ground[c] = 500;
  }
  ground[3] = 50;               // notch at row 0, column 3
  ground[3 * 7 + 3] = 99;       // the pit
  ground[3 * 7 + 4] = 99;
  DrainageTables t;
  AnalyseBasins(t, ground, {0, 1, 1}, grid);
  EXPECT_EQ(t.filled_cm[3 * 7 + 3], 100);
  EXPECT_EQ(t.filled_cm[3 * 7 + 4], 100);
  // Every interior cell drains, step by step, to the notch.
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    if (grid.OnBorder(c)) continue;
    std::int32_t at = c;
    for (int steps = 0; steps < 49 && at != 3; ++steps) at = t.receiver[at];
    EXPECT_EQ(at, 3) << c;
  }
  EXPECT_EQ(t.catchment_m2[3], 256 * 26);
  // The plateau cells drain along flood parents: none of them towards the pit.
  EXPECT_NE(t.receiver[2 * 7 + 3], 3 * 7 + 3);
  CheckInvariants(t, grid, 0);
}

TEST(AnalyseBasins, NegativeGroundFloodsFirst) {
  const ErosionGrid grid{5};
  std::vector<std::int32_t> ground = Grid(grid, -1000);
  ground[1 * 5 + 1] = 5;
  ground[3 * 5 + 3] = -5;
  DrainageTables t;
  AnalyseBasins(t, ground, {-2000, 1, 1}, grid);
  ASSERT_EQ(t.flood_order.size(), 9u);
  EXPECT_EQ(t.flood_order.back(), 1 * 5 + 1);
  // Among the interior cells at −1000 and −5, the −5 cell comes after every −1000 one.
  EXPECT_EQ(t.flood_order[7], 3 * 5 + 3);
}

TEST(AnalyseBasins, AnAxisDropWinsAnEqualWeightedDiagonalDrop) {
  const ErosionGrid grid{5};
  std::vector<std::int32_t> ground = Grid(grid, 5000);
  const std::int32_t centre = 12;
  ground[centre] = 3000;
  ground[centre + grid.Step(2)] = 2000;     // axis drop 1000 cm
  ground[centre + grid.Step(4)] = 3000 - 1414;  // diagonal drop 1414 cm
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    if (grid.OnBorder(c)) ground[c] = 0;
  }
  DrainageTables t;
  AnalyseBasins(t, ground, {-10, 1, 1}, grid);
  EXPECT_EQ(t.receiver[centre], centre + grid.Step(2));
}

// Ground rising 10 cm per step of Chebyshev distance from the nearest pit.
std::vector<std::int32_t> TwoPits(ErosionGrid grid, std::int32_t pit_a, std::int32_t pit_b) {
  std::vector<std::int32_t> ground(static_cast<std::size_t>(grid.cells()));
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    auto distance = [&](std::int32_t p) {
      return std::max(std::abs(c / grid.size - p / grid.size), std::abs(c % grid.size - p % grid.size));
    };
    ground[c] = grid.OnBorder(c) ? 1000 : 10 + 10 * std::min(distance(pit_a), distance(pit_b));
  }
  return ground;
}

TEST(AnalyseBasins, TwoBigPitsMeetingBelowTheirPassToTheSeaFormAMergedBasin) {
  const ErosionGrid grid{9};
  const std::int32_t a = 4 * 9 + 2;
  const std::int32_t b = 4 * 9 + 6;
  DrainageTables t;
  AnalyseBasins(t, TwoPits(grid, a, b), {0, 1, 2}, grid);
  CheckInvariants(t, grid, 0);
  ASSERT_EQ(t.basins.size(), 3u);
  const Basin& left = t.basins[0];
  const Basin& right = t.basins[1];
  const Basin& merged = t.basins[2];
  EXPECT_EQ(left.parent, 2);
  EXPECT_EQ(right.parent, 2);
  EXPECT_EQ(left.overflow, 1);
  EXPECT_EQ(right.overflow, 0);
  EXPECT_EQ(left.floor_cm, 10);
  EXPECT_EQ(left.spill_cm, 30);
  EXPECT_EQ(merged.floor_cm, 30);
  EXPECT_EQ(merged.spill_cm, 1000);
  EXPECT_EQ(merged.parent, -1);
  EXPECT_EQ(merged.downstream, -1);
  EXPECT_EQ(t.stages[merged.first_stage].volume_ml, left.capacity_ml + right.capacity_ml);
  // A leaf's first stage is its floor with nothing below it.
  EXPECT_EQ(t.stages[left.first_stage].level_cm, 10);
  EXPECT_EQ(t.stages[left.first_stage].volume_ml, 0);
  EXPECT_EQ(t.stages[left.first_stage].area_m2, 0);
  EXPECT_EQ(t.cell_basin[a], 0);
  EXPECT_EQ(t.cell_basin[b], 1);
  // Left basin up to 30 cm: the pit (20 cm deep) and its eight neighbours (10 cm deep).
  EXPECT_EQ(left.capacity_ml, (20 + 8 * 10) * 2'560'000);
}

TEST(AnalyseBasins, APitSpillingIntoATopBasinBecomesATopBasinDownstreamOfIt) {
  const ErosionGrid grid{9};
  const std::int32_t a = 4 * 9 + 2;
  const std::int32_t b = 4 * 9 + 6;
  std::vector<std::int32_t> ground = TwoPits(grid, a, b);
  ground[4 * 9 + 0] = 5;  // a low border cell beside the left pit: its pass is at 20
  DrainageTables t;
  AnalyseBasins(t, ground, {0, 1, 2}, grid);
  CheckInvariants(t, grid, 0);
  ASSERT_EQ(t.basins.size(), 2u);
  EXPECT_EQ(t.basins[0].spill_cm, 20);
  EXPECT_EQ(t.basins[0].downstream, -1);
  // The outlet cell lies inside the basin, at its spill point.
  EXPECT_EQ(t.cell_basin[t.basins[0].outlet_cell], 0);
  EXPECT_LE(ground[t.basins[0].outlet_cell], 20);
  EXPECT_EQ(t.basins[1].spill_cm, 30);
  EXPECT_EQ(t.basins[1].downstream, 0);
}

TEST(AnalyseBasins, ShallowOrSmallPitsAreAbsorbed) {
  struct Case {
    const char* what;
    std::int32_t pit_cm;
    std::int64_t least_volume;
    std::int32_t least_depth;
    bool basin;
  };
  // A single pit cell in a plateau at 100 cm; its pass to the sea is at 100.
  const Case cases[] = {
      {"depth 1 below the least depth 2", 99, 1, 2, false},
      {"depth 2 at the least depth", 98, 1, 2, true},
      {"least depth 0 acts as 1", 99, 1, 0, true},
      {"volume just short", 97, 3 * 2'560'000 + 1, 1, false},
      {"volume reached exactly", 97, 3 * 2'560'000, 1, true},
  };
  const ErosionGrid grid{7};
  for (const Case& c : cases) {
    std::vector<std::int32_t> ground = Grid(grid, 100);
    ground[24] = c.pit_cm;
    DrainageTables t;
    AnalyseBasins(t, ground, {0, c.least_volume, c.least_depth}, grid);
    ASSERT_EQ(t.basins.size(), c.basin ? 1u : 0u) << c.what;
    EXPECT_EQ(t.cell_basin[24], c.basin ? 0 : -1) << c.what;
    if (c.basin) {
      EXPECT_EQ(t.basins[0].capacity_ml, (100 - c.pit_cm) * 2'560'000) << c.what;
      EXPECT_EQ(t.basins[0].spill_cm, 100) << c.what;
    }
    CheckInvariants(t, grid, 0);
  }
}

TEST(AnalyseBasins, EqualBottomCellsShareALabelAndAUShapedFlatMerges) {
  // Two equal bottom cells side by side: one basin holding both.
  const ErosionGrid grid{7};
  std::vector<std::int32_t> ground = Grid(grid, 100);
  ground[3 * 7 + 2] = 90;
  ground[3 * 7 + 3] = 90;
  DrainageTables t;
  AnalyseBasins(t, ground, {0, 1, 1}, grid);
  ASSERT_EQ(t.basins.size(), 1u);
  EXPECT_EQ(t.cell_basin[3 * 7 + 2], 0);
  EXPECT_EQ(t.cell_basin[3 * 7 + 3], 0);
  EXPECT_EQ(t.basins[0].capacity_ml, 2 * 10 * 2'560'000);

  // A U-shaped flat bottom: the right arm's top has no equal neighbour of smaller index,
  // so it starts a second label; the two meet at zero depth and become one basin.
  const ErosionGrid big{9};
  std::vector<std::int32_t> u = Grid(big, 100);
  for (std::int32_t r = 2; r <= 6; ++r) {
    u[r * 9 + 2] = 50;
    u[r * 9 + 6] = 50;
  }
  for (std::int32_t c = 2; c <= 6; ++c) u[6 * 9 + c] = 50;
  AnalyseBasins(t, u, {0, 1, 1}, big);
  CheckInvariants(t, big, 0);
  ASSERT_EQ(t.basins.size(), 1u);
  EXPECT_EQ(t.cell_basin[2 * 9 + 2], 0);
  EXPECT_EQ(t.cell_basin[2 * 9 + 6], 0);
  EXPECT_EQ(t.basins[0].capacity_ml, 13 * 50 * 2'560'000);
  EXPECT_EQ(t.basins[0].area_m2, 256 * 49);
}

TEST(AnalyseBasins, ACellSlopingIntoTheSeaBelongsToNoBasin) {
  const ErosionGrid grid{5};
  std::vector<std::int32_t> ground = Grid(grid, 0);
  ground[12] = 50;
  DrainageTables t;
  AnalyseBasins(t, ground, {0, 1, 1}, grid);
  EXPECT_EQ(t.cell_basin[12], -1);
  EXPECT_TRUE(t.basins.empty());
}

TEST(DrainageTables, MovingLeavesTheSourceEmpty) {
  const ErosionGrid grid{7};
  DrainageTables t;
  std::vector<std::int32_t> ground = Grid(grid, 100);
  ground[24] = 50;
  AnalyseBasins(t, ground, {0, 1, 1}, grid);
  ASSERT_FALSE(t.basins.empty());
  DrainageTables moved(std::move(t));
  EXPECT_EQ(moved.ground_cm.size(), 49u);
  EXPECT_TRUE(t.ground_cm.empty() && t.filled_cm.empty() && t.receiver.empty() && t.flood_order.empty() &&
              t.catchment_m2.empty() && t.cell_basin.empty() && t.basins.empty() && t.stages.empty());
}

}  // namespace
}  // namespace kemlin::worldgen
