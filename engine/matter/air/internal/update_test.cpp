#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/grid.h"
#include "engine/matter/air/internal/test_support.h"

namespace kemlin::matter::air {
namespace {

using test::BuiltInTable;
using test::HeatMj;
using test::IndexOf;
using test::Release;

struct Totals {
  std::int64_t mass = 0;
  std::int64_t heat = 0;
};

Totals InStore(const AirStore& store) {
  Totals t;
  for (const auto& [key, brick] : store.bricks) {
    for (const std::int64_t m : brick.mass) t.mass += m;
    for (const std::int64_t h : brick.heat) t.heat += h;
  }
  return t;
}

TEST(AirIntakeTest, RefusesWhatTheAirCannotHoldAndReturnsItSwapped) {
  struct Case {
    const char* what;
    GasTransfer record;
  };
  const Case cases[] = {
      {"no mass", Release("carbon_dioxide", 0, 5, 0, 0, 0)},
      {"negative mass", Release("carbon_dioxide", -3, 5, 0, 0, 0)},
      {"negative heat", Release("carbon_dioxide", 3, -1, 0, 0, 0)},
      {"never boils", Release("granite", 3, 1, 0, 0, 0)},
      {"beyond the table", GasTransfer{9, 1, 999, 3, 1, 0, 0, 0, 7}},
      {"a brick beyond the saved key range", Release("carbon_dioxide", 3, 1, 16000 * (kMaxBrick + 1), 0, 0)},
      {"a brick below the saved key range", Release("carbon_dioxide", 3, 1, 0, 0, 16000 * (kMinBrick - 1))},
  };
  for (const Case& c : cases) {
    AirStore store;
    std::vector<GasTransfer> outbox;
    Intake(store, {c.record}, BuiltInTable(), nullptr, 15, outbox);
    ASSERT_EQ(outbox.size(), 1u) << c.what;
    GasTransfer back = c.record;
    std::swap(back.from, back.to);
    EXPECT_EQ(outbox[0], back) << c.what;
    EXPECT_TRUE(store.bricks.empty()) << c.what;
  }
}

TEST(AirIntakeTest, FilesIntoFlooredCellsAndKeepsEightKinds) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  Intake(store,
         {Release("carbon_dioxide", 5, 1, -1, 0, 0), Release("carbon_dioxide", 7, 2, 15999, 0, 0),
          Release("carbon_dioxide", 11, 3, 16000, 0, 0), Release("carbon_dioxide", 13, 4, 16000, 0, 0)},
         BuiltInTable(), nullptr, 15, outbox);
  EXPECT_TRUE(outbox.empty());
  ASSERT_EQ(store.bricks.size(), 3u);
  EXPECT_EQ(store.bricks.at(BrickKey{-1, 0, 0}).mass[7], 5);
  EXPECT_EQ(store.bricks.at(BrickKey{0, 0, 0}).mass[7], 7);
  EXPECT_EQ(store.bricks.at(BrickKey{1, 0, 0}).mass[0], 24);  // two records add
  EXPECT_EQ(store.bricks.at(BrickKey{1, 0, 0}).heat[0], 7);

  // Slots follow the record order, not the posting order; a ninth kind comes back.
  AirStore eight;
  outbox.clear();
  std::vector<GasTransfer> kinds;
  const char* boiling[] = {"air", "carbon_dioxide", "water", "salt", "copper", "gold", "iron", "silver"};
  for (int i = 7; i >= 0; --i) kinds.push_back(Release(boiling[i], 1000, 1, i * 2000, 0, 0));
  Intake(eight, kinds, BuiltInTable(), nullptr, 15, outbox);
  ASSERT_EQ(eight.gases.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(eight.gases[static_cast<std::size_t>(i)], IndexOf(boiling[i]));
  // No ninth boiling matter exists in the built-in table; one beyond the eight is refused.
  MatterTable more = BuiltInTable();
  more.matters.push_back(more.matters[IndexOf("water")]);
  more.matters.back().name_hash = NameHash("steam2");
  more.matter_names.push_back("steam2");
  GasTransfer ninth{9, 1, static_cast<std::uint16_t>(more.matters.size() - 1), 1000, 1, 0, 0, 0, 0};
  outbox.clear();
  Intake(eight, {ninth, Release("air", 1000, 1, 0, 0, 0)}, more, nullptr, 15, outbox);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].matter, ninth.matter);
  EXPECT_EQ(outbox[0].from, 1);
}

