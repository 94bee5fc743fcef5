#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/matter/body/internal/kernels.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

using test::FlatSurface;
using test::MixOf;
using test::Water;

struct Pour {
  BodyTuning tuning;
  BodyWorld world;
  FlatSurface ground{SurfaceHit{0.0, 1, 0, {}}};

  std::uint32_t Make(const Vec3& rim, const Vec3& velocity, std::int64_t amount, std::uint32_t ticks) {
    return MakeStream(world, tuning, Water(), rim, velocity, amount, ticks, 0);
  }
  FreeBody& Body() { return world.bodies.at(0); }
  const StepReport& Step() {
    StepBodies(world.report, world, tuning, ground);
    return world.report;
  }
  // What the body step does with an answered draw: the matter joins the stream's mix.
  void Arrive(std::int64_t mg, std::int64_t heat = 0) { ASSERT_TRUE(Body().mix.Add(MixOf(test::kWater, mg, heat))); }
};

TEST(StreamTest, MakeStreamSplitsThePourAndRefusesWhatItCannotHold) {
  struct Case {
    const char* what;
    std::int64_t amount;
    std::uint32_t ticks;
    std::uint32_t bodies_already;
    bool made;
    std::int64_t per_tick;
  };
  const Case cases[] = {
      {"ticks 0 count as 1", 100, 0, 0, true, 100},
      {"at least 1 mg a tick", 5, 10, 0, true, 1},
      {"whole milligrams, rounded down", 1000, 3, 0, true, 333},
      {"nothing to pour", 0, 10, 0, false, 0},
      {"a negative amount", -5, 10, 0, false, 0},
      {"the body budget is full", 100, 1, 64, false, 0},
  };
  for (const Case& c : cases) {
    Pour p;
    for (std::uint32_t i = 0; i < c.bodies_already; ++i) {
      p.world.bodies.push_back(test::Blob(p.world.next_id++, MixOf(test::kWater, 1), Water(), {}));
    }
    const std::uint32_t id = p.Make({1, 2, 3}, {0.5, 0, 0}, c.amount, c.ticks);
    EXPECT_EQ(id != 0, c.made) << c.what;
    EXPECT_EQ(p.world.bodies.size(), c.bodies_already + (c.made ? 1u : 0u)) << c.what;
    if (!c.made) continue;
    const FreeBody& s = p.world.bodies.back();
    EXPECT_EQ(s.id, id) << c.what;
    EXPECT_EQ(p.world.next_id, id + 1) << c.what;
    EXPECT_EQ(s.kind, BodyKind::Stream) << c.what;
    EXPECT_EQ(s.draw_per_tick_mg, c.per_tick) << c.what;
    EXPECT_EQ(s.draw_left_mg, c.amount) << c.what;
    EXPECT_EQ(s.drawing, 1) << c.what;
    EXPECT_EQ(s.hold_target, (Vec3{1, 2, 3})) << c.what;
    EXPECT_EQ(s.position, (Vec3{1, 2, 3})) << c.what;
    EXPECT_EQ(s.velocity, (Vec3{0.5, 0, 0})) << c.what;
  }
}

TEST(StreamTest, MakeStreamRefusesOnceTheIdsHaveRunOut) {
  Pour p;
  p.world.next_id = 0xFFFFFFFFu;
  EXPECT_EQ(p.Make({}, {}, 10, 1), 0xFFFFFFFFu);
  EXPECT_EQ(p.Make({}, {}, 10, 1), 0u);
  EXPECT_EQ(p.world.bodies.size(), 1u);
}

