// The steps of the two relevance systems on plain data: viewers and their lookahead
// spots, ring choice with hysteresis and importance, caps, the lane step and the list of
// changes.

#include "engine/relevance/internal/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace kemlin::relevance {
namespace {

Rings ShippedRings() {
  Rings rings;
  rings.count = 3;
  rings.ring[0] = {40, 0.1f, 64, 1};
  rings.ring[1] = {120, 0.1f, 1024, 4};
  rings.ring[2] = {600, 0.1f, 8192, 16};
  rings.ring[3] = {4000, 0.1f, 1000000, 64};
  return rings;
}

ViewerSpots OneSpot(double x, double y, double z, float vertical_weight = 1.0f) {
  ViewerSpots spots;
  spots.spot[0] = {x, y, z};
  spots.viewers = 1;
  spots.count = 1;
  spots.vertical_weight = vertical_weight;
  return spots;
}

// Things on the x axis at the given distances from a viewer at the origin.
struct Things {
  std::vector<ecs::Position> positions;
  std::vector<Relevant> relevant;
  std::vector<Level> levels;
  std::vector<ecs::StableId> ids;
  std::vector<Importance> importance;
  std::vector<Cost> cost;

  void Add(double x, std::uint8_t level, std::uint64_t lo, std::uint8_t pin = kUnpinned, float importance_value = 1) {
    positions.push_back({x, 0, 0});
    relevant.push_back({pin});
    levels.push_back({level});
    ids.push_back({0, lo});
    importance.push_back({importance_value});
    cost.push_back({});
  }
};

struct Outputs {
  Scratch scratch;
  LanePrices prices;
  std::vector<LevelChange> changes;
};

void RunLevels(const Rings& rings, const ViewerSpots& spots, const Budgets& budgets, Things& things, Outputs& run,
               bool with_cost = false) {
  LevelFrame frame;
  PrepareFrame(rings, spots, frame);
  run.scratch.candidates.clear();
  run.changes.clear();
  VisitThings(frame, static_cast<std::int32_t>(things.positions.size()), things.positions.data(),
              things.relevant.data(), things.levels.data(), things.ids.data(), things.importance.data(),
              with_cost ? things.cost.data() : nullptr, run.scratch.candidates, run.changes);
  FinishLevels(rings, budgets, run.scratch, run.prices, run.changes);
}

TEST(RelevanceViewers, SpotsFromPositionsAndLookahead) {
  struct Case {
    const char* name;
    double lookahead_s;
    bool has_velocity;
    ecs::Velocity velocity;
    std::uint8_t count;
    Spot ahead;
  };
  const Case cases[] = {
      {"moving", 0.5, true, {4, 0, 3}, 2, {12, 2, -3.5}},
      {"at rest", 0.5, true, {0, 0, 0}, 1, {}},
      {"no velocity", 0.5, false, {}, 1, {}},
      {"lookahead 0", 0, true, {4, 0, 3}, 1, {}},
      {"lookahead below 0", -1, true, {4, 0, 3}, 1, {}},
      {"falling", 0.5, true, {0, -9.8f, 0}, 2, {10, 2 + 0.5 * static_cast<double>(-9.8f), -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerSet set;
    ViewerSpots spots;
    ViewerGather gather;
    BeginViewers(gather, c.lookahead_s, set);
    AddViewer(gather, {10, 2, -5}, c.has_velocity ? &c.velocity : nullptr, set, spots);
    EndViewers(gather, set, spots);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(set.xz[0].x, 10);
    EXPECT_EQ(set.xz[0].z, -5);
    EXPECT_EQ(spots.viewers, 1);
    ASSERT_EQ(spots.count, c.count);
    EXPECT_EQ(spots.spot[0].x, 10);
    EXPECT_EQ(spots.spot[0].y, 2);
    EXPECT_EQ(spots.spot[0].z, -5);
    if (c.count == 2) {
      EXPECT_DOUBLE_EQ(spots.spot[1].x, c.ahead.x);
      EXPECT_DOUBLE_EQ(spots.spot[1].y, c.ahead.y);
      EXPECT_DOUBLE_EQ(spots.spot[1].z, c.ahead.z);
    }
  }
}

TEST(RelevanceViewers, SeventyMovingViewersKeepTheFirstSixtyFour) {
  ViewerSet set;
  ViewerSpots spots;
  ViewerGather gather;
  BeginViewers(gather, 0.5, set);
  const ecs::Velocity velocity{2, 0, 0};
  for (int i = 0; i < 70; ++i) AddViewer(gather, {static_cast<double>(i), 0, 0}, &velocity, set, spots);
  EndViewers(gather, set, spots);
  EXPECT_EQ(set.count, 64);
  EXPECT_EQ(spots.viewers, 64);
  EXPECT_EQ(spots.count, 128);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(spots.spot[i].x, i);
    EXPECT_EQ(spots.spot[64 + i].x, i + 1.0);
  }

  // The next tick starts over: no viewer, no spot.
  BeginViewers(gather, 0.5, set);
  EndViewers(gather, set, spots);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(spots.viewers, 0);
  EXPECT_EQ(spots.count, 0);
}

TEST(RelevanceLevels, NearestSpotMatchesOneRunningMinimum) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-500, 500);
  const double nan = std::nan("");
  for (const std::uint8_t count : {1, 2, 7, 8, 9, 15, 16, 17, 127, 128}) {
    SCOPED_TRACE(static_cast<int>(count));
    ViewerSpots spots;
    spots.viewers = 1;
    spots.count = count;
    spots.vertical_weight = 0.75f;
    for (std::uint8_t s = 0; s < count; ++s) spots.spot[s] = {coordinate(random), coordinate(random), coordinate(random)};
    if (count > 8) spots.spot[count / 2].x = nan;  // a spot at NaN never is the nearest
    LevelFrame frame;
    PrepareFrame(Rings{}, spots, frame);
    for (int i = 0; i < 200; ++i) {
      ecs::Position p{coordinate(random), coordinate(random), coordinate(random)};
      if (i == 0) p = {spots.spot[count - 1].x, spots.spot[count - 1].y, spots.spot[count - 1].z};  // distance 0
      double best = 1e300;
      for (std::uint8_t s = 0; s < count; ++s) {
        const double dx = p.x - spots.spot[s].x;
        const double dy = static_cast<double>(spots.vertical_weight) * (p.y - spots.spot[s].y);
        const double dz = p.z - spots.spot[s].z;
        const double d = dx * dx + dy * dy + dz * dz;
        best = d < best ? d : best;
      }
      ASSERT_EQ(ScaledDistance2(frame, p, nullptr), best) << i;
    }
    EXPECT_EQ(ScaledDistance2(frame, {nan, 0, 0}, nullptr), 1e300);  // a thing at NaN is far
  }
}

