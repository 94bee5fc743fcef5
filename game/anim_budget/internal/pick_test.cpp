// PickTiers as a pure function with the shipped settings, and with settings outside the
// ranges they mean.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "game/anim_budget/api/anim_budget.h"

namespace kemlin::anim_budget {
namespace {

struct Character {
  std::uint8_t level;
  std::uint64_t key;
  std::uint8_t tier;  // current; 255 none
};

struct Case {
  const char* name;
  std::vector<Character> characters;
  std::vector<std::uint8_t> tiers;  // chosen
  AnimBudgetStats stats;
};

AnimBudgetStats Pick(const BudgetSettings& settings, const std::vector<Character>& characters,
                     std::vector<std::uint8_t>& tiers) {
  std::vector<std::uint8_t> levels;
  std::vector<std::uint64_t> keys;
  tiers.clear();
  for (const Character& c : characters) {
    levels.push_back(c.level);
    keys.push_back(c.key);
    tiers.push_back(c.tier);
  }
  std::vector<std::uint32_t> candidates;
  return PickTiers(settings, levels, keys, tiers, candidates);
}

TEST(PickTiers, ShippedMenus) {
  TierMenu menus[kRows];
  BuildMenus(BudgetSettings{}, menus);
  const TierMenu expected[kRows] = {
      {0, 2, {{288493, 104857600}, {134298, 62914560}}},
      {1, 1, {{134298, 25165824}}},
      {1, 2, {{134298, 6291456}, {152, 0}}},
      {2, 1, {{152, 0}}},
      {2, 1, {{152, 0}}},
  };
  for (int r = 0; r < kRows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(menus[r].first, expected[r].first);
    ASSERT_EQ(menus[r].count, expected[r].count);
    for (int k = 0; k < menus[r].count; ++k) {
      EXPECT_EQ(menus[r].option[k].cost, expected[r].option[k].cost);
      EXPECT_EQ(menus[r].option[k].value, expected[r].option[k].value);
    }
  }
}

TEST(PickTiers, ShippedSettings) {
  constexpr std::int64_t kNear = 288493;
  constexpr std::int64_t kMid = 134298;
  constexpr std::int64_t kFar = 152;
  std::vector<Character> four;
  std::vector<Character> ten;
  for (std::uint64_t k = 0; k < 10; ++k) {
    if (k < 4) four.push_back({0, k, 255});
    ten.push_back({0, k, 0});
  }
  const Case cases[] = {
      {"no characters", {}, {}, {0, 0, 0, 0, 0, false}},
      {"four at level 0: all near", four, {0, 0, 0, 0}, {0, 4 * kNear, 4, 0, 0, false}},
      {"price 273",
       {{0, 14, 1}, {2, 1, 255}, {0, 13, 0}, {0, 12, 1}, {2, 2, 2}, {0, 11, 0}, {2, 3, 1}, {0, 10, 0}},
       {1, 2, 0, 1, 2, 0, 2, 0},
       {273, 3 * kNear + 2 * kMid + 3 * kFar, 3, 2, 3, false}},
      {"ten at level 0: mid, over budget",
       ten,
       std::vector<std::uint8_t>(10, 1),
       {104857601, 10 * kMid, 0, 10, 0, true}},
      {"level 7 counts as row 4, level 1 is mid only", {{7, 1, 0}, {1, 2, 0}}, {2, 1}, {0, kFar + kMid, 0, 1, 1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> tiers;
    const AnimBudgetStats stats = Pick(BudgetSettings{}, c.characters, tiers);
    EXPECT_EQ(tiers, c.tiers);
    EXPECT_EQ(stats.price, c.stats.price);
    EXPECT_EQ(stats.instructions, c.stats.instructions);
    EXPECT_EQ(stats.near_count, c.stats.near_count);
    EXPECT_EQ(stats.mid_count, c.stats.mid_count);
    EXPECT_EQ(stats.far_count, c.stats.far_count);
    EXPECT_EQ(stats.over_budget, c.stats.over_budget);
  }
}

TEST(PickTiers, PriceIsTheLowestThatFits) {
  TierMenu menus[kRows];
  BuildMenus(BudgetSettings{}, menus);
  const std::uint64_t counts[kRows] = {5, 0, 3, 0, 0};
  EXPECT_GT(TotalCost(counts, menus, 272), 1200000);
  EXPECT_EQ(TotalCost(counts, menus, 273), 5 * 134298 + 3 * 152);
  EXPECT_EQ(ChooseOption(menus[2], 272), 1);  // level 2 is already far at 272
}

TEST(PickTiers, TiesAndOutOfRangeTiers) {
  BudgetSettings settings;
  // Equal score at price 0 (equal worth): the cheaper tier; equal cost too: the more detailed.
  settings.worth[0] = settings.worth[1] = 60;
  std::vector<std::uint8_t> tiers;
  Pick(settings, {{0, 1, 0}}, tiers);
  EXPECT_EQ(tiers[0], 1);
  settings.cost[1] = settings.cost[0];
  Pick(settings, {{0, 1, 0}}, tiers);
  EXPECT_EQ(tiers[0], 0);

  // best above 2 counts as 2, worst of 3 or more as 2, worst more detailed than best: best alone.
  BudgetSettings odd;
  odd.best[0] = 9;
  odd.worst[1] = 200;
  odd.best[2] = 2;
  odd.worst[2] = 0;
  TierMenu menus[kRows];
  BuildMenus(odd, menus);
  EXPECT_EQ(menus[0].first, 2);
  EXPECT_EQ(menus[0].count, 1);
  EXPECT_EQ(menus[1].first, 1);
  EXPECT_EQ(menus[1].count, 2);
  EXPECT_EQ(menus[2].first, 2);
  EXPECT_EQ(menus[2].count, 1);
}

TEST(PickTiers, LargestSettingsStayInSignedRange) {
  BudgetSettings huge;
  huge.budget = std::numeric_limits<std::uint32_t>::max();
  for (std::int64_t& w : huge.worth) w = std::numeric_limits<std::uint32_t>::max();
  for (std::int64_t& w : huge.weight) w = std::numeric_limits<std::uint32_t>::max();
  for (std::int64_t& c : huge.cost) c = std::numeric_limits<std::uint32_t>::max();
  huge.worth[2] = 0;
  huge.cost[2] = 1;
  for (std::uint8_t& b : huge.best) b = 0;
  for (std::uint8_t& w : huge.worst) w = 2;
  BudgetSettings clamped = huge;
  ClampSettings(clamped);
  EXPECT_EQ(clamped.worth[0], kMaxWorth);
  EXPECT_EQ(clamped.weight[0], kMaxWeight);
  EXPECT_EQ(clamped.cost[0], kMaxCost);
  EXPECT_EQ(clamped.budget, huge.budget);

  // The shipped values are inside the bounds.
  BudgetSettings shipped;
  ClampSettings(shipped);
  const BudgetSettings defaults;
  for (int i = 0; i < kTiers; ++i) {
    EXPECT_EQ(shipped.cost[i], defaults.cost[i]);
    EXPECT_EQ(shipped.worth[i], defaults.worth[i]);
  }
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(shipped.weight[r], defaults.weight[r]);

  // Many characters of every row, the menus at their largest: a sane result, no overflow
  // (the sanitizer build traps signed overflow).
  std::vector<Character> many;
  for (std::uint64_t i = 0; i < 2000; ++i) many.push_back({static_cast<std::uint8_t>(i % 5), i, 1});
  std::vector<std::uint8_t> tiers;
  const AnimBudgetStats stats = Pick(huge, many, tiers);
  EXPECT_GT(stats.price, 0);
  EXPECT_LE(stats.instructions, huge.budget);
  EXPECT_EQ(stats.near_count + stats.mid_count + stats.far_count, 2000u);
  EXPECT_FALSE(stats.over_budget);
}

}  // namespace
}  // namespace kemlin::anim_budget
