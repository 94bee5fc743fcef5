#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/math/api/maths.h"
#include "engine/matter/body/internal/kernels.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

using test::FlatSurface;
using test::MixOf;
using test::Water;

double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

struct Thread {
  BodyTuning tuning;
  BodyWorld world;
  FlatSurface ground{SurfaceHit{-1000.0, 0, 0, {}}};

  FreeBody& Body(std::size_t i = 0) { return world.bodies.at(i); }
  const StepReport& Step() {
    StepBodies(world.report, world, tuning, ground);
    return world.report;
  }
  // A free thread (no longer drawing, let go) of `count` beads along x, `spacing` apart,
  // at rest high above the ground, carrying `mix`.
  FreeBody& Free(std::uint32_t count, double spacing, const MatterMix& mix, const MatterProps& props = Water()) {
    tuning.beads = count;
    const std::uint32_t id = MakeTether(world, tuning, props, {0, 10, 0},
                                        {spacing * static_cast<double>(count - 1), 10, 0}, 1, 1, 0.0);
    EXPECT_NE(id, 0u);
    FreeBody& t = world.bodies.back();
    t.drawing = 0;
    t.draw_left_mg = 0;
    t.held = 0;
    t.mix = mix;
    return t;
  }
};

TEST(TetherTest, MakeTetherSpansItsSegmentsEvenly) {
  Thread t;
  const Vec3 anchor{1, 0, -2}, wand{1, 2.3, 0.5};
  const std::uint32_t id = MakeTether(t.world, t.tuning, Water(), anchor, wand, 5000, 0, 0.25);
  ASSERT_EQ(id, 1u);
  const FreeBody& b = t.Body();
  EXPECT_EQ(b.kind, BodyKind::Tether);
  ASSERT_EQ(b.beads.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    const Vec3 expected = anchor + (wand - anchor) * static_cast<double>(i) / 23.0;
    EXPECT_EQ(b.beads[i].position, expected) << i;
    EXPECT_EQ(b.beads[i].previous, expected) << i;
  }
  EXPECT_EQ(b.rest_lengths, std::vector<double>(23, Length(wand - anchor) / 23));
  EXPECT_EQ(b.pinch_times, std::vector<double>(23, 0.0));
  EXPECT_EQ(b.drawing, 1);
  EXPECT_EQ(b.held, 1);
  EXPECT_EQ(b.hold_target, wand);
  EXPECT_EQ(b.hold_compliance, 0.25);
  EXPECT_EQ(b.draw_left_mg, 5000);
  EXPECT_EQ(b.draw_per_tick_mg, 5000);
}

TEST(TetherTest, MakeTetherRefusesBeyondItsBudgets) {
  struct Case {
    const char* what;
    std::uint32_t tethers_already;
    std::uint32_t blobs_already;
    std::int64_t amount;
    std::uint32_t beads;
    bool made;
  };
  const Case cases[] = {
      {"room for one more", 7, 0, 100, 24, true},
      {"max_tethers held, bodies to spare", 8, 0, 100, 24, false},
      {"max_bodies held", 0, 64, 100, 24, false},
      {"nothing to draw", 0, 0, 0, 24, false},
      {"one bead is no thread", 0, 0, 100, 1, false},
      {"two beads are", 0, 0, 100, 2, true},
  };
  for (const Case& c : cases) {
    Thread t;
    t.tuning.beads = c.beads;
    for (std::uint32_t i = 0; i < c.tethers_already; ++i) {
      ASSERT_NE(MakeTether(t.world, t.tuning, Water(), {}, {0, 1, 0}, 100, 1, 0.0), 0u) << c.what;
    }
    for (std::uint32_t i = 0; i < c.blobs_already; ++i) {
      t.world.bodies.push_back(test::Blob(t.world.next_id++, MixOf(test::kWater, 1), Water(), {}));
    }
    const std::size_t before = t.world.bodies.size();
    const std::uint32_t id = MakeTether(t.world, t.tuning, Water(), {}, {0, 1, 0}, c.amount, 4, 0.0);
    EXPECT_EQ(id != 0, c.made) << c.what;
    EXPECT_EQ(t.world.bodies.size(), before + (c.made ? 1 : 0)) << c.what;
  }
}

