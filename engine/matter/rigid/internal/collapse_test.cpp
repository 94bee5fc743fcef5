#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/tests/test_ground.h"

namespace kemlin::matter::rigid {
namespace {

using test::Whole;

// A table whose first matter is the roof under test.
MatterTable RoofMatters(float strength_mpa) {
  MatterTable table = test::TestMatters();
  table.matters[test::kSoft].solid.strength_mpa = strength_mpa;
  return table;
}

// The self-weight beam: the largest bending stress of a clamped roof, Pa.
double BeamStress(double density, double span_cells, double thick_cells) {
  const double l = 0.25 * span_cells;
  return density * 9.81 * l * l / (2 * 0.25 * thick_cells);
}

CollapseResult RunOver(RigidStore& store, const Source* source, const MatterTable& matters, const CollapseBox& box,
                       const RigidTuning& tuning = RigidTuning{}) {
  return RunCollapse(store, source, matters, tuning, box);
}

TEST(RigidCollapse, OneEmptiedCellUnderFourMetres) {
  // About 207 Pa: the roof holds when 0.0005 x strength beats it, at about 0.414 MPa.
  EXPECT_NEAR(BeamStress(2700, 1, 16), 207, 0.5);
  struct Case {
    float strength_mpa;
    bool falls;
  };
  const Case cases[] = {{0.0f, true}, {0.41f, true}, {0.42f, false}, {200.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength_mpa);
    const MatterTable matters = RoofMatters(c.strength_mpa);
    const test::FunctionSource ground = test::Everywhere(test::kSoft);
    RigidStore store;
    SetCell(store, 0, 0, 0, EmptyCell());
    const CollapseResult result = RunOver(store, &ground, matters, {0, 1, 0, 0, 1, 0});
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.fallen, c.falls ? 1 : 0);
    EXPECT_EQ(result.passes, c.falls ? 1 : 0);
    if (c.falls) {
      EXPECT_EQ(CellsAt(store, 0, 0, 0), Whole(test::kSoft, 1));
      EXPECT_EQ(CellsAt(store, 0, 1, 0), EmptyCell());
      EXPECT_EQ(result.touched, (std::vector<BrickCoord>{{0, 0, 0}}));
    } else {
      EXPECT_EQ(CellsAt(store, 0, 0, 0), EmptyCell());
      EXPECT_TRUE(result.touched.empty());
    }
  }
}

TEST(RigidCollapse, TheWorkedRoofsAgreeWithTheBeam) {
  // A square void one cell high, 16 cells of 200 MPa rock above it: tensile 100,000 Pa.
  struct Case {
    std::int32_t width;
    double pascal;
    bool falls;
  };
  const Case cases[] = {{20, 82772, false}, {21, 91256, false}, {22, 100154, true}};
  MatterTable matters = RoofMatters(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const double beam = BeamStress(2700, c.width, 16);
    EXPECT_NEAR(beam, c.pascal, 1.0);
    EXPECT_EQ(beam > 0.0005 * 200e6, c.falls);
    const test::FunctionSource ground = test::Everywhere(test::kSoft);
    RigidStore store;
    for (std::int32_t z = 0; z < c.width; ++z) {
      for (std::int32_t x = 0; x < c.width; ++x) SetCell(store, x, 0, z, EmptyCell());
    }
    const std::int32_t mid = c.width / 2;
    const CollapseResult result = RunOver(store, &ground, matters, {mid, 1, mid, mid, 1, mid});
    EXPECT_EQ(result.fallen, c.falls ? 1 : 0);
  }
}

TEST(RigidCollapse, LooseFluidAndLanding) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource rock = test::Everywhere(test::kRock);
  struct Case {
    const char* name;
    GroundCell top;           // at y = 3
    GroundCell bottom;        // at y = 1; y = 2 is emptied
    std::int32_t fall_cells;  // max_fall_cells
    std::int32_t fallen;
    bool done;
    std::int32_t lands;  // y of the top cell afterwards, or 3
  };
  const GroundCell sand = Whole(test::kSand, 1);
  const Case cases[] = {
      {"loose rubble falls onto rock", sand, EmptyCell(), 64, 1, true, 1},
      {"rubble stops on water", sand, Whole(test::kWater), 64, 1, true, 2},
      {"rubble stops on air", sand, Whole(test::kAir), 64, 1, true, 2},
      {"water over a void stays", Whole(test::kWater), EmptyCell(), 64, 0, true, 3},
      {"air over a void stays", Whole(test::kAir), EmptyCell(), 64, 0, true, 3},
      {"one cell per pass", sand, EmptyCell(), 1, 2, true, 1},
      {"max_fall_cells 0 never moves", sand, EmptyCell(), 0, 0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidStore store;
    SetCell(store, 0, 3, 0, c.top);
    SetCell(store, 0, 2, 0, EmptyCell());
    SetCell(store, 0, 1, 0, c.bottom);
    RigidTuning tuning;
    tuning.max_fall_cells = c.fall_cells;
    const CollapseResult result = RunOver(store, &rock, matters, {0, 1, 0, 0, 3, 0}, tuning);
    EXPECT_EQ(result.fallen, c.fallen);
    EXPECT_EQ(result.done, c.done);
    if (!c.done) {
      EXPECT_EQ(result.passes, tuning.max_collapse_passes);
    }
    EXPECT_EQ(CellsAt(store, 0, c.lands, 0), c.top);
    if (c.lands != 3) {
      EXPECT_EQ(CellsAt(store, 0, 3, 0), EmptyCell());
    }
  }
}

TEST(RigidCollapse, VoidSpansPassFluidAndStopAtSolid) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource rock = test::Everywhere(test::kRock);
  RigidStore store;
  // Along x at y = 0: rock | water water EMPTY air water | rock.
  SetCell(store, -2, 0, 0, Whole(test::kWater));
  SetCell(store, -1, 0, 0, Whole(test::kWater));
  SetCell(store, 0, 0, 0, EmptyCell());
  SetCell(store, 1, 0, 0, Whole(test::kAir));
  SetCell(store, 2, 0, 0, Whole(test::kWater));
  struct Case {
    std::int32_t axis;
    std::int32_t limit;
    std::int32_t span;
  };
  const Case cases[] = {{0, 64, 5}, {1, 64, 1}, {0, 3, 3}, {0, 1, 1}, {0, 0, 1}, {0, -4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.axis << " " << c.limit);
    GroundEdit edit(store, &rock, matters, 15);
    EXPECT_EQ(VoidSpan(edit, 0, 0, 0, c.axis, c.limit), c.span);
    // Every cell of the run shares the answer.
    if (c.axis == 0 && c.limit == 64) {
      const std::int64_t samples = rock.samples;
      EXPECT_EQ(VoidSpan(edit, 2, 0, 0, 0, 64), 5);
      EXPECT_EQ(rock.samples, samples);
    }
  }
  // Limited to three: the -1 direction fills the run alone.
  GroundEdit edit(store, &rock, matters, 15);
  EXPECT_EQ(VoidSpan(edit, 0, 0, 0, 0, 3), 3);
  EXPECT_EQ(edit.spans.count(PackCellKey(-2, 0, 0) * 2), 1u);
  EXPECT_EQ(edit.spans.count(PackCellKey(1, 0, 0) * 2), 0u);
}

