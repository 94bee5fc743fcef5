// Body needs on plain data (deficits, crossings, who is due) and in a world, where a mind
// is woken on the tick its water falls below comfortable.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/body_needs/api/body_needs.h"
#include "engine/body_needs/internal/needs.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/life/api/life.h"
#include "engine/mind/api/mind.h"
#include "engine/text/api/fnv1a.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::body_needs {
namespace {

using life::BodyStock;
using life::BodyStocks;
using life::StockRule;

const std::uint64_t kHuman = text::Fnv1a64("human");

StockRule Rule(const char* name, const char* drive, std::int64_t max, std::int64_t comfortable, std::int32_t units,
               std::uint32_t period) {
  StockRule rule;
  rule.name_key = text::Fnv1a64(name);
  rule.drive_key = drive[0] == 0 ? 0 : text::Fnv1a64(drive);
  rule.min = 0;
  rule.max = max;
  rule.start = max;
  rule.comfortable = comfortable;
  rule.units = units;
  rule.period = period;
  return rule;
}

// The shipped human: energy (hunger), sleep (rest), water (thirst).
life::SpeciesTable Species(std::vector<StockRule> extra = {}) {
  life::SpeciesRow row;
  std::vector<StockRule> rules{Rule("energy", "hunger", 40000000, 25000000, -2, 1),
                               Rule("sleep", "rest", 5529600, 1843200, -1, 1),
                               Rule("water", "thirst", 3000000, 2000000, -125, 276)};
  rules.insert(rules.end(), extra.begin(), extra.end());
  for (std::size_t j = 0; j < rules.size(); ++j) row.slots[j] = rules[j];
  row.stock_count = rules.size();
  life::SpeciesTable table;
  table.rows = {row};
  table.names = {"human"};
  table.keys = {kHuman};
  table.retired = {0};
  table.order = {0};
  return table;
}

mind::DriveKeys ShippedKeys() {
  mind::DriveKeys keys;
  const char* names[] = {"thirst", "hunger", "rest", "warmth", "safety", "company"};
  for (int i = 0; i < 6; ++i) keys.keys[i] = text::Fnv1a64(names[i]);
  keys.count = 6;
  keys.version = 1;
  return keys;
}

// A body whose stocks all sit well above comfortable at life tick T = 1001 unless set.
BodyStocks Body(std::int64_t water, std::int64_t sleep = 5000000, std::int64_t energy = 30000000) {
  BodyStocks body;
  body.species = kHuman;
  body.stocks[0] = BodyStock{energy, 1001, -2, 1, 0, 0};
  body.stocks[1] = BodyStock{sleep, 1001, -1, 1, 0, 0};
  body.stocks[2] = BodyStock{water, 1001, -125, 276, 0, 0};
  return body;
}

struct Visited {
  mind::DriveInputs inputs;
  mind::Thinker thinker;
};

// One visit with L = 1000 (so T = 1001) and M = 500.
Visited Visit(const life::SpeciesTable& species, const mind::DriveKeys& keys, const BodyStocks& body,
          std::uint64_t next_tick = 501, std::uint64_t choice_tick = 0) {
  NeedsFrame frame;
  frame.species = &species;
  frame.keys = &keys;
  frame.life_ticks = 1000;
  frame.mind_ticks = 500;
  Visited run;
  for (std::int32_t& d : run.inputs.deficit) d = -7;
  run.thinker.next_tick = next_tick;
  mind::Choice choice;
  choice.tick = choice_tick;
  WriteNeeds(frame, body, choice, run.inputs, run.thinker);
  return run;
}

TEST(BodyNeeds, ThirstDeficits) {
  const life::SpeciesTable species = Species();
  const mind::DriveKeys keys = ShippedKeys();
  struct Case {
    std::int64_t water;
    std::int32_t thirst;
  };
  for (const Case& c : {Case{1000000, 32768}, Case{2000000, 0}, Case{1999999, 1}, Case{0, 65536}}) {
    const Visited run = Visit(species, keys, Body(c.water));
    EXPECT_EQ(run.inputs.deficit[0], c.thirst) << c.water;
    EXPECT_EQ(run.inputs.deficit[1], 0);  // hunger: energy above comfortable
    EXPECT_EQ(run.inputs.deficit[2], 0);
    for (int i = 6; i < 16; ++i) EXPECT_EQ(run.inputs.deficit[i], 0) << i;
  }
}

TEST(BodyNeeds, WakeUpTicks) {
  const life::SpeciesTable species = Species();
  const mind::DriveKeys keys = ShippedKeys();
  struct Case {
    const char* name;
    BodyStocks body;
    std::uint64_t next_tick;  // M + (crossing - L) when pulled
  };
  const Case cases[] = {
      // Sleep 1,843,205 at T: below comfortable at T + 6.
      {"sleep", Body(3000000, 1843205), 1001 + 6 + 500 - 1000},
      // Water 2,000,100 at T: exactly comfortable at T + 220, below at T + 221.
      {"water", Body(2000100), 1001 + 221 + 500 - 1000},
      {"earliest of two", Body(2000100, 1843205), 1001 + 6 + 500 - 1000},
      {"nothing near", Body(3000000), 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visit(species, keys, c.body, 100000, 500).thinker.next_tick, c.next_tick);  // freshly decided
  }
  // Never later than it was.
  EXPECT_EQ(Visit(species, keys, Body(2000100), 510).thinker.next_tick, 510u);

  // The water at T + 220 and T + 221 through the stock arithmetic the crossing assumes.
  const BodyStocks water = Body(2000100);
  EXPECT_EQ(life::StockAmountAt(water.stocks[2], species.rows[0].slots[2], 1001 + 220), 2000000);
  EXPECT_EQ(life::StockDeficit(2000000, species.rows[0].slots[2]), 0u);
  EXPECT_EQ(life::StockAmountAt(water.stocks[2], species.rows[0].slots[2], 1001 + 221), 1999999);
  const std::optional<std::uint64_t> crossing =
      CrossingTick(water.stocks[2], species.rows[0].slots[2], 1001,
                   life::StockStateAt(water.stocks[2], species.rows[0].slots[2], 1001));
  ASSERT_TRUE(crossing.has_value());
  EXPECT_EQ(*crossing, 1001u + 221);
}

TEST(BodyNeeds, CrossingEdges) {
  const StockRule rule = Rule("x", "thirst", 3000000, 2000000, -125, 276);
  const auto crossing = [&rule](const BodyStock& stock, std::uint64_t tick, const StockRule* other = nullptr) {
    const StockRule& r = other != nullptr ? *other : rule;
    return CrossingTick(stock, r, tick, life::StockStateAt(stock, r, tick));
  };
  EXPECT_FALSE(crossing(BodyStock{2500000, 0, 0, 1, 0, 0}, 10).has_value());   // no change
  EXPECT_FALSE(crossing(BodyStock{2500000, 0, 5, 1, 0, 0}, 10).has_value());   // rises
  EXPECT_EQ(crossing(BodyStock{2000003, 10, -1, 0, 0, 0}, 10), std::optional<std::uint64_t>(14));  // period 0 as 1
  // Far beyond half of the remaining ticks: none.
  EXPECT_FALSE(crossing(BodyStock{2000003, ~0ull - 4, -1, 1, 0, 0}, ~0ull - 4).has_value());
  StockRule floor = rule;
  floor.min = 2000000;  // comfortable - 1 is below min: never gets there
  EXPECT_FALSE(crossing(BodyStock{2500000, 0, -1, 1, 0, 0}, 0, &floor).has_value());
  // A part of a period already accumulated brings it closer: -125 per 276, 200 in hand.
  EXPECT_EQ(crossing(BodyStock{2000100, 10, -125, 276, 0, 0}, 10 + 200), std::optional<std::uint64_t>(10 + 221));
}

TEST(BodyNeeds, WhoIsVisited) {
  const mind::DriveKeys keys = ShippedKeys();
  // Two stocks feed thirst; one feeds no drive; one a drive the mind does not have.
  const life::SpeciesTable species = Species({Rule("blood", "thirst", 1000000, 800000, 0, 1),
                                              Rule("mood", "", 1000000, 900000, -1, 1),
                                              Rule("itch", "scratch", 1000000, 900000, -1, 1)});
  BodyStocks body = Body(1900000);
  body.stocks[3] = BodyStock{0, 1001, 0, 1, 0, 0};          // blood empty: 65536
  body.stocks[4] = BodyStock{900003, 1001, -1, 1, 0, 0};    // no drive: never wakes
  body.stocks[5] = BodyStock{900010, 1001, -1, 1, 0, 0};    // unknown drive: wakes at T + 11
  const Visited due = Visit(species, keys, body, 501);
  EXPECT_EQ(due.inputs.deficit[0], 65536);
  EXPECT_EQ(due.thinker.next_tick, 501u);  // due now: nothing earlier than M + 1... already
  const Visited later = Visit(species, keys, body, 100000, 500);  // freshly decided
  EXPECT_EQ(later.thinker.next_tick, 1001u + 11 + 500 - 1000);
  EXPECT_EQ(later.inputs.deficit[0], -7);  // not rewritten until due

  struct Case {
    const char* name;
    std::uint64_t next_tick;
    std::uint64_t choice_tick;
  };
  for (const Case& c : {Case{"not scheduled", 0, 500}, Case{"later, thought before", 100000, 499}}) {
    SCOPED_TRACE(c.name);
    const Visited run = Visit(species, keys, body, c.next_tick, c.choice_tick);
    EXPECT_EQ(run.thinker.next_tick, c.next_tick);
    EXPECT_EQ(run.inputs.deficit[0], -7);
  }
  BodyStocks stranger = body;
  stranger.species = text::Fnv1a64("newt");
  const Visited skipped = Visit(species, keys, stranger, 501);
  EXPECT_EQ(skipped.inputs.deficit[0], -7);
  EXPECT_EQ(skipped.thinker.next_tick, 501u);

  // Fewer drives: the rest are 0; no drives: all are 0.
  mind::DriveKeys two = keys;
  two.count = 1;
  EXPECT_EQ(Visit(species, two, body, 501).inputs.deficit[1], 0);
  EXPECT_EQ(Visit(species, two, body, 501).inputs.deficit[0], 65536);
  mind::DriveKeys none;
  const Visited empty = Visit(species, none, body, 501);
  for (const std::int32_t d : empty.inputs.deficit) EXPECT_EQ(d, 0);
}

// --- In a world -------------------------------------------------------------------

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

TEST(BodyNeedsModule, AMindWakesOnTheTickItsWaterRunsShort) {
  kecs::world world;
  world.import<mind::Minds>();
  world.import<life::Life>();
  world.import<BodyNeeds>();
  EXPECT_EQ(world.get<life::LifeClock>()->ticks, 0u);
  EXPECT_TRUE(world.get<life::SpeciesTable>()->rows.empty());
  world.set(Species());
  // The life clock's own system is the life module's; it advances in Input here.
  const kecs::entity clock = ecs::SystemKind<ecs::phase::Input>(world.system("LifeClockTick")).run([](kecs::iter& it) {
    while (it.next()) {
    }
    ++it.world().get_mut<life::LifeClock>()->ticks;
  });
  ecs::SystemWrites<life::LifeClock>(clock);

  // Every 640 ticks: the first think is on the first tick (lo mod 640 is 0), the next far
  // away unless a need pulls it in. Water 2,000,040 at life tick 1 reaches 1,999,999 at 90.
  BodyStocks body = Body(5000000);
  body.stocks[2] = BodyStock{2000040, 1, -125, 276, 0, 0};
  body.stocks[0].since = 1;
  body.stocks[1].since = 1;
  const kecs::entity e = world.entity()
                             .set(ecs::AssignedStableId(640))
                             .set(ecs::Position{})
                             .add<mind::Mind>()
                             .set(mind::DriveInputs{})
                             .set(mind::Mood{})
                             .set(mind::Temperament{})
                             .set(mind::Thinker{0, 640})
                             .set(mind::Choice{})
                             .set(body);
  Tick(world);
  EXPECT_EQ(e.get<mind::Choice>()->tick, 1u);
  // Freshly decided: pulled to the crossing on the mind clock (L = M here).
  const std::uint64_t crossing = 1 + 89;
  EXPECT_EQ(e.get<mind::Thinker>()->next_tick, crossing);
  while (world.get<mind::MindClock>()->ticks < crossing - 1) Tick(world);
  EXPECT_EQ(e.get<mind::DriveInputs>()->deficit[0], 1);  // written for the think at the crossing
  EXPECT_EQ(e.get<mind::Choice>()->tick, 1u);
  Tick(world);
  EXPECT_EQ(e.get<mind::Choice>()->tick, crossing);
  EXPECT_EQ(e.get<mind::Thinker>()->next_tick, crossing + 640);
}

}  // namespace
}  // namespace kemlin::body_needs
