#include <gtest/gtest.h>

#include <vector>

#include "engine/matter/flow/api/basin_balance.h"

namespace kemlin::matter::flow {
namespace {

// Leaves A (0) and B (1) merge into P (2); U (3) is a small top lake high up.
BasinSeed FourBasins(std::int32_t u_downstream) {
  BasinSeed seed;
  seed.stages = {{0, 0, 10}, {100, 1000, 30},       // A
                 {50, 0, 5}, {100, 500, 15},        // B
                 {100, 1500, 50}, {200, 3500, 70},  // P
                 {300, 0, 1}, {310, 100, 2}};       // U
  seed.basins = {
      {2, 1, 100, 0, 1000, 1000, 0, 2, -1},
      {2, 0, 100, 50, 500, 500, 2, 2, -1},
      {-1, -1, 200, 100, 3500, 4000, 4, 2, -1},
      {-1, -1, 310, 300, 100, 100, 6, 2, u_downstream},
  };
  return seed;
}

struct BalanceCase {
  const char* name;
  std::int32_t u_downstream;
  std::vector<std::int64_t> before;
  std::vector<std::int64_t> rain;
  std::int32_t infiltration;
  std::int32_t evaporation;
  std::vector<std::int64_t> after;
  std::vector<std::int32_t> levels;
};

TEST(BasinBalance, Table) {
  const std::vector<BalanceCase> cases = {
      {"dry leaves sit at their floors", -1, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}, {0, 50, kNoLake, 300}},
      {"rain fills the first child, then spills into the sibling", -1, {0, 0, 0, 0}, {0, 0, 1200, 0}, 0, 0,
       {1000, 200, 0, 0}, {100, 70, kNoLake, 300}},
      {"both children full: the parent rises and they share its level", -1, {0, 0, 0, 0}, {0, 0, 2500, 0}, 0, 0,
       {1000, 500, 1000, 0}, {150, 150, 150, 300}},
      {"a full top lake without downstream sheds off the map", -1, {0, 0, 0, 100}, {0, 0, 0, 50}, 0, 0,
       {0, 0, 0, 100}, {0, 50, kNoLake, 310}},
      {"downstream carries it on and down into the children", 2, {0, 0, 0, 100}, {0, 0, 0, 50}, 0, 0,
       {50, 0, 0, 100}, {5, 50, kNoLake, 310}},
      {"losses come only from the top surface", -1, {1000, 500, 1000, 0}, {0, 0, 0, 0}, 1, 0, {1000, 500, 940, 0},
       {147, 147, 147, 300}},
      {"losses never take more than the lake", -1, {5, 0, 0, 0}, {0, 0, 0, 0}, 1000, 1000, {0, 0, 0, 0},
       {0, 50, kNoLake, 300}},
      {"evaporation takes what infiltration leaves", -1, {100, 0, 0, 0}, {0, 0, 0, 0}, 3, 5, {4, 0, 0, 0},
       {0, 50, kNoLake, 300}},
  };
  for (const BalanceCase& c : cases) {
    const BasinSeed seed = FourBasins(c.u_downstream);
    std::vector<std::int64_t> volumes = c.before;
    const auto levels = Balance(seed, volumes, c.rain, c.infiltration, c.evaporation);
    ASSERT_TRUE(levels.has_value()) << c.name;
    EXPECT_EQ(volumes, c.after) << c.name;
    EXPECT_EQ(*levels, c.levels) << c.name;
  }
}

TEST(BasinBalance, RefusalsChangeNothing) {
  const BasinSeed good = FourBasins(-1);
  BasinSeed bad_run = good;
  bad_run.basins[1].stage_count = 40;
  BasinSeed parent_before = good;
  parent_before.basins[2].parent = 1;
  struct Refusal {
    const char* name;
    const BasinSeed* seed;
    std::vector<std::int64_t> rain;
    std::int32_t infiltration;
    std::int32_t evaporation;
  };
  const std::int64_t big = std::int64_t{1} << 61;
  const std::vector<Refusal> cases = {
      {"rain list of the wrong length", &good, {1, 2, 3}, 0, 0},
      {"negative infiltration", &good, {0, 0, 0, 0}, -1, 0},
      {"negative evaporation", &good, {0, 0, 0, 0}, 0, -1},
      {"negative rain", &good, {0, -1, 0, 0}, 0, 0},
      {"rain summing to 2^62", &good, {big, big, 0, 0}, 0, 0},
      {"a stage run past the table", &bad_run, {0, 0, 5, 0}, 0, 0},
      {"a parent before its child", &parent_before, {0, 0, 5, 0}, 0, 0},
  };
  for (const Refusal& c : cases) {
    std::vector<std::int64_t> volumes = {7, 8, 9, 10};
    EXPECT_FALSE(Balance(*c.seed, volumes, c.rain, c.infiltration, c.evaporation).has_value()) << c.name;
    EXPECT_EQ(volumes, (std::vector<std::int64_t>{7, 8, 9, 10})) << c.name;
  }
  std::vector<std::int64_t> volumes = {0, 0, 0, 0};
  EXPECT_TRUE(Balance(good, volumes, std::vector<std::int64_t>{big - 1, big, 0, 0}, 0, 0).has_value());
}

TEST(BasinBalance, RainIsConservedUntilItLeavesTheMap) {
  const BasinSeed seed = FourBasins(2);
  std::vector<std::int64_t> volumes = {0, 0, 0, 0};
  std::int64_t poured = 0;
  for (int k = 0; k < 100; ++k) {
    const std::vector<std::int64_t> rain = {13, 7, 29, 3};
    ASSERT_TRUE(Balance(seed, volumes, rain, 0, 0).has_value());
    poured += 52;
    std::int64_t held = 0;
    for (const std::int64_t v : volumes) held += v;
    if (held < 3600) {
      ASSERT_EQ(held, poured) << k;  // nothing can leave before everything is full
    }
  }
  EXPECT_EQ(volumes, (std::vector<std::int64_t>{1000, 500, 2000, 100}));
}

}  // namespace
}  // namespace kemlin::matter::flow
