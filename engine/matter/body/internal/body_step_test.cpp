#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/matter/body/internal/body_step.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

using test::Blob;
using test::MixOf;

// A ledger with "world", "body", "flow" and "vessel", and the bodies' side of one tick.
struct Rig {
  MatterTable table = test::SmallTable();
  ExchangeLedger ledger;
  BodyWorld world;
  BodyCommands commands;
  BodyView view;
  BodyTuning tuning;
  std::uint16_t body = 0, flow = 0, vessel = 0;

  Rig() {
    body = ledger.OpenAccount("body");
    flow = ledger.OpenAccount("flow");
    vessel = ledger.OpenAccount("vessel");
    world.body_channel = static_cast<std::int16_t>(body);
    world.flow_channel = static_cast<std::int16_t>(flow);
  }
  void Tick(const Surface* surface = nullptr) {
    RunBodyStep(world, commands, ledger, table, surface, tuning, &view);
    ledger.Seal();
  }
  // A landing that hands everything back this tick.
  FreeBody Landing(std::uint32_t id, const MatterMix& mix, const Vec3& velocity = {}, std::uint16_t channel = 0,
                   ecs::StableId identity = {}) {
    FreeBody b = Blob(id, mix, test::Water(), {1.0005, 2.0015, -3.0025}, velocity);
    b.kind = BodyKind::Landing;
    b.landing_ticks_left = 1;
    b.landed_channel = channel;
    b.landed_identity = identity;
    world.next_id = std::max(world.next_id, id + 1);
    return b;
  }
  HandBack Back(const MatterMix& mix, const Vec3& momentum = {}, std::uint16_t channel = 0, ecs::StableId id = {}) {
    return HandBack{1, {1.0005, 2.0015, -3.0025}, mix, momentum, 0, channel, id};
  }
};

TEST(HandBackTest, WholeUnitsGoToFlowAndTheRestWaits) {
  Rig rig;
  rig.world.bodies.push_back(rig.Landing(1, MixOf(test::kWater, 2500, 40)));
  rig.Tick();
  ASSERT_EQ(rig.ledger.sealed.size(), 1u);
  const Exchange& first = rig.ledger.sealed[0];
  EXPECT_EQ(first.from, rig.body);
  EXPECT_EQ(first.to, rig.flow);
  EXPECT_EQ(first.matter, test::kWater);
  EXPECT_EQ(first.amount_mg, 2000);
  EXPECT_EQ(first.heat_mj, 40);
  // Millimetres round halves to even: 1000.5 -> 1000, 2001.5 -> 2002, -3002.5 -> -3002.
  EXPECT_EQ(first.position_mm, (std::array<std::int64_t, 3>{1000, 2002, -3002}));
  EXPECT_EQ(rig.world.remainder_mg[test::kWater], 500);
  EXPECT_TRUE(rig.world.bodies.empty());

  rig.world.bodies.push_back(rig.Landing(2, MixOf(test::kWater, 700)));
  rig.Tick();
  ASSERT_EQ(rig.ledger.sealed.size(), 1u);
  EXPECT_EQ(rig.ledger.sealed[0].amount_mg, 1000);
  EXPECT_EQ(rig.world.remainder_mg[test::kWater], 200);
  EXPECT_EQ(rig.ledger.accounts[rig.flow].balance_mg[test::kWater], 3000);
}

TEST(HandBackTest, AVesselTakesEveryMilligramWithItsIdentity) {
  Rig rig;
  rig.world.remainder_mg = {500, 0, 3};
  const ecs::StableId bucket{0x8000000000000000ull, 77};
  rig.world.bodies.push_back(rig.Landing(1, MixOf(test::kWater, 701), {}, rig.vessel, bucket));
  rig.Tick();
  ASSERT_EQ(rig.ledger.sealed.size(), 1u);
  EXPECT_EQ(rig.ledger.sealed[0].to, rig.vessel);
  EXPECT_EQ(rig.ledger.sealed[0].amount_mg, 1201);
  EXPECT_EQ(rig.ledger.sealed[0].recipient, bucket);
  EXPECT_EQ(rig.world.remainder_mg, (std::vector<std::int64_t>{0, 0, 3}));
}

