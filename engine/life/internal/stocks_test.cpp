// Stock amounts at a tick, deficits, and the species lookup.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/life/api/life.h"

namespace kemlin::life {
namespace {

StockRule Water() {
  StockRule rule;
  rule.min = 0;
  rule.max = 3000000;
  rule.comfortable = 2000000;
  rule.units = -125;
  rule.period = 276;
  return rule;
}

TEST(Stocks, AmountAtATick) {
  struct Case {
    const char* name;
    BodyStock stock;
    std::uint64_t tick;
    std::int64_t amount;
    std::uint64_t part;
  };
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"-125 per 200, 100 ticks", {1000000, 0, -125, 200, 0, 0}, 100, 1000000 - 63, 100},
      {"-125 per 200, 200 ticks", {1000000, 0, -125, 200, 0, 0}, 200, 1000000 - 125, 0},
      {"water at T + 220", {2000100, 50, -125, 276, 0, 0}, 270, 2000000, 100},
      {"water at T + 221", {2000100, 50, -125, 276, 0, 0}, 271, 1999999, 251},
      {"frac carries", {1000, 0, 1, 4, 3, 0}, 1, 1001, 0},
      {"period 0 as 1", {1000, 10, -2, 0, 0, 0}, 15, 990, 0},
      {"bounded below", {10, 0, -5, 1, 0, 0}, 100, 0, 0},
      {"bounded above", {2999999, 0, 5, 1, 0, 0}, 100, 3000000, 0},
      {"saturates", {big - 5, 0, 1000000000, 1, 0, 0}, ~std::uint64_t{0}, 3000000, 0},
      {"saturates low", {-big, 0, -1000000000, 1, 0, 0}, ~std::uint64_t{0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StockState state = StockStateAt(c.stock, Water(), c.tick);
    EXPECT_EQ(state.amount, c.amount);
    EXPECT_EQ(state.part, c.part);
  }
}

TEST(Stocks, Deficits) {
  const StockRule water = Water();
  struct Case {
    std::int64_t amount;
    std::uint32_t deficit;
  };
  const Case cases[] = {{1000000, 32768}, {2000000, 0}, {1999999, 1}, {0, 65536}, {-5, 65536}, {1, 65535}, {3000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(StockDeficit(c.amount, water), c.deficit) << c.amount;
  // A range of 2^46 or more divides by range / 65536 instead.
  StockRule wide;
  wide.min = 0;
  wide.comfortable = std::int64_t{1} << 47;
  EXPECT_EQ(StockDeficit(std::int64_t{1} << 46, wide), 32769u);
  StockRule extreme;
  extreme.min = std::numeric_limits<std::int64_t>::min();
  extreme.comfortable = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(StockDeficit(0, extreme), 32769u);
}

TEST(Species, FindByBisection) {
  SpeciesTable table;
  table.keys = {50, 10, 30, 20};
  table.order = {1, 3, 2, 0};  // row 4 would be retired: not in order
  for (const auto& [key, row] : std::initializer_list<std::pair<std::uint64_t, std::uint32_t>>{
           {10, 1}, {20, 3}, {30, 2}, {50, 0}}) {
    ASSERT_TRUE(table.Find(key).has_value()) << key;
    EXPECT_EQ(*table.Find(key), row);
  }
  for (const std::uint64_t key : {0ull, 15ull, 40ull, 60ull}) EXPECT_FALSE(table.Find(key).has_value()) << key;
  EXPECT_FALSE(SpeciesTable{}.Find(0).has_value());
}

}  // namespace
}  // namespace kemlin::life