TEST(StreamTest, TraceFallsUnderGravityUntilItMeetsTheSurface) {
  struct Case {
    const char* what;
    double rim_y;
    Vec3 velocity;
    double ground_y;
    std::uint32_t max_stream_ticks;
    std::int32_t fall_ticks;
  };
  const Case cases[] = {
      {"1 m drop from rest", 1.0, {0, 0, 0}, 0.0, 128, 29},
      {"nothing below within the trace", 1.0, {0, 0, 0}, -1000.0, 128, 128},
      {"max 0 traces one step", 1.0, {0, 0, 0}, -1000.0, 0, 1},
      {"thrown up first, sideways too", 1.0, {2, 3, -1}, 0.0, 128, 0},
  };
  const double dt = 1.0 / 64, g = 9.81;
  for (const Case& c : cases) {
    Pour p;
    p.tuning.max_stream_ticks = c.max_stream_ticks;
    p.ground = FlatSurface(SurfaceHit{c.ground_y, 1, 5, {7, 8}});
    p.Make({0, c.rim_y, 0}, c.velocity, 100, 1);
    const StepReport& report = p.Step();
    const FreeBody& s = p.Body();
    // Closed form of the same recurrence: the drop after n steps is v n dt - g dt^2 n(n+1)/2.
    const auto height = [&](int n) { return c.rim_y + c.velocity.y * n * dt - g * dt * dt * n * (n + 1) / 2; };
    std::int32_t expected = c.fall_ticks;
    if (expected == 0) {
      while (height(expected) > c.ground_y) ++expected;
    }
    EXPECT_EQ(s.fall_ticks, expected) << c.what;
    EXPECT_EQ(report.trace_steps, static_cast<std::uint64_t>(expected)) << c.what;
    EXPECT_NEAR(s.position.y, height(expected), 1e-9) << c.what;
    EXPECT_NEAR(s.position.x, c.velocity.x * expected * dt, 1e-12) << c.what;
    EXPECT_NEAR(s.position.z, c.velocity.z * expected * dt, 1e-12) << c.what;
    EXPECT_EQ(s.landed_wet, 1) << c.what;
    EXPECT_EQ(s.landed_channel, 5) << c.what;
    EXPECT_EQ(s.landed_identity, (ecs::StableId{7, 8})) << c.what;
  }
  Pour p;
  p.Make({0, 1, 0}, {}, 100, 1);
  p.Step();
  EXPECT_NEAR(p.Body().position.y, -0.042, 0.0005);  // ends about 0.042 m below the surface
}

TEST(StreamTest, PathIsResampledToTheBeadCount) {
  struct Case {
    const char* what;
    std::uint32_t beads;
    std::uint32_t steps;  // the path has steps + 1 points
    std::vector<int> points;
  };
  std::vector<int> long_path;
  for (int k = 0; k < 24; ++k) long_path.push_back(k * 128 / 23);
  const Case cases[] = {
      {"24 beads over 5 points", 24, 4, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4}},
      {"24 beads over 129 points", 24, 128, long_path},
      {"fewer than 3 beads make 2", 1, 4, {0, 4}},
      {"as many beads as points", 5, 4, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Pour p;
    p.tuning.beads = c.beads;
    p.tuning.max_stream_ticks = c.steps;
    p.ground = FlatSurface(SurfaceHit{-1000.0, 0, 0, {}});
    // One metre per second sideways: point m sits at x = m / 64 exactly.
    p.Make({0, 0, 0}, {1, 0, 0}, 100, 1);
    p.Step();
    const FreeBody& s = p.Body();
    ASSERT_EQ(s.beads.size(), c.points.size()) << c.what;
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(s.beads[k].position.x * 64, c.points[k]) << c.what << " bead " << k;
      EXPECT_EQ(s.beads[k].previous, s.beads[k].position) << c.what;
    }
    EXPECT_EQ(s.rest_lengths, std::vector<double>(c.points.size() - 1, 0.0)) << c.what;
    EXPECT_EQ(s.pinch_times, std::vector<double>(c.points.size() - 1, 0.0)) << c.what;
  }
}

TEST(StreamTest, PourDrawsAtTheRimUntilTheAmountIsTaken) {
  Pour p;
  p.Make({1, 2, 3}, {}, 250, 3);  // 83 mg a tick
  std::vector<std::int64_t> drawn;
  for (int tick = 0; tick < 6; ++tick) {
    for (const DrawRequest& d : p.Step().draws) {
      EXPECT_EQ(d.point, (Vec3{1, 2, 3}));
      EXPECT_EQ(d.body, p.Body().id);
      drawn.push_back(d.amount_mg);
    }
  }
  EXPECT_EQ(drawn, (std::vector<std::int64_t>{83, 83, 83, 1}));
  EXPECT_EQ(p.Body().drawing, 0);  // cleared by the first tick that found nothing left
}