TEST(HandBackTest, BelowOneUnitOnlyHeatAndMomentumGo) {
  struct Case {
    const char* what;
    std::int64_t heat;
    Vec3 momentum;
    bool posted;
  };
  const Case cases[] = {
      {"heat", 9, {}, true},
      {"momentum", 0, {0.0, -0.0125, 0.0}, true},
      {"neither", 0, {}, false},
      {"momentum below a thousandth", 0, {0.0004, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    PostHandBack(rig.world, rig.ledger, rig.tuning, rig.Back(MixOf(test::kOil, 300, c.heat), c.momentum));
    rig.ledger.Seal();
    EXPECT_EQ(rig.world.remainder_mg[test::kOil], 300) << c.what;
    ASSERT_EQ(rig.ledger.sealed.size(), c.posted ? 1u : 0u) << c.what;
    if (c.posted) {
      EXPECT_EQ(rig.ledger.sealed[0].matter, kNoMatter);
      EXPECT_EQ(rig.ledger.sealed[0].amount_mg, 0);
      EXPECT_EQ(rig.ledger.sealed[0].heat_mj, c.heat);
      // -12.5 g m/s rounds to even: -12.
      EXPECT_EQ(rig.ledger.sealed[0].momentum[1], c.momentum.y != 0 ? -12 : 0);
    }
    EXPECT_EQ(rig.world.carried_heat, 0) << c.what;
  }
}

TEST(HandBackTest, OnlyTheFirstTransferCarriesHeatAndMomentum) {
  Rig rig;
  rig.world.carried_heat = 50;
  MatterMix two = MixOf(test::kWater, 3000, 7);
  two.matter[1] = test::kOil;
  two.mass_mg[1] = 1000;
  two.count = 2;
  PostHandBack(rig.world, rig.ledger, rig.tuning, rig.Back(two, {1, 2, 3}));
  PostHandBack(rig.world, rig.ledger, rig.tuning, rig.Back(MixOf(test::kWater, 1000, 4)));
  ASSERT_EQ(rig.ledger.pending.size(), 3u);
  EXPECT_EQ(rig.ledger.pending[0].heat_mj, 57);
  EXPECT_EQ(rig.ledger.pending[0].momentum, (std::array<std::int64_t, 3>{1000, 2000, 3000}));
  EXPECT_EQ(rig.ledger.pending[1].matter, test::kOil);
  EXPECT_EQ(rig.ledger.pending[1].heat_mj, 0);
  EXPECT_EQ(rig.ledger.pending[1].momentum, (std::array<std::int64_t, 3>{}));
  EXPECT_EQ(rig.ledger.pending[2].heat_mj, 4);
  EXPECT_EQ(rig.world.carried_heat, 0);
}

TEST(HandBackTest, MatterWithNowhereToGoWaits) {
  struct Case {
    const char* what;
    Vec3 position;
    Vec3 momentum;
    std::uint16_t channel;
  };
  const Case cases[] = {
      {"a position that is not a number", {std::nan(""), 0, 0}, {}, 0},
      {"a position past 64-bit millimetres", {0, 1e17, 0}, {}, 0},
      {"a momentum that is infinite", {0, 0, 0}, {INFINITY, 0, 0}, 0},
      {"a receiving channel the ledger lacks", {0, 0, 0}, {}, 999},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.world.carried_heat = 3;
    HandBack back = rig.Back(MixOf(test::kWater, 4000, 6), c.momentum, c.channel);
    back.position = c.position;
    PostHandBack(rig.world, rig.ledger, rig.tuning, back);
    EXPECT_TRUE(rig.ledger.pending.empty()) << c.what;
    EXPECT_EQ(rig.world.remainder_mg[test::kWater], 4000) << c.what;
    EXPECT_EQ(rig.world.carried_heat, 9) << c.what;
  }
  // A position that fits still goes: 9.2e15 m is within 64-bit millimetres.
  Rig rig;
  HandBack far = rig.Back(MixOf(test::kWater, 1000));
  far.position = {9.2e15, 0, 0};
  PostHandBack(rig.world, rig.ledger, rig.tuning, far);
  ASSERT_EQ(rig.ledger.pending.size(), 1u);
  EXPECT_EQ(rig.ledger.pending[0].position_mm[0], 9200000000000000000);
}

TEST(HandBackTest, ASmallUnitCountsAsOne) {
  for (std::int64_t unit : {-5, 0, 1}) {
    Rig rig;
    rig.tuning.handback_unit_mg = unit;
    PostHandBack(rig.world, rig.ledger, rig.tuning, rig.Back(MixOf(test::kWater, 3)));
    ASSERT_EQ(rig.ledger.pending.size(), 1u) << unit;
    EXPECT_EQ(rig.ledger.pending[0].amount_mg, 3) << unit;
  }
}

TEST(HandBackTest, TheLargestRestorableMassesLandWithoutOverflow) {
  Rig rig;
  constexpr std::int64_t kMost = (std::int64_t{1} << 62) - 1;
  rig.world.remainder_mg = {kMost};
  rig.world.bodies.push_back(rig.Landing(1, MixOf(test::kWater, kMost)));
  rig.Tick();
  ASSERT_EQ(rig.ledger.sealed.size(), 1u);
  const std::int64_t posted = rig.ledger.sealed[0].amount_mg;
  EXPECT_EQ(posted % 1000, 0);
  EXPECT_EQ(posted + rig.world.remainder_mg[0], 2 * kMost);
}

TEST(ArrivalTest, AnswersFindTheBodyAskingAtTheirPoint) {
  Rig rig;
  FreeBody a = Blob(3, MatterMix{}, {}, {});
  a.pending = 1;
  a.draw_point_mm = {10, 20, 30};
  FreeBody b = a;
  b.id = 5;
  FreeBody elsewhere = a;
  elsewhere.id = 6;
  elsewhere.draw_point_mm = {10, 20, 31};
  FreeBody not_asking = a;
  not_asking.id = 1;
  not_asking.pending = 0;
  FreeBody vessel_drawn = a;
  vessel_drawn.id = 7;
  vessel_drawn.source_index = rig.vessel;
  rig.world.bodies = {not_asking, a, b, elsewhere, vessel_drawn};

  auto post = [&](std::uint16_t from, std::uint16_t matter, std::int64_t mg, std::int64_t heat,
                  std::array<std::int64_t, 3> at) {
    Exchange e;
    e.from = from;
    e.to = rig.body;
    e.matter = matter;
    e.amount_mg = mg;
    e.heat_mj = heat;
    e.position_mm = at;
    ASSERT_TRUE(rig.ledger.Post(e));
  };
  post(rig.flow, test::kWater, 600, 11, {10, 20, 30});   // to body 3, the lower id
  post(rig.flow, kNoMatter, 0, 5, {10, 20, 30});         // heat alone, to body 3
  post(rig.vessel, test::kOil, 80, 0, {10, 20, 30});     // from the vessels: body 7
  post(rig.flow, test::kOil, 90, 2, {99, 20, 30});       // nobody asks there
  post(rig.flow, kNoMatter, 0, 4, {99, 20, 30});
  rig.ledger.Seal();
  TakeArrivals(rig.world, rig.ledger, rig.table);

  EXPECT_EQ(rig.world.bodies[0].mix.count, 0);
  EXPECT_EQ(rig.world.bodies[1].mix, MixOf(test::kWater, 600, 16));
  EXPECT_EQ(rig.world.bodies[1].props, test::Water());
  EXPECT_EQ(rig.world.bodies[2].mix.count, 0);
  EXPECT_EQ(rig.world.bodies[3].mix.count, 0);
  EXPECT_EQ(rig.world.bodies[4].mix, MixOf(test::kOil, 80));
  EXPECT_EQ(rig.world.remainder_mg, (std::vector<std::int64_t>{0, 0, 90}));
  EXPECT_EQ(rig.world.carried_heat, 6);
}

TEST(ArrivalTest, AFullMixSendsAFifthMatterToTheRemainder) {
  Rig rig;
  FreeBody full = Blob(1, MatterMix{}, {}, {});
  for (std::uint16_t m = 0; m < 4; ++m) full.mix.Add(MixOf(m, 10));
  full.pending = 1;
  rig.world.bodies = {full};
  const MatterProps before = full.props;
  Exchange e;
  e.from = rig.flow;
  e.to = rig.body;
  e.matter = 9;
  e.amount_mg = 25;
  e.heat_mj = 3;
  ASSERT_TRUE(rig.ledger.Post(e));
  rig.ledger.Seal();
  TakeArrivals(rig.world, rig.ledger, rig.table);
  EXPECT_EQ(rig.world.bodies[0].mix.Mass(), 40);
  EXPECT_EQ(rig.world.bodies[0].mix.heat, 0);
  EXPECT_EQ(rig.world.bodies[0].props, before);
  EXPECT_EQ(rig.world.remainder_mg.size(), 10u);
  EXPECT_EQ(rig.world.remainder_mg[9], 25);
  EXPECT_EQ(rig.world.carried_heat, 3);
}

TEST(CommandTest, MoveReleaseAndStopFindTheirBodyByOwner) {
  Rig rig;
  FreeBody stream = Blob(1, MatterMix{}, {}, {});
  stream.kind = BodyKind::Stream;
  stream.owner = 10;
  stream.drawing = 1;
  stream.draw_left_mg = 500;
  FreeBody tether = Blob(2, MatterMix{}, {}, {});
  tether.kind = BodyKind::Tether;
  tether.owner = 11;
  tether.draw_left_mg = 400;
  FreeBody released = Blob(3, MatterMix{}, {}, {});
  rig.world.bodies = {stream, tether, released};
  auto command = [](std::uint64_t key, BodyCommandKind kind) {
    BodyCommand c;
    c.key = key;
    c.kind = static_cast<std::uint8_t>(kind);
    c.anchor = {1, 2, 3};
    c.hold_point = {4, 5, 6};
    c.velocity = {7, 8, 9};
    return c;
  };
  rig.commands.commands = {command(10, BodyCommandKind::Move), command(11, BodyCommandKind::Move),
                           command(0, BodyCommandKind::Move), command(0, BodyCommandKind::Stop)};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  EXPECT_TRUE(rig.commands.commands.empty());
  EXPECT_EQ(rig.world.bodies[0].hold_target, (Vec3{1, 2, 3}));
  EXPECT_EQ(rig.world.bodies[0].velocity, (Vec3{7, 8, 9}));
  EXPECT_EQ(rig.world.bodies[0].held, 0);
  EXPECT_EQ(rig.world.bodies[1].held, 1);
  EXPECT_EQ(rig.world.bodies[1].hold_target, (Vec3{4, 5, 6}));
  // Key 0 owns nothing: the released blob (owner 0) is left alone.
  EXPECT_EQ(rig.world.bodies[2], released);

  rig.commands.commands = {command(11, BodyCommandKind::Stop), command(10, BodyCommandKind::Release),
                           command(0, BodyCommandKind::Release), command(10, BodyCommandKind::Move),
                           command(11, static_cast<BodyCommandKind>(9))};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  EXPECT_EQ(rig.world.bodies[1].draw_left_mg, 0);
  EXPECT_EQ(rig.world.bodies[1].owner, 11u);
  EXPECT_EQ(rig.world.bodies[0].draw_left_mg, 0);
  EXPECT_EQ(rig.world.bodies[0].owner, 0u);
  // The move after the release found no body: the rim stayed.
  EXPECT_EQ(rig.world.bodies[0].hold_target, (Vec3{1, 2, 3}));
  EXPECT_EQ(rig.world.bodies[2], released);

  rig.commands.commands = {command(11, BodyCommandKind::Release)};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  EXPECT_EQ(rig.world.bodies[1].held, 0);
  EXPECT_EQ(rig.world.bodies[1].owner, 0u);
}

TEST(CommandTest, DrawAndPourWithKeyZeroOrAnOwnedKeyMakeNothing) {
  Rig rig;
  FreeBody owned = Blob(1, MatterMix{}, {}, {});
  owned.kind = BodyKind::Stream;
  owned.owner = 10;
  rig.world.bodies = {owned};
  rig.world.next_id = 2;
  BodyCommand draw;
  draw.kind = static_cast<std::uint8_t>(BodyCommandKind::Draw);
  draw.amount_mg = 1000;
  draw.hold_point = {0, 1, 0};
  BodyCommand pour = draw;
  pour.kind = static_cast<std::uint8_t>(BodyCommandKind::Pour);
  BodyCommand owned_draw = draw;
  owned_draw.key = 10;
  rig.commands.commands = {draw, pour, owned_draw};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  EXPECT_EQ(rig.world.bodies.size(), 1u);
  EXPECT_EQ(rig.world.next_id, 2u);
}

TEST(CommandTest, DrawAndPourMakeOwnedBodiesAndZeroTicksCountAsOne) {
  Rig rig;
  BodyCommand draw;
  draw.key = 7;
  draw.kind = static_cast<std::uint8_t>(BodyCommandKind::Draw);
  draw.amount_mg = 1200;
  draw.ticks = 0;
  draw.anchor = {0, 0, 0};
  draw.hold_point = {0, 1, 0};
  draw.tension_scale = 0.5;
  draw.matter = 2;
  BodyCommand pour;
  pour.key = 8;
  pour.kind = static_cast<std::uint8_t>(BodyCommandKind::Pour);
  pour.amount_mg = 900;
  pour.ticks = 3;
  pour.anchor = {1, 1, 0};
  pour.velocity = {0.5, 0, 0};
  rig.commands.commands = {draw, pour};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  ASSERT_EQ(rig.world.bodies.size(), 2u);
  const FreeBody& tether = rig.world.bodies[0];
  EXPECT_EQ(tether.kind, BodyKind::Tether);
  EXPECT_EQ(tether.owner, 7u);
  EXPECT_EQ(tether.tension_scale, 0.5);
  EXPECT_EQ(tether.draw_matter, 2);
  EXPECT_EQ(tether.draw_per_tick_mg, 1200) << "0 ticks take the whole amount at once";
  const FreeBody& stream = rig.world.bodies[1];
  EXPECT_EQ(stream.kind, BodyKind::Stream);
  EXPECT_EQ(stream.owner, 8u);
  EXPECT_EQ(stream.draw_matter, -1);
  EXPECT_EQ(stream.draw_per_tick_mg, 300);

  // A held key draws nothing new; once released the same key draws a new tether.
  rig.commands.commands = {draw};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  EXPECT_EQ(rig.world.bodies.size(), 2u);
  BodyCommand release = draw;
  release.kind = static_cast<std::uint8_t>(BodyCommandKind::Release);
  rig.commands.commands = {release, draw};
  ApplyBodyCommands(rig.world, rig.commands, rig.tuning);
  ASSERT_EQ(rig.world.bodies.size(), 3u);
  EXPECT_EQ(rig.world.bodies[0].owner, 0u);
  EXPECT_EQ(rig.world.bodies[2].kind, BodyKind::Tether);
  EXPECT_EQ(rig.world.bodies[2].owner, 7u);
  EXPECT_NE(rig.world.bodies[2].id, rig.world.bodies[0].id);
}

TEST(DrawTest, RequestsAskTheBodysSourceAtItsPoint) {
  Rig rig;
  FreeBody tether = Blob(4, MatterMix{}, {}, {});
  tether.kind = BodyKind::Tether;
  tether.draw_matter = test::kOil;
  FreeBody stream = tether;
  stream.id = 6;
  stream.kind = BodyKind::Stream;
  stream.draw_matter = -1;
  stream.source_index = rig.vessel;
  FreeBody lost = tether;
  lost.id = 8;
  lost.source_index = 400;  // a channel the ledger lacks
  FreeBody nowhere = tether;
  nowhere.id = 9;
  rig.world.bodies = {tether, stream, lost, nowhere};
  const std::vector<DrawRequest> draws = {{4, {0.0005, 0.0015, -0.0025}, 300},
                                          {5, {0, 0, 0}, 10},  // no such body
                                          {6, {1, 1, 1}, 20},
                                          {8, {1, 1, 1}, 20},
                                          {9, {INFINITY, 0, 0}, 20},
                                          {9, {2, 2, 2}, 0}};
  PostDraws(rig.world, rig.ledger, rig.tuning, draws);
  ASSERT_EQ(rig.ledger.pending_requests.size(), 2u);
  const matter::DrawRequest& first = rig.ledger.pending_requests[0];
  EXPECT_EQ(first.from, rig.body);
  EXPECT_EQ(first.to, rig.flow);
  EXPECT_EQ(first.matter, test::kOil);
  EXPECT_EQ(first.amount_mg, 300);
  EXPECT_EQ(first.position_mm, (std::array<std::int64_t, 3>{0, 2, -2}));
  EXPECT_EQ(first.radius_mm, 500);
  const matter::DrawRequest& second = rig.ledger.pending_requests[1];
  EXPECT_EQ(second.to, rig.vessel);
  EXPECT_EQ(second.matter, kNoMatter);
  EXPECT_EQ(rig.world.bodies[0].pending, 1);
  EXPECT_EQ(rig.world.bodies[0].draw_point_mm, (std::array<std::int64_t, 3>{0, 2, -2}));
  EXPECT_EQ(rig.world.bodies[1].pending, 1);
  EXPECT_EQ(rig.world.bodies[2].pending, 0);
  EXPECT_EQ(rig.world.bodies[2].draw_point_mm, (std::array<std::int64_t, 3>{1000, 1000, 1000}));
  // The point past millimetres asks nothing and moves nothing; the empty draw keeps its point.
  EXPECT_EQ(rig.world.bodies[3].pending, 0);
  EXPECT_EQ(rig.world.bodies[3].draw_point_mm, (std::array<std::int64_t, 3>{2000, 2000, 2000}));

  Rig no_radius;
  no_radius.tuning.draw_radius_mm = 0;
  no_radius.world.bodies = {tether};
  PostDraws(no_radius.world, no_radius.ledger, no_radius.tuning, draws);
  EXPECT_TRUE(no_radius.ledger.pending_requests.empty());
  EXPECT_EQ(no_radius.world.bodies[0].pending, 0);
}

TEST(MixPropsTest, LiquidsMixByVolume) {
  const MatterTable table = test::SmallTable();
  EXPECT_EQ(MixProps(table, MatterMix{}, 1.0), MatterProps{});
  EXPECT_EQ(MixProps(table, MixOf(test::kDust, 100), 1.0), MatterProps{});
  EXPECT_EQ(MixProps(table, MixOf(77, 100), 1.0), MatterProps{});
  EXPECT_EQ(MixProps(table, MixOf(test::kWater, 0), 1.0), MatterProps{});
  const MatterProps water = MixProps(table, MixOf(test::kWater, 100), 2.0);
  EXPECT_EQ(water.density, 1000.0);
  EXPECT_DOUBLE_EQ(water.viscosity, 0.001);
  EXPECT_DOUBLE_EQ(water.surface_tension, 2.0 * static_cast<double>(0.072f));
  EXPECT_EQ(water.yield_stress, 0.0);
  // Equal volumes of water and oil (1000 and 800 kg/m3), dust skipped.
  MatterMix mix = MixOf(test::kDust, 500);
  mix.Add(MixOf(test::kWater, 1000));
  mix.Add(MixOf(test::kOil, 800));
  const MatterProps half = MixProps(table, mix, 1.0);
  EXPECT_NEAR(half.surface_tension, 0.5 * (0.072 + 0.032), 1e-6);
  EXPECT_GT(half.density, 800.0);
  EXPECT_LT(half.density, 1000.0);
}

TEST(BodyStepTest, WithoutASurfaceBodiesLandOnTheTuningsFloor) {
  Rig rig;
  rig.tuning.landing_ticks = 1;
  rig.world.bodies.push_back(Blob(1, MixOf(test::kWater, 3000), test::Water(), {0.5, -999.99, 0}));
  rig.world.next_id = 2;
  for (int i = 0; i < 64 && !rig.world.bodies.empty(); ++i) rig.Tick();
  EXPECT_TRUE(rig.world.bodies.empty());
  ASSERT_EQ(rig.ledger.sealed.size(), 1u);
  EXPECT_EQ(rig.ledger.sealed[0].amount_mg, 3000);
  EXPECT_NEAR(static_cast<double>(rig.ledger.sealed[0].position_mm[1]), -1000000.0, 60.0);
  EXPECT_EQ(rig.view.world, &rig.world);
}

}  // namespace
}  // namespace kemlin::matter::body