TEST(TetherTest, DrawingKeepsTheAnchorBeadWhereItIs) {
  Thread t;
  const Vec3 anchor{0, 0, 0};
  ASSERT_NE(MakeTether(t.world, t.tuning, Water(), anchor, {0.5, 1.5, 0}, 100000, 40, 0.0), 0u);
  t.Body().hold_target = {3, 0.2, 1};  // the wand pulls the thread hard sideways
  std::int64_t drawn = 0;
  for (int tick = 0; tick < 45; ++tick) {
    const StepReport& report = t.Step();
    for (const DrawRequest& d : report.draws) {
      EXPECT_EQ(d.point, anchor);
      drawn += d.amount_mg;
    }
    if (tick < 40) t.Body().mix.Add(MixOf(test::kWater, 2500));
    if (t.Body().drawing == 1) {
      EXPECT_EQ(t.Body().beads[0].position, anchor) << tick;
    }
    EXPECT_EQ(report.projections, 8u * 24u) << tick;  // 23 segments and the hold, 8 passes
  }
  EXPECT_EQ(drawn, 100000);
  EXPECT_EQ(t.Body().drawing, 0);
  EXPECT_EQ(t.Body().kind, BodyKind::Tether);
}

TEST(TetherTest, ViscousThreadStretchesLessUnderTheHold) {
  // The wand pulls a short free thread 0.2 m along its length; without surface tension the
  // rest lengths are the lengths before the pull, so what stays beyond them is stretch.
  const auto stretch = [](double viscosity) {
    Thread t;
    t.tuning.stretch_compliance = 0.01;
    t.tuning.iterations = 32;
    t.tuning.beads = 4;
    t.tuning.gravity_m_s2 = 0;
    MatterProps props = Water();
    props.viscosity = viscosity;
    props.surface_tension = 0.0;
    MakeTether(t.world, t.tuning, props, {0, 0, 0}, {0, 0.3, 0}, 1, 1, 0.0);
    FreeBody& b = t.Body();
    b.drawing = 0;
    b.mix = MixOf(test::kWater, 20000);
    b.hold_target = {0, 0.5, 0};
    t.Step();
    const FreeBody& after = t.Body();
    EXPECT_EQ(after.kind, BodyKind::Tether);
    double beyond = 0.0;
    for (std::size_t j = 0; j + 1 < after.beads.size(); ++j) {
      beyond += Length(after.beads[j + 1].position - after.beads[j].position) - after.rest_lengths[j];
    }
    return beyond;
  };
  const double thin = stretch(0.001), viscous = stretch(10.0);
  EXPECT_GT(thin, 0.19);  // the soft thread lets its end segment take the whole pull
  EXPECT_LT(viscous, thin / 5);
}

TEST(TetherTest, WithoutSurfaceTensionRestLengthsFollowTheThreadAndPinchTimesReset) {
  Thread t;
  MatterProps props = Water();
  props.surface_tension = 0.0;
  FreeBody& b = t.Free(6, 0.2, MixOf(test::kWater, 2000), props);
  b.pinch_times.assign(5, 1.0);
  t.Step();
  const FreeBody& after = t.Body();
  ASSERT_EQ(after.kind, BodyKind::Tether);
  const double volume = 2000e-6 / 1000.0 / 5;
  const double diameter = 2 * math::Pow(3 * volume / 12.566370614359172, 1.0 / 3.0);
  EXPECT_EQ(after.pinch_times, std::vector<double>(5, 0.0));
  for (std::size_t j = 0; j < 5; ++j) {
    // After Verlet the beads have all fallen alike: the rest length is the old spacing
    // (or the floor at the segment's own diameter), and nothing pulls them together.
    EXPECT_NEAR(after.rest_lengths[j], std::max(0.2, diameter), 1e-12) << j;
  }
}

