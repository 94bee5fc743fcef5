#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/internal/publish.h"
#include "engine/matter/rigid/tests/test_ground.h"

namespace kemlin::matter::rigid {
namespace {

using test::Whole;

// Digging alone: no collapse afterwards.
RigidTuning NoCollapse() {
  RigidTuning t;
  t.max_collapse_passes = 0;
  return t;
}

DigResult DigInto(RigidStore& store, const Source* source, const MatterTable& matters, const DigAsk& ask,
                  const RigidTuning& tuning = NoCollapse()) {
  GroundEdit edit(store, source, matters, tuning.ambient_c);
  return Dig(edit, tuning, ask);
}

bool IsDug(const RigidStore& store, std::int32_t x, std::int32_t y, std::int32_t z) {
  return CellsAt(store, x, y, z) == EmptyCell();
}

TEST(RigidDig, TheSphereItsEdgeAndTheRadiusCap) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource soft = test::Everywhere(test::kSoft);
  struct Case {
    const char* name;
    DigAsk ask;
    std::uint32_t cells;
    std::vector<std::array<std::int32_t, 3>> dug;
    std::vector<std::array<std::int32_t, 3>> kept;
  };
  const Case cases[] = {
      {"radius 0 on a centre", {125, -125, 375, 0, 10}, 1, {{0, -1, 1}}, {{1, -1, 1}, {0, 0, 1}}},
      {"radius 0 off every centre", {126, -125, 375, 0, 10}, 0, {}, {{0, -1, 1}}},
      {"radius 249 holds the centre only", {125, 125, 125, 249, 10}, 1, {{0, 0, 0}}, {{1, 0, 0}}},
      {"a centre at exactly the radius", {125, 125, 125, 250, 10}, 7, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
       {{1, 1, 0}}},
      {"1 mm farther", {124, 125, 125, 250, 10}, 2, {{-1, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}},
      {"negative centres", {-125, -125, -125, 250, 10}, 7, {{-1, -1, -1}, {-2, -1, -1}, {-1, -1, 0}}, {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidStore store;
    const DigResult result = DigInto(store, &soft, matters, c.ask);
    EXPECT_EQ(result.cells, c.cells);
    for (const auto& d : c.dug) EXPECT_TRUE(IsDug(store, d[0], d[1], d[2])) << d[0] << "," << d[1] << "," << d[2];
    for (const auto& k : c.kept) EXPECT_EQ(CellsAt(store, k[0], k[1], k[2]), NaturalCell());
  }

  // 100,001 mm digs as 100,000: the lowest layer is then the one cell straight below, and
  // its neighbour (100,000.3 mm away) stays.
  RigidStore capped;
  RigidStore exact;
  const DigResult a = DigInto(capped, &soft, matters, {125, 125, 125, 100001, 10});
  const DigResult b = DigInto(exact, &soft, matters, {125, 125, 125, 100000, 10});
  EXPECT_EQ(a.cells, 4096u);
  EXPECT_TRUE(IsDug(capped, 0, -400, 0));
  EXPECT_EQ(CellsAt(capped, 1, -400, 0), NaturalCell());
  EXPECT_EQ(CellsAt(capped, 0, -401, 0), NaturalCell());
  EXPECT_EQ(a.touched, b.touched);
  EXPECT_EQ(a.parts, b.parts);
}

TEST(RigidDig, WhatIsDugAndWhatComesOut) {
  const MatterTable matters = test::TestMatters();
  struct Case {
    const char* name;
    GroundCell cell;
    float max_hardness;
    std::vector<DigPart> parts;
  };
  const std::int64_t rock = 2700 * 15625;
  const Case cases[] = {
      {"hardness equal to the limit", Whole(test::kOre), 6.5f, {{test::kOre, 0, 5000 * 15625}}},
      {"just harder than the limit", Whole(test::kOre), 6.4f, {}},
      {"mixed hardness 6.25", test::Cell({{test::kRock, 16384}, {test::kOre, 16384}}), 6.25f,
       {{test::kRock, 0, rock / 2}, {test::kOre, 0, 5000 * 15625 / 2}}},
      {"loose matter at limit 0", Whole(test::kSand), 0.0f, {{test::kSand, 0, 1600 * 15625}}},
      {"loose matter below limit 0", Whole(test::kSand), -1.0f, {}},
      {"water alone", Whole(test::kWater), 10.0f, {}},
      {"air alone", Whole(test::kAir), 10.0f, {}},
      {"rock with water", test::Cell({{test::kRock, 16384}, {test::kWater, 16384}}), 10.0f,
       {{test::kRock, 0, rock / 2}, {test::kWater, 1, 1000 * 15625 / 2}}},
      {"a part outside the table", test::Cell({{test::kRock, 16384}, {40, 16384}}), 6.0f, {{test::kRock, 0, rock / 2}}},
      {"rubble", Whole(test::kRock, 1), 6.0f, {{test::kRock, 0, rock}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidStore store;
    SetCell(store, 0, 0, 0, c.cell);
    const DigResult result = DigInto(store, nullptr, matters, {125, 125, 125, 0, c.max_hardness});
    EXPECT_EQ(result.parts, c.parts);
    EXPECT_EQ(result.cells, c.parts.empty() ? 0u : 1u);
    EXPECT_EQ(CellsAt(store, 0, 0, 0), c.parts.empty() ? c.cell : EmptyCell());
    // No pass is allowed: a collapse runs (and ends unfinished) only after a cell was emptied.
    EXPECT_EQ(result.collapse.done, c.parts.empty());
  }
}

TEST(RigidDig, NinePairsMakeTwoDugRecords) {
  MatterTable matters = test::TestMatters();
  for (int i = 0; i < 4; ++i) matters.matters.push_back(test::Row("extra" + std::to_string(i), 1000 + i, 1, 1));
  RigidStore store;
  // Nine cells, nine (matter, phase) pairs, two cells of one matter summed.
  const std::uint16_t row[] = {0, 1, 4, 5, 6, 7, 8, 9};
  std::int32_t x = 0;
  for (const std::uint16_t m : row) SetCell(store, x++, 0, 0, Whole(m));
  SetCell(store, x++, 0, 0, test::Cell({{test::kWater, 16384}, {0, 16384}}));
  SetCell(store, x++, 0, 0, Whole(0));
  DigResult result = DigInto(store, nullptr, matters, {1250, 125, 125, 1250, 10});
  ASSERT_EQ(result.cells, 10u);
  ASSERT_EQ(result.parts.size(), 9u);
  EXPECT_EQ(result.parts[0], (DigPart{0, 0, 2700 * 15625 * 5 / 2}));
  EXPECT_EQ(result.parts[2], (DigPart{test::kWater, 1, 1000 * 15625 / 2}));
  DigRequest request;
  request.digger = {1, 2};
  request.x_mm = 1250;
  const std::vector<rigid::Dug> records = DugRecords(request, result);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].count, 8u);
  EXPECT_EQ(records[0].cells, 10u);
  EXPECT_EQ(records[1].count, 1u);
  EXPECT_EQ(records[1].cells, 0u);
  EXPECT_EQ(records[1].parts[0].matter, 9);
  EXPECT_EQ(records[1].parts[1].matter, kNoMatter);
  EXPECT_EQ(records[1].parts[1].mass_mg, 0);
  EXPECT_EQ(records[1].digger, (ecs::StableId{1, 2}));
  EXPECT_EQ(records[1].x_mm, 1250);
  EXPECT_TRUE(DugRecords(request, DigResult{}).empty());
}

TEST(RigidDig, TheCapEmptiesTheLowestLayersFirst) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource soft = test::Everywhere(test::kSoft);
  RigidStore store;
  const DigAsk ask{125, 125, 125, 3000, 10};
  const DigResult result = DigInto(store, &soft, matters, ask);
  ASSERT_EQ(result.cells, 4096u);
  // Below some layer every cell of the sphere is dug, above it none.
  std::int32_t full_below = -100;
  std::int32_t none_from = 100;
  std::uint32_t counted = 0;
  for (std::int32_t y = -12; y <= 12; ++y) {
    std::int32_t inside = 0;
    std::int32_t dug = 0;
    for (std::int32_t z = -12; z <= 12; ++z) {
      for (std::int32_t x = -12; x <= 12; ++x) {
        const std::int64_t d2 = 250ll * 250 * (x * x + y * y + z * z);
        if (d2 > 3000ll * 3000) continue;
        ++inside;
        if (IsDug(store, x, y, z)) ++dug;
      }
    }
    counted += static_cast<std::uint32_t>(dug);
    if (dug == inside) full_below = y;
    if (dug == 0 && none_from == 100) none_from = y;
  }
  EXPECT_EQ(counted, 4096u);
  EXPECT_LE(none_from - full_below, 2);
  EXPECT_GT(none_from, full_below);
}

TEST(RigidDig, AHundredMetreDigInHardGroundEndsInBoundedTime) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource rock = test::Everywhere(test::kRock);
  RigidStore store;
  const DigResult result = DigInto(store, &rock, matters, {0, 0, 0, 100000, 1.0f}, RigidTuning{});
  EXPECT_EQ(result.cells, 0u);
  EXPECT_TRUE(result.parts.empty());
  EXPECT_TRUE(store.bricks.empty());
  EXPECT_EQ(rock.samples, 64 * 4096);
}

TEST(RigidDig, DigsFarBeyondTheSavedRangeDoNothing) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource soft = test::Everywhere(test::kSoft);
  const std::int64_t far[] = {std::int64_t{1} << 62, -(std::int64_t{1} << 62), std::int64_t{8} << 20 << 8 << 8,
                              -2097152000ll};
  for (const std::int64_t at : far) {
    RigidStore store;
    const DigResult result = DigInto(store, &soft, matters, {at, 0, 0, 1000, 10});
    EXPECT_EQ(result.cells, 0u) << at;
    EXPECT_TRUE(store.bricks.empty());
  }
  // Near the limit but inside it digs.
  RigidStore store;
  EXPECT_GT(DigInto(store, &soft, matters, {2000000000ll, 0, 0, 1000, 10}).cells, 0u);
}

TEST(RigidDig, AnUnfinishedCollapseLeavesItsBoxPending) {
  const MatterTable matters = test::TestMatters();
  const test::FunctionSource soft = test::Everywhere(test::kSoft);
  RigidTuning tuning;
  tuning.max_collapse_passes = 1;
  RigidStore store;
  DigRequest request;
  request.x_mm = 1125;
  request.y_mm = -2375;
  request.z_mm = 125;
  request.radius_mm = 500;
  request.max_hardness_mohs = 10;
  DigResult result;
  EXPECT_TRUE(DigOne(store, &soft, matters, tuning, request, result));
  EXPECT_FALSE(result.collapse.done);
  EXPECT_EQ(result.collapse.passes, 1);
  ASSERT_EQ(store.pending.size(), 1u);
  EXPECT_EQ(store.pending[0], (CollapseBox{4 - 24, -10 - 24, 0 - 24, 4 + 24, -10 + 24, 0 + 24}));
  EXPECT_EQ(store.changed, result.touched);
  // The next tick's run goes on over that box.
  EXPECT_TRUE(RunPending(store, &soft, matters, tuning));
}

TEST(RigidDig, TheSolidTestAndHeat) {
  const MatterTable matters = test::TestMatters();
  EXPECT_TRUE(IsSolidAt(matters, Whole(test::kRock), 15));
  EXPECT_FALSE(IsSolidAt(matters, Whole(test::kWater), 15));
  EXPECT_TRUE(IsSolidAt(matters, Whole(test::kWater), 0));  // at its melting point
  EXPECT_TRUE(IsSolidAt(matters, Whole(test::kWater), -5));
  EXPECT_FALSE(IsSolidAt(matters, Whole(test::kAir), 15));
  EXPECT_FALSE(IsSolidAt(matters, EmptyCell(), 15));
  EXPECT_FALSE(IsSolidAt(matters, Whole(99), 15));
  EXPECT_TRUE(IsSolidAt(matters, test::Cell({{99, 16384}, {test::kRock, 16384}}), 15));
  // HeatAt inverts StateFromHeat on every branch.
  const MatterRecord& water = matters.matters[test::kWater];
  EXPECT_DOUBLE_EQ(HeatAt(water, -300), 0.0);
  EXPECT_DOUBLE_EQ(HeatAt(water, 0), 273.15 * 1000);
  EXPECT_DOUBLE_EQ(HeatAt(water, 50), 334000 + 273150 + 50 * 1000.0);
  EXPECT_DOUBLE_EQ(HeatAt(water, 150), 1000.0 * 50 + 2260000 + 334000 + 273150 + 1000.0 * 100);
}

}  // namespace
}  // namespace kemlin::matter::rigid

namespace kemlin::matter::rigid {
namespace {

TEST(RigidCellCache, FindsWhatWasPutAcrossGrowth) {
  CellCache cache;
  EXPECT_EQ(cache.Find(PackCellKey(0, 0, 0)), nullptr);
  // Keys that differ only high up share their low bits; 20,000 cells grow the table often.
  std::vector<std::uint64_t> keys;
  for (std::int32_t i = 0; i < 20000; ++i) keys.push_back(PackCellKey(i % 7, i / 7, -(i % 3)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cache.Put(keys[i], test::Cell({{static_cast<std::uint16_t>(i % 1000), 32768}}));
  }
  EXPECT_EQ(cache.size(), 20000u);
  cache.Put(keys[5], EmptyCell());
  EXPECT_EQ(cache.size(), 20000u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const GroundCell* found = cache.Find(keys[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i == 5 ? EmptyCell() : test::Cell({{static_cast<std::uint16_t>(i % 1000), 32768}}));
  }
  EXPECT_EQ(cache.Find(PackCellKey(100, 100, 100)), nullptr);
}

}  // namespace
}  // namespace kemlin::matter::rigid
