#include <gtest/gtest.h>

#include "engine/matter/vessel/api/vessel.h"
#include "engine/matter/vessel/internal/test_table.h"

namespace kemlin::matter::vessel {
namespace {

using namespace test;

Contents Holding(std::initializer_list<std::pair<std::uint16_t, std::int64_t>> parts, std::int64_t heat) {
  Contents c;
  for (const auto& [matter, mass] : parts) {
    c.matters[c.count] = matter;
    c.masses_mg[c.count] = mass;
    ++c.count;
  }
  c.heat_mj = heat;
  return c;
}

TEST(VesselContentsTest, AddKeepsWithinCapacityAndHandsBackTheRest) {
  const MatterTable table = SmallTable();
  struct Case {
    const char* what;
    Contents before;
    double capacity;
    Piece piece;
    Piece left;
    Contents after;
  };
  const Case cases[] = {
      {"5,000 mg into 2 ml takes 2,000 mg with 2/5 of the heat", Contents{}, 2, {kWater, 5000, 1000},
       {kWater, 3000, 600}, Holding({{kWater, 2000}}, 400)},
      {"negative heat stays negative in share and leftover", Contents{}, 2, {kWater, 5000, -1001},
       {kWater, 3000, -601}, Holding({{kWater, 2000}}, -400)},
      {"exactly full takes nothing", Holding({{kWater, 2000}}, 5), 2, {kWater, 10, 3}, {kWater, 10, 3},
       Holding({{kWater, 2000}}, 5)},
      {"a fifth matter comes back even with room", Holding({{kWater, 1}, {kOil, 1}, {kSalt, 1}, {kMud, 1}}, 0), 100,
       {kDust, 10, 3}, {kDust, 10, 3}, Holding({{kWater, 1}, {kOil, 1}, {kSalt, 1}, {kMud, 1}}, 0)},
      {"no liquid density: taken whole however full", Holding({{kWater, 2000}}, 0), 2, {kDust, 70, 9},
       {kDust, 0, 0}, Holding({{kWater, 2000}, {kDust, 70}}, 9)},
      {"heat alone is absorbed, also by an empty vessel", Contents{}, 2, {kWater, 0, 77}, {kWater, 0, 0},
       Holding({}, 77)},
      {"less than 1 mg of room takes nothing", Holding({{kWater, 1999}}, 0), 1.9995, {kWater, 10, 4},
       {kWater, 10, 4}, Holding({{kWater, 1999}}, 0)},
  };
  for (const Case& c : cases) {
    Contents contents = c.before;
    EXPECT_EQ(contents.Add(table, c.capacity, c.piece), c.left) << c.what;
    EXPECT_EQ(contents, c.after) << c.what;
  }
}

TEST(VesselContentsTest, TakeSplitsByShareAndDropsTheLastRemainder) {
  struct Case {
    const char* what;
    Contents before;
    std::int64_t amount;
    std::uint16_t matter;
    std::vector<Piece> taken;
    Contents after;
  };
  const Case cases[] = {
      {"asking at least the available takes all whole", Holding({{kWater, 1}, {kOil, 1}}, 0), 3, kNoIndex,
       {{kWater, 1, 0}, {kOil, 1, 0}}, Contents{}},
      {"shares that truncate to 0 take nothing", Holding({{kWater, 1}, {kOil, 1}}, 8), 1, kNoIndex, {},
       Holding({{kWater, 1}, {kOil, 1}}, 8)},
      {"all of three matters: heat shares may fall short, the rest is dropped",
       Holding({{kWater, 3}, {kOil, 3}, {kSalt, 3}}, 10), 9, kNoIndex,
       {{kWater, 3, 3}, {kOil, 3, 3}, {kSalt, 3, 3}}, Contents{}},
      {"one matter of two, proportional heat", Holding({{kWater, 600}, {kOil, 400}}, -1000), 300, kOil,
       {{kOil, 300, -300}}, Holding({{kWater, 600}, {kOil, 100}}, -700)},
      {"a matter not held", Holding({{kWater, 600}}, 5), 300, kOil, {}, Holding({{kWater, 600}}, 5)},
      {"half of any", Holding({{kWater, 600}, {kOil, 400}}, 1000), 500, kNoIndex,
       {{kWater, 300, 300}, {kOil, 200, 200}}, Holding({{kWater, 300}, {kOil, 200}}, 500)},
  };
  for (const Case& c : cases) {
    Contents contents = c.before;
    std::vector<Piece> out;
    contents.Take(c.amount, c.matter, out);
    EXPECT_EQ(out, c.taken) << c.what;
    EXPECT_EQ(contents, c.after) << c.what;
  }
}

TEST(VesselContentsTest, SpillingEmptiesIntoThePoolAtTheLatestRim) {
  const MatterTable table = SmallTable();
  SpillPool pool;
  std::vector<Piece> scratch;
  Contents first = Holding({{kOil, 500}, {kWater, 200}}, 70);
  SpillContents(pool, first, {1.0, 2.0, 3.0}, scratch);
  Contents heat_only = Holding({}, 9);
  SpillContents(pool, heat_only, {-0.0005, 0.0015, 0.0025}, scratch);
  EXPECT_EQ(first, Contents{});
  EXPECT_EQ(heat_only, Contents{});
  EXPECT_EQ(pool.mass_mg, (std::vector<std::int64_t>{200, 500}));
  EXPECT_EQ(pool.heat_mj, 79);
  // Halves round to even.
  EXPECT_EQ(pool.x_mm, 0);
  EXPECT_EQ(pool.y_mm, 2);
  EXPECT_EQ(pool.z_mm, 2);
  EXPECT_DOUBLE_EQ(Holding({{kWater, 500}, {kDust, 5}, {kOil, 400}}, 0).VolumeMl(table), 1.0);
}

}  // namespace
}  // namespace kemlin::matter::vessel