TEST(TetherTest, PinchAtSegmentNineSplitsMassAndHeatByBeads) {
  Thread t;
  t.tuning.pinch_capillary_times = 50;  // segments that just turned thin are far from pinching
  MatterMix mix{{test::kWater, test::kOil, kNoMatter, kNoMatter}, {1000, 77, 0, 0}, 2, 12345};
  FreeBody& b = t.Free(24, 0.1, mix);
  b.owner = 99;
  b.tension_scale = 0.5;
  b.pinch_times[9] = 1.0;
  b.pinch_times[12] = 0.5;  // due too, but less so than segment 9
  const std::uint32_t id = b.id;
  const StepReport& report = t.Step();
  ASSERT_EQ(t.world.bodies.size(), 2u);
  const FreeBody& first = t.Body(0);
  const FreeBody& second = t.Body(1);
  EXPECT_EQ(first.kind, BodyKind::Blob);
  EXPECT_EQ(first.id, id);
  EXPECT_EQ(first.owner, 99u);
  EXPECT_EQ(first.tension_scale, 0.5);
  EXPECT_EQ(second.kind, BodyKind::Blob);
  EXPECT_EQ(second.id, id + 1);
  EXPECT_EQ(second.owner, 0u);
  EXPECT_EQ(t.world.next_id, id + 2);
  EXPECT_EQ(first.mix.mass_mg[0], 1000 * 10 / 24);
  EXPECT_EQ(first.mix.mass_mg[1], 77 * 10 / 24);
  EXPECT_EQ(first.mix.heat, 12345 * 10 / 24);
  EXPECT_EQ(second.mix.mass_mg[0], 1000 - 1000 * 10 / 24);
  EXPECT_EQ(second.mix.mass_mg[1], 77 - 77 * 10 / 24);
  EXPECT_EQ(second.mix.heat, 12345 - 12345 * 10 / 24);
  EXPECT_EQ(second.mix.matter, mix.matter);
  // Ten beads from x = 0 to 0.9 and fourteen from 1.0 to 2.3, the thread pulling in its ends.
  EXPECT_GT(first.position.x, 0.45);
  EXPECT_LT(first.position.x, 0.65);
  EXPECT_LT(second.position.x, 1.65);
  EXPECT_GT(second.position.x, 1.45);
  EXPECT_EQ(report.thread_events, 1u);
  EXPECT_EQ(report.blobs_made, 2u);
}

TEST(TetherTest, OfEqualPinchRatiosTheSegmentNearerTheAnchorIsCut) {
  Thread t;
  t.tuning.pinch_capillary_times = 50;
  t.tuning.iterations = 0;  // no constraint pass: every segment keeps exactly 0.125 m
  FreeBody& b = t.Free(20, 0.125, MixOf(test::kWater, 1000));
  b.pinch_times[12] = 1.0;
  b.pinch_times[5] = 1.0;
  t.Step();
  ASSERT_EQ(t.world.bodies.size(), 2u);
  // Six beads (0..5) in the first piece: 6/20 of the mass.
  EXPECT_EQ(t.Body(0).mix.Mass(), 1000 * 6 / 20);
  EXPECT_EQ(t.Body(1).mix.Mass(), 1000 - 1000 * 6 / 20);
}

TEST(TetherTest, PinchNeverCutsAnEndSegmentNorAHeldThread) {
  struct Case {
    const char* what;
    std::uint32_t beads;
    std::vector<std::size_t> due;  // segments whose pinch time is long past
    bool held;
    std::size_t bodies_after;
  };
  const Case cases[] = {
      {"three beads can never pinch", 3, {0, 1}, false, 1},
      {"end segments are not cut", 10, {0, 8}, false, 1},
      {"an inner segment is", 10, {0, 4, 8}, false, 2},
      {"held threads do not pinch", 10, {4}, true, 1},
  };
  for (const Case& c : cases) {
    Thread t;
    t.tuning.pinch_capillary_times = 50;
    FreeBody& b = t.Free(c.beads, 0.1, MixOf(test::kWater, 500));
    b.held = c.held ? 1 : 0;
    b.hold_target = b.beads.back().position;
    for (std::size_t j : c.due) b.pinch_times[j] = 1.0;
    t.Step();
    EXPECT_EQ(t.world.bodies.size(), c.bodies_after) << c.what;
    EXPECT_EQ(t.Body().kind, c.bodies_after == 2 ? BodyKind::Blob : BodyKind::Tether) << c.what;
    // A free thread keeps counting its thin segments; a held one does not look.
    if (c.held) {
      EXPECT_EQ(t.Body().pinch_times[c.due[0]], 1.0) << c.what;
    } else if (c.bodies_after == 1) {
      EXPECT_GT(t.Body().pinch_times[c.due[0]], 1.0) << c.what;
    }
  }
}