TEST(RigidCollapse, ThinRoofsBrickEdgesAndSettledBoxes) {
  const MatterTable matters = RoofMatters(0.01f);
  // A roof one cell thick: air above, so t = 1 and the stress is 2700 g 0.0625 / 0.5 (3,311 Pa).
  const test::FunctionSource ground = test::GroundOf(test::kSoft);  // soft below y = 0 mm
  {
    RigidStore store;
    SetCell(store, 0, -2, 0, EmptyCell());
    RigidTuning tuning;
    tuning.mass_tensile_ratio = static_cast<float>(BeamStress(2700, 1, 1) / 10000.0 * 1.01);
    // 0.01 MPa x ratio: just above the stress, so it holds; at the plain ratio it falls.
    EXPECT_EQ(RunOver(store, &ground, matters, {0, -1, 0, 0, -1, 0}, tuning).fallen, 0);
    tuning.mass_tensile_ratio = static_cast<float>(BeamStress(2700, 1, 1) / 10000.0 * 0.99);
    EXPECT_EQ(RunOver(store, &ground, matters, {0, -1, 0, 0, -1, 0}, tuning).fallen, 1);
  }
  {
    // The emptied cell lies in the brick below the box's bricks: no candidate.
    RigidStore store;
    SetCell(store, 0, -9, 0, EmptyCell());
    SetCell(store, 0, -8, 0, Whole(test::kSand, 1));
    const CollapseResult result = RunOver(store, &ground, matters, {0, -8, 0, 0, -8, 0});
    EXPECT_EQ(result.fallen, 0);
    EXPECT_EQ(result.passes, 0);
    EXPECT_TRUE(result.done);
    // With the box one lower it falls.
    EXPECT_EQ(RunOver(store, &ground, matters, {0, -9, 0, 0, -8, 0}).fallen, 1);
    // Settled: the same box again ends done in its first pass.
    const CollapseResult again = RunOver(store, &ground, matters, {0, -9, 0, 0, -8, 0});
    EXPECT_TRUE(again.done);
    EXPECT_EQ(again.passes, 0);
  }
}

TEST(RigidCollapse, AColumnOverAVoidFallsFromTheBottomUp) {
  const MatterTable matters = RoofMatters(0.0f);
  const test::FunctionSource ground = test::GroundOf(test::kSoft);
  RigidStore store;
  // A shaft three cells deep; the box reaches three cells up the column.
  for (std::int32_t y = -6; y <= -4; ++y) SetCell(store, 0, y, 0, EmptyCell());
  const CollapseResult result = RunOver(store, &ground, matters, {0, -6, 0, 0, -1, 0});
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.fallen, 3);
  for (std::int32_t y = -6; y <= -4; ++y) EXPECT_EQ(CellsAt(store, 0, y, 0), Whole(test::kSoft, 1)) << y;
  for (std::int32_t y = -3; y <= -1; ++y) EXPECT_EQ(CellsAt(store, 0, y, 0), EmptyCell()) << y;
  // The fallen cap stops at the passes.
  RigidStore capped;
  for (std::int32_t y = -6; y <= -4; ++y) SetCell(capped, 0, y, 0, EmptyCell());
  RigidTuning tuning;
  tuning.max_fallen_cells = 2;
  const CollapseResult short_run = RunOver(capped, &ground, matters, {0, -6, 0, 0, -1, 0}, tuning);
  EXPECT_FALSE(short_run.done);
  EXPECT_EQ(short_run.fallen, 2);
}

}  // namespace
}  // namespace kemlin::matter::rigid