TEST(RelevanceLevels, RingChoiceWithHysteresis) {
  struct Case {
    const char* name;
    double distance;
    std::uint8_t previous;
    float importance;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"level 1 at 125 m stays (edge 132)", 125, 1, 1, 1},
      {"level 2 at 125 m stays (edge 108)", 125, 2, 1, 2},
      {"level 0 at 43 m stays (edge 44)", 43, 0, 1, 0},
      {"level 0 at 45 m leaves", 45, 0, 1, 1},
      {"first run within 36 m takes level 0", 35.99, 255, 1, 0},
      {"first run at 36.01 m takes level 1", 36.01, 255, 1, 1},
      {"beyond every ring", 700, 2, 1, 3},
      {"level 3 at 600 m stays out (edge 540)", 600, 3, 1, 3},
      {"importance 2 counts half as far", 80, 0, 2, 0},
      {"importance 0.5 counts twice as far", 30, 1, 0.5f, 1},
      {"importance 0 is beyond every ring", 0, 0, 0, 3},
      {"negative importance is beyond every ring", 1, 0, -1, 3},
      {"NaN importance is beyond every ring", 1, 0, std::nanf(""), 3},
  };
  const Rings rings = ShippedRings();
  const ViewerSpots spots = OneSpot(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Things things;
    things.Add(c.distance, c.previous, 1, kUnpinned, c.importance);
    Outputs run;
    RunLevels(rings, spots, Budgets{}, things, run);
    EXPECT_EQ(things.levels[0].value, c.level);
    if (c.level != c.previous) {
      ASSERT_EQ(run.changes.size(), 1u);
      EXPECT_EQ(run.changes[0].from, c.previous);
      EXPECT_EQ(run.changes[0].to, c.level);
    } else {
      EXPECT_TRUE(run.changes.empty());
    }
  }
}