TEST(TetherTest, ThreadBecomesOneBlobWhenContractedTouchingOrOutOfRoom) {
  struct Case {
    const char* what;
    double spacing;
    double ground_y;
    std::uint32_t max_bodies;
    bool held;
    bool becomes_blob;
  };
  const Case cases[] = {
      {"long and free, high above the ground", 0.1, -1000, 64, false, false},
      {"contracted: segments shorter than their own diameter", 0.001, -1000, 64, false, true},
      {"touching the ground", 0.1, 9.999, 64, false, true},
      {"held and touching: a held blob", 0.1, 9.999, 64, true, true},
      {"no room left and free", 0.1, -1000, 1, false, true},
      {"no room left but held", 0.1, -1000, 1, true, false},
  };
  for (const Case& c : cases) {
    Thread t;
    t.ground = FlatSurface(SurfaceHit{c.ground_y, 0, 0, {}});
    t.tuning.max_bodies = 64;
    FreeBody& b = t.Free(8, c.spacing, MixOf(test::kWater, 5000, 40));
    b.held = c.held ? 1 : 0;
    b.hold_target = {0.3, 10, 0};
    b.owner = 5;
    b.pending = 1;
    t.tuning.max_bodies = c.max_bodies;
    const StepReport& report = t.Step();
    ASSERT_EQ(t.world.bodies.size(), 1u) << c.what;
    const FreeBody& after = t.Body();
    EXPECT_EQ(after.kind, c.becomes_blob ? BodyKind::Blob : BodyKind::Tether) << c.what;
    EXPECT_EQ(report.blobs_made, c.becomes_blob ? 1u : 0u) << c.what;
    if (!c.becomes_blob) continue;
    EXPECT_EQ(after.id, 1u) << c.what;
    EXPECT_EQ(after.owner, 5u) << c.what;
    EXPECT_EQ(after.pending, 1) << c.what;
    EXPECT_EQ(after.mix, MixOf(test::kWater, 5000, 40)) << c.what;
    EXPECT_EQ(after.held, c.held ? 1 : 0) << c.what;
    EXPECT_EQ(after.hold_target, (Vec3{0.3, 10, 0})) << c.what;
  }
}

TEST(TetherTest, BlobFromBeadsKeepsTheBeadsMotionAndStretch) {
  BodyTuning tuning;
  const double dt = tuning.tick_s;
  FreeBody thread;
  thread.props = Water();
  // Two beads 0.6 m apart turning about z, the pair drifting at (1, 0, 0).
  const Vec3 drift{1, 0, 0};
  thread.beads = {Bead{{-0.3, 1, 0}, Vec3{-0.3, 1, 0} - (Vec3{0, -1, 0} + drift) * dt},
                  Bead{{0.3, 1, 0}, Vec3{0.3, 1, 0} - (Vec3{0, 1, 0} + drift) * dt}};
  const MatterMix mix = MixOf(test::kWater, 4188790);  // a sphere of radius 0.1 m
  const FreeBody blob = BlobFromBeads(thread, 0, 1, mix, tuning);
  EXPECT_EQ(blob.kind, BodyKind::Blob);
  EXPECT_EQ(blob.mix, mix);
  EXPECT_EQ(blob.props, Water());
  EXPECT_NEAR(blob.position.x, 0.0, 1e-15);
  EXPECT_NEAR(blob.position.y, 1.0, 1e-15);
  EXPECT_NEAR(blob.velocity.x, 1.0, 1e-12);
  EXPECT_NEAR(blob.velocity.y, 0.0, 1e-12);
  // L = 2 * 0.3 * (m / 2) * 1 about z; I = 0.4 m R^2.
  const double r = VolumeRadius(mix.Mass(), 1000.0);
  EXPECT_NEAR(blob.spin.z, 0.3 / (0.4 * r * r), 1e-9);
  EXPECT_NEAR(blob.spin.x, 0.0, 1e-12);
  // Stretched along x, the thread's direction: longer along x than across it.
  EXPECT_GT(ShapeRadius(blob, Vec3{1, 0, 0}), r);
  EXPECT_LT(ShapeRadius(blob, Vec3{0, 1, 0}), r);
  EXPECT_NEAR(ShapeRadius(blob, Vec3{0, 1, 0}), ShapeRadius(blob, Vec3{0, 0, 1}), 1e-12);

  // Without density the blob has no radius: no spin, no stretch.
  thread.props.density = 0.0;
  const FreeBody flat = BlobFromBeads(thread, 0, 1, mix, tuning);
  EXPECT_EQ(flat.spin, Vec3{});
  EXPECT_EQ(flat.wobble, (std::array<double, kWobbleCount>{}));
  EXPECT_NEAR(flat.velocity.x, 1.0, 1e-12);
}

}  // namespace
}  // namespace kemlin::matter::body