TEST(AirBrickTest, GroundAndLiquidCloseCellsAndNoSourceOpensAll) {
  Brick brick;
  SetUpBrick(brick, {0, -1, 0}, BuiltInTable(), nullptr, 15);
  for (const std::uint64_t w : brick.open) EXPECT_EQ(w, ~std::uint64_t{0});
  test::RockBelowZero rock;
  SetUpBrick(brick, {0, -1, 0}, BuiltInTable(), &rock, 15);
  for (const std::uint64_t w : brick.open) EXPECT_EQ(w, 0u);
  SetUpBrick(brick, {0, 0, 0}, BuiltInTable(), &rock, 15);
  for (const std::uint64_t w : brick.open) EXPECT_EQ(w, ~std::uint64_t{0});

  class AirWithWater : public Source {
   public:
    MatterMix Sample(std::int64_t, std::int64_t, std::int64_t) const override {
      MatterMix mix;
      mix.count = 2;
      mix.entries[0] = {IndexOf("air"), 32000};
      mix.entries[1] = {IndexOf("water"), 768};
      return mix;
    }
  } wet;
  SetUpBrick(brick, {0, 0, 0}, BuiltInTable(), &wet, 15);
  for (const std::uint64_t w : brick.open) EXPECT_EQ(w, 0u);
}

// One cell of open air's own matter at the open air's heat: neutral, no wind.
AirStore OneNeutralCell(std::int64_t mass) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  const std::int64_t heat = HeatMj("air", mass, 15);
  Intake(store, {Release("air", mass, heat, 9000, 9000, 9000)}, BuiltInTable(), nullptr, 15, outbox);
  return store;
}

AirStepParams Defaults() {
  AirStepParams p;
  p.diffusion_m2_s = static_cast<double>(0.4f);
  p.cool_per_s = static_cast<double>(0.05f);
  p.ambient = static_cast<std::int16_t>(IndexOf("air"));
  return p;
}

TEST(AirUpdateTest, ANeutralCellSharesOut819OnEachFace) {
  AirStore store = OneNeutralCell(6553600);
  std::vector<GasTransfer> outbox;
  UpdateCells(store, BuiltInTable(), nullptr, Defaults(), outbox);
  const Brick& brick = store.bricks.at(BrickKey{0, 0, 0});
  const int c = 4 + 8 * 4 + 64 * 4;
  EXPECT_EQ(brick.mass[c], 6553600 - 6 * 81900);
  for (const int n : {c + 1, c - 1, c + 8, c - 8, c + 64, c - 64}) EXPECT_EQ(brick.mass[n], 81900) << n;
  EXPECT_EQ(store.bricks.size(), 7u);  // the brick and its six neighbours
}

TEST(AirUpdateTest, WaterVapourCondensesWholeWhenBelowItsLiquidHeat) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  // Liquid water at 20 C released as vapour: below its heat at boiling, it condenses whole.
  const std::int64_t heat = HeatMj("water", 5000, 20);
  Intake(store, {Release("water", 5000, heat, 100, 100, 100)}, BuiltInTable(), nullptr, 15, outbox);
  UpdateCells(store, BuiltInTable(), nullptr, Defaults(), outbox);
  Totals left = InStore(store);
  EXPECT_EQ(left.mass, 0);
  std::int64_t condensed = 0;
  for (const GasTransfer& r : outbox) {
    if (r.to == 2) {
      condensed += r.mass_mg;
      EXPECT_EQ(r.x_mm, 1000);
    }
  }
  EXPECT_EQ(condensed, 5000);
}

TEST(AirUpdateTest, CeilingLetsGasLeaveThroughTheTopFace) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  // The top cell of brick layer 49, whose upper neighbour would start at the ceiling.
  const std::int64_t y = 49 * 16000 + 15000;
  Intake(store, {Release("carbon_dioxide", 10000000, HeatMj("carbon_dioxide", 10000000, 15), 0, y, 0)},
         BuiltInTable(), nullptr, 15, outbox);
  AirStepParams p = Defaults();
  UpdateCells(store, BuiltInTable(), nullptr, p, outbox);
  for (const auto& [key, brick] : store.bricks) EXPECT_LT(key.y, 50);
  bool left_up = false;
  for (const GasTransfer& r : outbox) left_up = left_up || (r.to == 3 && r.y_mm == 49 * 16000 + 9000 && r.mass_mg > 0);
  EXPECT_TRUE(left_up);
}