TEST(RelevanceLevels, ExactlyOnAnEdgeTakesTheNearerLevel) {
  // A band of a quarter of 40 m is exact in binary: edges at 50 m and 30 m.
  Rings rings = ShippedRings();
  rings.ring[0].hysteresis = 0.25f;
  for (const auto& [distance, previous] : {std::pair{50.0, 0}, std::pair{30.0, 1}, std::pair{30.0, 255}}) {
    Things things;
    things.Add(distance, static_cast<std::uint8_t>(previous), 1);
    Outputs run;
    RunLevels(rings, OneSpot(0, 0, 0), Budgets{}, things, run);
    EXPECT_EQ(things.levels[0].value, 0) << distance << " from " << previous;
  }
}

TEST(RelevanceLevels, HeightCountsByVerticalWeight) {
  const Rings rings = ShippedRings();
  for (const auto& [weight, level] : {std::pair{0.0f, 0}, std::pair{1.0f, 1}}) {
    Things things;
    things.positions.push_back({0, -100, 0});
    things.relevant.push_back({});
    things.levels.push_back({0});
    things.ids.push_back({0, 1});
    things.importance.push_back({});
    Outputs run;
    RunLevels(rings, OneSpot(0, 0, 0, weight), Budgets{}, things, run);
    EXPECT_EQ(run.scratch.candidates[0].dist2, weight == 0 ? 0.0 : 10000.0);
    EXPECT_EQ(things.levels[0].value, level) << weight;
  }
}

TEST(RelevanceLevels, NoViewerOrNoRingPutsEveryThingAtLevelZeroBeforeCaps) {
  Rings none = ShippedRings();
  none.count = 0;
  Things far;
  far.Add(100000, 3, 1);
  Outputs run;
  RunLevels(none, OneSpot(0, 0, 0), Budgets{}, far, run);
  EXPECT_EQ(far.levels[0].value, 0);

  // No viewer, 10,000 things: the caps split them by identity; Importance 0 sorts last.
  Things things;
  for (std::uint64_t i = 0; i < 10000; ++i) {
    // Identities in scrambled order, so the split comes from the sort, not the visit.
    const std::uint64_t id = (i * 7919) % 10000;
    things.Add(static_cast<double>(i), 255, id, kUnpinned, id == 5 ? 0.0f : 1.0f);
  }
  RunLevels(ShippedRings(), ViewerSpots{}, Budgets{}, things, run);
  std::size_t at_level[5] = {};
  for (std::size_t i = 0; i < things.ids.size(); ++i) {
    const std::uint64_t id = things.ids[i].lo;
    const std::uint8_t level = things.levels[i].value;
    ++at_level[level];
    // Identity 5 has importance 0: it sorts after all the others, all at level 0 before the caps.
    const std::uint64_t rank = id < 5 ? id : (id == 5 ? 9999 : id - 1);
    const std::uint8_t expected = rank < 64 ? 0 : rank < 64 + 1024 ? 1 : rank < 64 + 1024 + 8192 ? 2 : 3;
    ASSERT_EQ(level, expected) << "identity " << id;
  }
  EXPECT_EQ(at_level[0], 64u);
  EXPECT_EQ(at_level[1], 1024u);
  EXPECT_EQ(at_level[2], 8192u);
  EXPECT_EQ(at_level[3], 720u);
  EXPECT_EQ(run.changes.size(), 10000u);
  EXPECT_TRUE(std::is_sorted(run.changes.begin(), run.changes.end(), [](const LevelChange& a, const LevelChange& b) {
    return a.id.hi != b.id.hi ? a.id.hi < b.id.hi : a.id.lo < b.id.lo;
  }));
}

