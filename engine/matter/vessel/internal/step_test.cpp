#include <gtest/gtest.h>

#include <map>

#include "engine/matter/vessel/internal/test_table.h"
#include "engine/matter/vessel/internal/vessel_world.h"

namespace kemlin::matter::vessel {
namespace {

using namespace test;

constexpr std::uint64_t kBucket = 100, kCup = 200, kRock = 300;

class VesselStepTest : public ::testing::Test {
 protected:
  VesselStepTest() {
    w.vessel_party = ledger.OpenAccount("vessel");
    w.flow_party = ledger.OpenAccount("flow");
    stream = ledger.OpenAccount("stream");
    kinds.kinds = {{kBucket, 10000, 0, 2}, {kCup, 2, 2, 0}, {kRock, 0, 0, 0}};
    kinds.properties = {{NameHash("rim_height_m"), 0.5f}, {NameHash("mouth_radius_m"), 0.25f}};
  }

  // One tick: what the test posted is sealed first (as other systems' posts of the tick
  // before), then the step, then the seal that ends the tick and books the step's posts.
  void Step(const std::vector<FoundItem>& items) {
    ledger.Seal();
    StepVessels(w, items, kinds, table, tuning, commands, ledger, view);
    ledger.Seal();
  }
  const Vessel* Find(std::uint64_t lo) const {
    for (const Vessel& v : w.vessels) {
      if (v.id == ecs::AssignedStableId(lo)) return &v;
    }
    return nullptr;
  }
  static FoundItem Item(std::uint64_t kind, std::uint64_t lo, double x, double y, double z, bool held = false) {
    return FoundItem{kind, {x, y, z}, ecs::AssignedStableId(lo), held};
  }
  // A delivery as the river or a stream posts it.
  void Deliver(std::uint16_t from, std::uint16_t matter, std::int64_t mass, std::int64_t heat,
               std::array<std::int64_t, 3> at, std::uint64_t to_lo = 0) {
    Exchange e;
    e.from = from;
    e.to = w.vessel_party;
    e.matter = matter;
    e.amount_mg = mass;
    e.heat_mj = heat;
    e.position_mm = at;
    if (to_lo != 0) e.recipient = ecs::AssignedStableId(to_lo);
    ASSERT_TRUE(ledger.Post(e));
  }
  std::vector<Exchange> Sealed(std::uint16_t from, std::uint16_t to) const {
    std::vector<Exchange> out;
    for (const Exchange& e : ledger.sealed) {
      if (e.from == from && e.to == to) out.push_back(e);
    }
    return out;
  }