TEST(AirUpdateTest, BrokenTuningNeverMakesMass) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double max_out, diffusion, push, rise_max, cool;
  };
  const Case cases[] = {{"huge rates", 1.0, 1e9, 1e9, 1e9, 0.05}, {"nan rates", nan, nan, nan, nan, nan}};
  for (const Case& c : cases) {
    AirStore store = OneNeutralCell(5000000);
    AirStepParams p = Defaults();
    // What the step builds from such a file (clamped there), plus the raw NaN path here.
    p.max_out = c.max_out == c.max_out ? std::min(1.0, c.max_out) : nan;
    p.diffusion_m2_s = c.diffusion;
    p.push_gain = c.push;
    p.rise_max_m_s = c.rise_max;
    p.cool_per_s = c.cool == c.cool ? c.cool : 0;
    std::vector<GasTransfer> outbox;
    const Totals before = InStore(store);
    UpdateCells(store, BuiltInTable(), nullptr, p, outbox);
    Totals after = InStore(store);
    for (const GasTransfer& r : outbox) after.mass += r.mass_mg;
    EXPECT_EQ(after.mass, before.mass) << c.what;
  }
}

TEST(AirUpdateTest, CondensationFarFromTheOriginKeepsItsPlace) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  const std::int64_t far = 16000 * kMaxBrick;  // position x mass passes 64 bits
  const std::int64_t mass = 4000000000000;
  Intake(store, {Release("water", mass, HeatMj("water", mass, 20), far, far, far)}, BuiltInTable(), nullptr, 15,
         outbox);
  UpdateCells(store, BuiltInTable(), nullptr, Defaults(), outbox);
  ASSERT_FALSE(outbox.empty());
  EXPECT_EQ(outbox[0].to, 2);
  EXPECT_EQ(outbox[0].x_mm, far + 1000);
  EXPECT_EQ(outbox[0].mass_mg, mass);
}

TEST(AirUpdateTest, AMatterThatLeavesTheTableKeepsItsGasUntilItComesBack) {
  AirStore store = OneNeutralCell(6553600);
  MatterTable without = BuiltInTable();
  const std::uint16_t air = IndexOf("air");
  without.matters.erase(without.matters.begin() + air);
  without.matter_names.erase(without.matter_names.begin() + air);
  without.generation += 1;
  FollowTable(store, without);
  EXPECT_EQ(store.gases[0], kNoIndex);
  std::vector<GasTransfer> outbox;
  for (int i = 0; i < 3; ++i) UpdateCells(store, without, nullptr, Defaults(), outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(InStore(store).mass, 6553600);
  EXPECT_EQ(store.bricks.at(BrickKey{0, 0, 0}).mass[4 + 32 + 256], 6553600);

  MatterTable again = BuiltInTable();
  again.generation = without.generation + 1;
  FollowTable(store, again);
  EXPECT_EQ(store.gases[0], air);
  UpdateCells(store, again, nullptr, Defaults(), outbox);
  EXPECT_EQ(store.bricks.at(BrickKey{0, 0, 0}).mass[4 + 32 + 256], 6553600 - 6 * 81900);
}

}  // namespace
}  // namespace kemlin::matter::air

namespace kemlin::matter::air {
namespace {

// Found by the fuzzer: restored cells may hold any 64-bit amounts. The step wraps instead of
// overflowing, so mass and heat are still conserved modulo 2^64.
TEST(AirUpdateTest, HugeRestoredAmountsWrapInsteadOfOverflowing) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  Intake(store, {test::Release("carbon_dioxide", 1000, 0, 0, 0, 0), test::Release("carbon_dioxide", 1000, 0, 2000, 0, 0)},
         test::BuiltInTable(), nullptr, 15, outbox);
  Brick& brick = store.bricks.at(BrickKey{0, 0, 0});
  brick.mass[0] = 9079256932665000704;
  brick.mass[1] = 3170534137668829184;
  brick.heat[0] = std::numeric_limits<std::int64_t>::min();
  brick.heat[1] = std::numeric_limits<std::int64_t>::max();
  const auto sums = [&] {
    std::uint64_t mass = 0, heat = 0;
    for (const auto& [key, b] : store.bricks) {
      for (const std::int64_t m : b.mass) mass += static_cast<std::uint64_t>(m);
      for (const std::int64_t h : b.heat) heat += static_cast<std::uint64_t>(h);
    }
    for (const GasTransfer& r : outbox) {
      mass += static_cast<std::uint64_t>(r.mass_mg);
      heat += static_cast<std::uint64_t>(r.heat_mj);
    }
    return std::pair(mass, heat);
  };
  const auto before = sums();
  AirStepParams p;
  p.cool_per_s = 0;  // cooling exchanges heat with the open air, which the sums would not see
  for (int i = 0; i < 3; ++i) UpdateCells(store, test::BuiltInTable(), nullptr, p, outbox);
  EXPECT_EQ(sums(), before);
}

}  // namespace
}  // namespace kemlin::matter::air