TEST(RelevanceLevels, FullRingSpillsFarthestThenLargestIdentity) {
  Rings rings = ShippedRings();
  Things things;
  // 63 things at 10 m, two at 20 m (identities 900 and 901), all inside ring 0 (cap 64).
  for (std::uint64_t i = 0; i < 63; ++i) things.Add(10, 0, 100 + i);
  things.Add(20, 0, 901);
  things.Add(20, 0, 900);
  Outputs run;
  RunLevels(rings, OneSpot(0, 0, 0), Budgets{}, things, run);
  for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(things.levels[i].value, 0);
  EXPECT_EQ(things.levels[63].value, 1);  // the larger identity of the two farthest
  EXPECT_EQ(things.levels[64].value, 0);
  ASSERT_EQ(run.changes.size(), 1u);
  EXPECT_EQ(run.changes[0].id.lo, 901u);

  // Ring 1 full as well: it goes on to level 2; a full last ring spills to level N.
  rings.ring[1].cap = 0;
  rings.ring[2].cap = 0;
  RunLevels(rings, OneSpot(0, 0, 0), Budgets{}, things, run);
  EXPECT_EQ(things.levels[63].value, 3);
  // A thing pushed back out to its previous level is no change.
  EXPECT_TRUE(run.changes.size() == 1 && run.changes[0].from == 1 && run.changes[0].to == 3);
  RunLevels(rings, OneSpot(0, 0, 0), Budgets{}, things, run);
  EXPECT_TRUE(run.changes.empty());
}