TEST(StreamTest, ParcelLandsAsManyTicksAfterItEnteredAsTheFallTakes) {
  Pour p;
  p.tuning.max_stream_ticks = 10;
  p.ground = FlatSurface(SurfaceHit{-1000.0, 0, 0, {}});
  p.Make({0, 5, 0}, {2, 0, 1}, 1000000, 1000);
  p.Step();  // tick 0 queues an empty parcel: nothing has arrived yet
  p.Arrive(300, 90);
  int handed_at = -1;
  for (int tick = 1; tick <= 12; ++tick) {
    const StepReport& report = p.Step();
    EXPECT_EQ(p.Body().fall_ticks, 10);
    if (!report.hand_backs.empty()) {
      ASSERT_EQ(handed_at, -1);
      handed_at = tick;
      const HandBack& h = report.hand_backs[0];
      EXPECT_EQ(h.mix.Mass(), 300);
      EXPECT_EQ(h.mix.heat, 90);
      EXPECT_EQ(h.position, p.Body().position);
      // The fall's final vertical speed, the pour's horizontal one.
      const double vy = -9.81 / 64 * 10;
      EXPECT_NEAR(h.momentum.x, 0.0003 * 2, 1e-15);
      EXPECT_NEAR(h.momentum.y, 0.0003 * vy, 1e-12);
      EXPECT_NEAR(h.momentum.z, 0.0003 * 1, 1e-15);
    }
  }
  EXPECT_EQ(handed_at, 11);  // queued in tick 1, handed back 10 ticks later
  EXPECT_EQ(p.Body().mix.Mass(), 0);
}

TEST(StreamTest, AfterThePourStopsTheQueueDrainsOneParcelATick) {
  Pour p;
  p.tuning.max_stream_ticks = 10;
  p.ground = FlatSurface(SurfaceHit{-1000.0, 0, 0, {}});
  p.Make({0, 5, 0}, {}, 30, 3);  // 10 mg a tick for three ticks
  std::int64_t heat = 0;
  for (int tick = 0; tick < 3; ++tick) {
    p.Step();
    p.Arrive(10 + tick, 7);  // odd masses: shares round, the last hand-back takes the rest
    heat += 7;
  }
  p.Step();  // nothing left to draw: the pour stops, the empty first parcel leaves
  ASSERT_EQ(p.Body().drawing, 0);
  ASSERT_EQ(p.Body().parcels, (std::vector<std::int64_t>{10, 11, 12}));
  std::int64_t handed = 0, handed_heat = 0;
  std::vector<std::int64_t> masses;
  bool stays = true;
  int ticks = 0;
  while (stays && ticks < 20) {
    const StepReport& report = p.Step();
    ++ticks;
    for (const HandBack& h : report.hand_backs) {
      masses.push_back(h.mix.Mass());
      handed += h.mix.Mass();
      handed_heat += h.mix.heat;
    }
    stays = !p.world.bodies.empty();
  }
  EXPECT_FALSE(stays);
  EXPECT_EQ(masses, (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(handed, 33);
  EXPECT_EQ(handed_heat, heat);
}

TEST(StreamTest, PartialArrivalsTakeTheirShareOfEveryMatterAndOfTheHeat) {
  Pour p;
  p.tuning.max_stream_ticks = 2;
  p.ground = FlatSurface(SurfaceHit{-1000.0, 0, 0, {}});
  p.Make({0, 5, 0}, {}, 1000, 1000);
  p.Step();
  // 100 mg of water with 1 mg of oil arrive, then a second parcel before the first lands.
  ASSERT_TRUE(p.Body().mix.Add(MatterMix{{test::kWater, test::kOil, kNoMatter, kNoMatter}, {100, 1, 0, 0}, 2, 1001}));
  p.Step();
  p.Arrive(50);
  p.Step();
  const StepReport& report = p.Step();  // the 101 mg parcel arrives, 50 mg still fall
  ASSERT_EQ(report.hand_backs.size(), 1u);
  const MatterMix& share = report.hand_backs[0].mix;
  EXPECT_EQ(share.count, 2);
  EXPECT_EQ(share.matter[0], test::kWater);
  EXPECT_EQ(share.mass_mg[0], 150 * 101 / 151);
  EXPECT_EQ(share.mass_mg[1], 1 * 101 / 151);
  EXPECT_EQ(share.heat, 1001 * 101 / 151);
  EXPECT_EQ(p.Body().mix.mass_mg[0] + share.mass_mg[0], 150);
  EXPECT_EQ(p.Body().mix.heat + share.heat, 1001);
}

}  // namespace
}  // namespace kemlin::matter::body