  MatterTable table = SmallTable();
  ExchangeLedger ledger;
  std::uint16_t stream = 0;
  items::ItemKindTable kinds;
  VesselTuning tuning;
  VesselCommands commands;
  VesselView view;
  VesselWorld w;
};

TEST_F(VesselStepTest, FindsVesselsWithTheirRimsAndMouths) {
  EXPECT_EQ(view.vessels, nullptr);
  Step({Item(kBucket, 5, 1, 2, 3), Item(kCup, 4, 0, 0, 0), Item(kRock, 3, 0, 0, 0), Item(999, 2, 0, 0, 0),
        Item(kCup, 6, 1, 1, 1, true)});
  ASSERT_NE(view.vessels, nullptr);
  ASSERT_EQ(view.vessels->size(), 3u);
  EXPECT_EQ(view.party, w.vessel_party);
  EXPECT_EQ((*view.vessels)[0].id, ecs::AssignedStableId(4));  // ordered by id
  EXPECT_DOUBLE_EQ(Find(5)->rim[1], 2.5);                       // the kind's rim height
  EXPECT_DOUBLE_EQ(Find(5)->mouth_radius_m, static_cast<double>(0.25f));
  EXPECT_DOUBLE_EQ(Find(4)->rim[1], 0.3);  // the tuning's
  EXPECT_DOUBLE_EQ(Find(4)->mouth_radius_m, 0.12);
  EXPECT_DOUBLE_EQ(Find(6)->rim[1], 2.1);  // held: in the hand
  EXPECT_EQ(Find(5)->capacity_ml, 10000);
}

TEST_F(VesselStepTest, ItemsSharingAnIdentityMakeOneVessel) {
  Step({Item(kCup, 7, 0, 0, 0)});
  Deliver(stream, kWater, 1500, 0, {0, 0, 0}, 7);
  Step({Item(kCup, 7, 0, 0, 0)});
  ASSERT_EQ(Find(7)->contents.masses_mg[0], 1500);
  // A second item with the same identity: still one vessel, whose contents stay.
  for (int i = 0; i < 3; ++i) Step({Item(kBucket, 7, 5, 0, 0), Item(kCup, 7, 0, 0, 0)});
  ASSERT_EQ(w.vessels.size(), 1u);
  EXPECT_EQ(w.vessels[0].contents.masses_mg[0], 1500);
  EXPECT_EQ(w.vessels[0].capacity_ml, 10000);  // the first after a stable sort
}

TEST_F(VesselStepTest, FillCommandsAskTheRiverForWholeMillilitres) {
  struct Case {
    const char* what;
    std::uint64_t kind;
    std::int64_t held_mg;
    std::uint8_t action;
    std::uint64_t id;
    std::int64_t asked;  // 0: no request
  };
  const Case cases[] = {
      {"an empty 10 L bucket asks for the most a tick allows", kBucket, 0, 0, 1, 160000},
      {"a nearly full bucket asks for its whole millilitres", kBucket, 9997500, 0, 1, 2000},
      {"0.5 ml of room asks for nothing", kBucket, 9999500, 0, 1, 0},
      {"a full vessel asks for nothing", kCup, 2000, 0, 1, 0},
      {"action 1 is dropped", kBucket, 0, 1, 1, 0},
      {"an id no item has is dropped", kBucket, 0, 0, 42, 0},
  };
  for (const Case& c : cases) {
    w = VesselWorld{{}, w.vessel_party, w.flow_party, {}, {}, {}, {}};
    Step({Item(c.kind, 1, 1.0, 0.2, -3.0004)});
    if (c.held_mg > 0) {
      Deliver(stream, kWater, c.held_mg, 0, {0, 0, 0}, 1);
      Step({Item(c.kind, 1, 1.0, 0.2, -3.0004)});
    }
    commands.commands = {VesselCommand{ecs::AssignedStableId(c.id), c.action}};
    Step({Item(c.kind, 1, 1.0, 0.2, -3.0004)});
    EXPECT_TRUE(commands.commands.empty()) << c.what;
    if (c.asked == 0) {
      EXPECT_TRUE(ledger.sealed_requests.empty()) << c.what;
      EXPECT_TRUE(w.pending_fills.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(ledger.sealed_requests.size(), 1u) << c.what;
    const DrawRequest& r = ledger.sealed_requests[0];
    EXPECT_EQ(r.amount_mg, c.asked) << c.what;
    EXPECT_EQ(r.from, w.vessel_party);
    EXPECT_EQ(r.to, w.flow_party);
    EXPECT_EQ(r.matter, kNoIndex);
    EXPECT_EQ(r.radius_mm, 400);
    EXPECT_EQ(r.position_mm, (std::array<std::int64_t, 3>{1000, 700, -3000})) << c.what;
    EXPECT_EQ(r.asker, ecs::AssignedStableId(1));
  }
  // Two commands for one vessel post two requests; a radius of 0 posts none.
  commands.commands = {VesselCommand{ecs::AssignedStableId(1), 0}, VesselCommand{ecs::AssignedStableId(1), 0}};
  Step({Item(kBucket, 1, 0, 0, 0)});
  EXPECT_EQ(ledger.sealed_requests.size(), 2u);
  tuning.fill_radius_mm = 0;
  commands.commands = {VesselCommand{ecs::AssignedStableId(1), 0}};
  Step({Item(kBucket, 1, 0, 0, 0)});
  EXPECT_TRUE(ledger.sealed_requests.empty());
}

TEST_F(VesselStepTest, TheRiversAnswerLandsInTheAskingVesselAndOverflowSpillsInWholeUnits) {
  Step({Item(kCup, 1, 0, 0, 0), Item(kCup, 2, 0, 0, 0)});
  commands.commands = {VesselCommand{ecs::AssignedStableId(2), 0}, VesselCommand{ecs::AssignedStableId(1), 0}};
  Step({Item(kCup, 1, 0, 0, 0), Item(kCup, 2, 0, 0, 0)});
  ASSERT_EQ(ledger.sealed_requests.size(), 2u);
  // The river answers at the request's point, naming no vessel: the fill posted first wins.
  Deliver(w.flow_party, kWater, 3000, 900, ledger.sealed_requests[0].position_mm);
  Step({Item(kCup, 1, 0, 0, 0), Item(kCup, 2, 0, 0, 0)});
  EXPECT_EQ(Find(2)->contents.masses_mg[0], 2000);
  EXPECT_EQ(Find(2)->contents.heat_mj, 600);
  EXPECT_EQ(Find(1)->contents.count, 0);
  EXPECT_DOUBLE_EQ(view.vessels->at(1).volume_ml, 2.0);
  const std::vector<Exchange> spills = Sealed(w.vessel_party, w.flow_party);
  ASSERT_EQ(spills.size(), 1u);
  EXPECT_EQ(spills[0].amount_mg, 1000);
  EXPECT_EQ(spills[0].heat_mj, 300);
  EXPECT_EQ(spills[0].position_mm, (std::array<std::int64_t, 3>{0, 300, 0}));
  // A later answer finds no pending fill: it goes back to the river from its point.
  Deliver(w.flow_party, kWater, 1000, 0, {5, 6, 7});
  Step({Item(kCup, 1, 0, 0, 0), Item(kCup, 2, 0, 0, 0)});
  ASSERT_EQ(Sealed(w.vessel_party, w.flow_party).size(), 1u);
  EXPECT_EQ(Sealed(w.vessel_party, w.flow_party)[0].position_mm, (std::array<std::int64_t, 3>{5, 6, 7}));
}

TEST_F(VesselStepTest, ThePoolSpillsWholeUnitsAndItsHeatWithTheFirst) {
  Deliver(stream, kOil, 2500, 40, {1, 2, 3});
  Deliver(stream, kWater, 700, 0, {1, 2, 3});
  Step({});
  std::vector<Exchange> spills = Sealed(w.vessel_party, w.flow_party);
  ASSERT_EQ(spills.size(), 1u);
  EXPECT_EQ(spills[0].matter, kOil);
  EXPECT_EQ(spills[0].amount_mg, 2000);
  EXPECT_EQ(spills[0].heat_mj, 40);
  EXPECT_EQ(w.spill.mass_mg[kOil], 500);
  EXPECT_EQ(w.spill.mass_mg[kWater], 700);
  tuning.spill_unit_mg = 0;  // counts as 1: everything leaves
  Step({});
  spills = Sealed(w.vessel_party, w.flow_party);
  ASSERT_EQ(spills.size(), 2u);
  EXPECT_EQ(spills[0].amount_mg + spills[1].amount_mg, 1200);
}

TEST_F(VesselStepTest, AVesselThatIsGoneSpillsAtItsLastRim) {
  Step({Item(kBucket, 1, 2, 0, 0)});
  Deliver(stream, kWater, 4321, 5, {0, 0, 0}, 1);
  Step({Item(kBucket, 1, 2, 0, 0)});
  // Its kind changes to one that holds no liquid.
  Step({Item(kRock, 1, 9, 0, 0)});
  const std::vector<Exchange> spills = Sealed(w.vessel_party, w.flow_party);
  ASSERT_EQ(spills.size(), 1u);
  EXPECT_EQ(spills[0].amount_mg, 4000);
  EXPECT_EQ(spills[0].position_mm, (std::array<std::int64_t, 3>{2000, 500, 0}));
  EXPECT_EQ(w.spill.mass_mg[kWater], 321);
  EXPECT_TRUE(w.vessels.empty());
}

TEST_F(VesselStepTest, DrawsAreAnsweredByTheNearestVesselHoldingSomething) {
  const std::vector<FoundItem> items{Item(kBucket, 3, 1, 0, 0), Item(kBucket, 2, -1, 0, 0), Item(kBucket, 1, 0, 5, 0)};
  Step(items);
  Deliver(stream, kWater, 9000, 90, {0, 0, 0}, 3);
  Deliver(stream, kOil, 8000, 80, {0, 0, 0}, 2);
  Step(items);
  const auto ask = [&](std::int64_t x, std::int64_t radius) {
    DrawRequest r;
    r.from = stream;
    r.to = w.vessel_party;
    r.matter = kNoIndex;
    r.amount_mg = 1000;
    r.position_mm = {x, 500, 0};
    r.radius_mm = radius;
    ASSERT_TRUE(ledger.PostRequest(r));
  };
  ask(0, 1000);     // both 1,000 mm away: the smaller id (2) answers
  ask(600, 1000);   // nearer 3
  ask(0, 999);      // none within the radius
  Step(items);
  const std::vector<Exchange> answers = Sealed(w.vessel_party, stream);
  ASSERT_EQ(answers.size(), 2u);
  std::map<std::uint64_t, std::int64_t> by_vessel;
  for (const Exchange& e : answers) {
    by_vessel[e.sender.lo] += e.amount_mg;
    EXPECT_EQ(e.recipient, ecs::StableId{});
  }
  EXPECT_EQ(by_vessel[2], 1000);
  EXPECT_EQ(by_vessel[3], 1000);
}

TEST_F(VesselStepTest, AScriptedRunKeepsEveryMatterAccountedFor) {
  std::vector<FoundItem> items{Item(kBucket, 1, 0, 0, 0), Item(kCup, 2, 3, 0, 0), Item(kCup, 3, 3, 0, 0)};
  const std::uint16_t vessel = w.vessel_party;
  for (int tick = 0; tick < 60; ++tick) {
    if (tick == 40) items.pop_back();                    // a cup is destroyed
    if (tick == 50) items[0].position[0] = 7;            // the bucket moves away from its fill point
    commands.commands = {VesselCommand{ecs::AssignedStableId(1), 0}, VesselCommand{ecs::AssignedStableId(2), 0}};
    // A river that answers every fill of the last tick with whatever was asked.
    for (const DrawRequest& r : ledger.sealed_requests) {
      if (r.to == w.flow_party) Deliver(w.flow_party, kWater, r.amount_mg + 777, 11, r.position_mm);
    }
    if (tick % 5 == 0) Deliver(stream, kOil, 1234, -3, {3000, 300, 0}, 3);
    if (tick % 7 == 0) {
      DrawRequest r;
      r.from = stream;
      r.to = vessel;
      r.amount_mg = 2500;
      r.position_mm = {0, 300, 0};
      r.radius_mm = 5000;
      ASSERT_TRUE(ledger.PostRequest(r));
    }
    Step(items);
    for (std::uint16_t m = 0; m < table.matters.size(); ++m) {
      std::int64_t held = 0;
      for (const Vessel& v : w.vessels) {
        for (std::size_t i = 0; i < v.contents.count; ++i) held += v.contents.matters[i] == m ? v.contents.masses_mg[i] : 0;
      }
      const std::int64_t pool = m < w.spill.mass_mg.size() ? w.spill.mass_mg[m] : 0;
      const std::vector<std::int64_t>& booked = ledger.accounts[vessel].balance_mg;
      const std::int64_t balance = m < booked.size() ? booked[m] : 0;
      ASSERT_EQ(held + pool, balance) << "tick " << tick << " matter " << m;
    }
  }
  EXPECT_GT(Find(1)->contents.masses_mg[0], 0);
}

}  // namespace
}  // namespace kemlin::matter::vessel