TEST(RelevanceLevels, PinsAreCopiedAndTakeNoRoom) {
  Rings rings = ShippedRings();
  rings.ring[0].cap = 1;
  Things things;
  things.Add(1, 255, 1, 7);  // pinned beyond the rings
  things.Add(1, 255, 2, 0);  // pinned at 0: takes no room in ring 0
  things.Add(2, 255, 3);
  things.Add(1, 2, 4);  // was pinned at 2, now unpinned: hysteresis starts from 2
  Outputs run;
  RunLevels(rings, OneSpot(0, 0, 0), Budgets{}, things, run);
  EXPECT_EQ(things.levels[0].value, 7);
  EXPECT_EQ(things.levels[1].value, 0);
  EXPECT_EQ(things.levels[2].value, 1);  // ring 0 holds one: identity 4 at 1 m is nearer
  EXPECT_EQ(things.levels[3].value, 0);
  ASSERT_EQ(run.changes.size(), 4u);
  const std::uint8_t expected[4][2] = {{255, 7}, {255, 0}, {255, 1}, {2, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(run.changes[i].id.lo, i + 1);
    EXPECT_EQ(run.changes[i].from, expected[i][0]);
    EXPECT_EQ(run.changes[i].to, expected[i][1]);
  }
}

// Lane step: shipped benefits and stickiness, 3 rings.
struct LaneCase {
  const char* name;
  std::vector<std::uint32_t> budgets;
  // Per thing: distance from the viewer, previous level, identity, lane, costs.
  struct Thing {
    double distance;
    std::uint8_t previous;
    std::uint64_t id;
    std::uint8_t lane;
    std::array<std::uint32_t, 5> cost;
  };
  std::vector<Thing> things;
  std::vector<std::uint8_t> levels;
  double price0;
  std::uint64_t demand0;
};

TEST(RelevanceLanes, BudgetsMovesAndPrices) {
  const std::array<std::uint32_t, 5> example{100, 40, 30, 25, 0};
  const std::array<std::uint32_t, 5> falling{100, 40, 10, 5, 0};
  const std::array<std::uint32_t, 5> flat{100, 100, 100, 100, 100};
  // Benefits at a viewer, level 0 kept: 1100, 250, 50, 10, 0.
  const double r0_1 = (1100.0 - 250.0) / 60.0;  // 14.17
  const double r1_0_1 = (1000.0 - 275.0) / 60.0;  // 12.08, previous level 1
  const LaneCase cases[] = {
      {"no budget: prices and demand zero", {}, {{0, 0, 1, 0, example}}, {0}, 0, 0},
      {"budget equal to demand: no move", {100}, {{0, 0, 1, 0, example}}, {0}, 0, 100},
      {"chain 0 to 1 then 1 to 3", {10}, {{0, 0, 1, 0, example}}, {3}, (250.0 - 10.0) / 15.0, 25},
      {"smallest ratio skips to 3", {10}, {{0, 0, 1, 0, falling}}, {3}, (1100.0 - 10.0) / 95.0, 5},
      {"stickiness: previous level 1 moves first",
       {160},
       {{0, 0, 2, 0, example}, {0, 1, 3, 0, example}},
       {0, 1},
       r1_0_1,
       140},
      {"previous level 0 moves at 14.17 when both must",
       {100},
       {{0, 0, 2, 0, example}, {0, 1, 3, 0, example}},
       {1, 1},
       r0_1,
       80},
      {"equal ratios go by identity", {160}, {{0, 0, 9, 0, example}, {0, 0, 4, 0, example}}, {0, 1}, r0_1, 140},
      {"no lane: never counted", {10}, {{0, 0, 1, 8, example}}, {0}, 0, 0},
      {"costs that don't fall: no move", {10}, {{0, 0, 1, 0, flat}}, {0}, 0, 100},
      {"other lane untouched", {10, 0}, {{0, 0, 1, 1, example}}, {0}, 0, 0},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Budgets budgets;
    std::copy(c.budgets.begin(), c.budgets.end(), budgets.lane_budget);
    Things things;
    for (const auto& t : c.things) {
      things.Add(t.distance, t.previous, t.id);
      things.cost.back().lane = t.lane;
      std::copy(t.cost.begin(), t.cost.end(), things.cost.back().per_level);
    }
    Outputs run;
    RunLevels(ShippedRings(), OneSpot(0, 0, 0), budgets, things, run, true);
    for (std::size_t i = 0; i < c.levels.size(); ++i) EXPECT_EQ(things.levels[i].value, c.levels[i]) << i;
    EXPECT_NEAR(run.prices.price[0], c.price0, 1e-9);
    EXPECT_EQ(run.prices.demand[0], c.demand0);
    for (std::size_t lane = 1; lane < kLanes; ++lane) EXPECT_EQ(run.prices.price[lane], 0);
  }
  EXPECT_NEAR(r0_1, 14.17, 0.005);
  EXPECT_NEAR(r1_0_1, 12.08, 0.005);
}

TEST(RelevanceLanes, NoRingsMeansNoMove) {
  Rings rings = ShippedRings();
  rings.count = 0;
  Budgets budgets;
  budgets.lane_budget[0] = 10;
  Things things;
  things.Add(0, 0, 1);
  things.cost[0] = {0, {100, 40, 30, 25, 0}};
  Outputs run;
  RunLevels(rings, OneSpot(0, 0, 0), budgets, things, run, true);
  EXPECT_EQ(things.levels[0].value, 0);
  EXPECT_EQ(run.prices.price[0], 0);
  EXPECT_EQ(run.prices.demand[0], 100u);
}

TEST(RelevanceLanes, NaNBenefitsKeepATotalOrder) {
  // A zero reach at distance zero gives 0/0 nearness; the moves still sort and apply.
  Rings rings = ShippedRings();
  rings.ring[0].reach_m = 0;
  Budgets budgets;
  budgets.lane_budget[0] = 50;
  Things things;
  for (std::uint64_t i = 0; i < 40; ++i) {
    things.Add(i % 2 == 0 ? 0.0 : 1.0, 0, 40 - i);
    things.cost.back() = {0, {10, 5, 1, 0, 0}};
  }
  Outputs run;
  RunLevels(rings, OneSpot(0, 0, 0), budgets, things, run, true);
  EXPECT_LE(run.prices.demand[0], 50u);
}

}  // namespace
}  // namespace kemlin::relevance
