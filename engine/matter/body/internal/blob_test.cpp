#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/matter/body/api/body_world.h"
#include "engine/matter/body/internal/kernels.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

using test::Blob;
using test::MixOf;
using test::Water;

constexpr double kPi = std::numbers::pi;

// The real spherical harmonics of degrees 2 and 3 written from their textbook forms, with
// the normalisations worked out here rather than copied.
std::array<double, kWobbleCount> TextbookBasis(const Vec3& d) {
  const double x = d.x, y = d.y, z = d.z;
  const double c22 = 0.5 * std::sqrt(15.0 / kPi);
  const double c20 = 0.25 * std::sqrt(5.0 / kPi);
  const double c33 = 0.25 * std::sqrt(35.0 / (2.0 * kPi));
  const double c32 = 0.5 * std::sqrt(105.0 / kPi);
  const double c31 = 0.25 * std::sqrt(21.0 / (2.0 * kPi));
  const double c30 = 0.25 * std::sqrt(7.0 / kPi);
  return {c22 * x * y,
          c22 * y * z,
          c20 * (3 * z * z - 1),
          c22 * x * z,
          0.5 * c22 * (x * x - y * y),
          c33 * y * (3 * x * x - y * y),
          c32 * x * y * z,
          c31 * y * (5 * z * z - 1),
          c30 * z * (5 * z * z - 3),
          c31 * x * (5 * z * z - 1),
          0.5 * c32 * z * (x * x - y * y),
          c33 * x * (x * x - 3 * y * y)};
}

Vec3 Unit(double x, double y, double z) {
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

double Legendre(int l, double c) { return l == 2 ? 0.5 * (3 * c * c - 1) : 0.5 * (5 * c * c * c - 3 * c); }

TEST(WobbleBasisTest, ConstantsMatchTheTextbookNormalisation) {
  const Vec3 directions[] = {Unit(1, 2, 3), Unit(-0.3, 0.1, 0.9), Unit(0, -1, 0), Unit(0.7, -0.7, 0.14)};
  for (const Vec3& d : directions) {
    const auto ours = WobbleBasis(d);
    const auto book = TextbookBasis(d);
    for (int i = 0; i < kWobbleCount; ++i) EXPECT_NEAR(ours[i], book[i], 1e-15) << "entry " << i;
  }
}

TEST(WobbleBasisTest, EntriesAreOrthonormalOverTheSphere) {
  // Midpoint rule in cos(theta), exact trapezoid in phi for these low degrees.
  constexpr int kRings = 600, kSpokes = 16;
  double gram[kWobbleCount][kWobbleCount] = {};
  for (int a = 0; a < kRings; ++a) {
    const double c = -1.0 + (a + 0.5) * 2.0 / kRings;
    const double s = std::sqrt(1 - c * c);
    for (int b = 0; b < kSpokes; ++b) {
      const double phi = 2 * kPi * b / kSpokes;
      const auto y = WobbleBasis(Vec3{s * std::cos(phi), s * std::sin(phi), c});
      const double w = (2.0 / kRings) * (2 * kPi / kSpokes);
      for (int i = 0; i < kWobbleCount; ++i) {
        for (int j = 0; j < kWobbleCount; ++j) gram[i][j] += w * y[i] * y[j];
      }
    }
  }
  for (int i = 0; i < kWobbleCount; ++i) {
    for (int j = 0; j < kWobbleCount; ++j) EXPECT_NEAR(gram[i][j], i == j ? 1.0 : 0.0, 1e-4) << i << ", " << j;
  }
}

TEST(WobbleBasisTest, ZonalWobbleAddsTheLegendreShapeAboutItsAxis) {
  const Vec3 axes[] = {Unit(0, 0, 1), Unit(0, 1, 0), Unit(0.3, -0.5, 0.8)};
  const Vec3 probes[] = {Unit(1, 0, 0), Unit(0.2, 0.9, -0.1), Unit(-0.6, 0.3, 0.74)};
  for (int degree : {2, 3}) {
    for (const Vec3& n : axes) {
      std::array<double, kWobbleCount> a{};
      a[degree == 2 ? 7 : 1] = 0.25;  // the other degree's entries stay as they are
      const std::array<double, kWobbleCount> before = a;
      AddZonalWobble(a, n, degree, 0.2);
      for (int i = 0; i < kWobbleCount; ++i) {
        if ((degree == 2) != (i < 5)) {
          EXPECT_EQ(a[i], before[i]);
        }
      }
      for (const Vec3& d : probes) {
        const auto y = WobbleBasis(d);
        double shape = 0;
        for (int i = (degree == 2 ? 0 : 5); i < (degree == 2 ? 5 : 12); ++i) shape += (a[i] - before[i]) * y[i];
        EXPECT_NEAR(shape, 0.2 * Legendre(degree, Dot(n, d)), 1e-12);
      }
    }
  }
}

TEST(ShapeTest, RadiusDownwardsUsesFourEntries) {
  FreeBody body = Blob(1, MixOf(test::kWater, 523598776), Water(), {});  // a 0.5 m sphere of water
  const double r = VolumeRadius(body.mix.Mass(), 1000.0);
  EXPECT_NEAR(r, 0.5, 1e-9);
  for (int i = 0; i < kWobbleCount; ++i) body.wobble[i] = 0.01 * (i + 1);
  const double expected = r * (1 + 0.03 * -0.31539156525252005 + 0.05 * -0.5462742152960396 +
                               0.06 * 0.5900435899266435 + 0.08 * 0.4570457994644658);
  EXPECT_NEAR(ShapeRadius(body, Vec3{0, -1, 0}), expected, 1e-15);
  EXPECT_EQ(VolumeRadius(1000, 0.0), 0.0);
  EXPECT_EQ(VolumeRadius(0, 1000.0), 0.0);
}

struct Stepper {
  BodyTuning tuning;
  Floor floor{-1000.0};
  BodyWorld world;

  const FreeBody& Body(std::size_t i = 0) const { return world.bodies.at(i); }
  void Step(const Surface* surface = nullptr) { StepBodies(world.report, world, tuning, surface ? *surface : floor); }
};

TEST(BlobTest, FlightAddsGravityThenDrag) {
  Stepper s;
  s.world.bodies.push_back(Blob(1, MixOf(test::kWater, 1000), Water(), {0, 10, 0}, {1, 2, 3}));
  s.world.bodies[0].spin = {4, 0, 0};
  s.Step();
  const double damp = 1.0 / (1.0 + 0.05 / 64);
  EXPECT_DOUBLE_EQ(s.Body().velocity.x, 1 * damp);
  EXPECT_DOUBLE_EQ(s.Body().velocity.y, (2 - 9.81 / 64) * damp);
  EXPECT_DOUBLE_EQ(s.Body().position.y, 10 + s.Body().velocity.y / 64);
  EXPECT_DOUBLE_EQ(s.Body().spin.x, 4 * damp);
  EXPECT_EQ(s.world.report.wobble_updates, 12u);
  EXPECT_EQ(s.world.report.bodies_stepped, 1u);
  EXPECT_EQ(s.world.step, 1u);
}

TEST(BlobTest, HeldBlobSettlesBelowItsTargetWhereTheSpringCarriesItsWeight) {
  Stepper s;
  FreeBody blob = Blob(1, MixOf(test::kWater, 1000), Water(), {0, 2, 0});
  blob.held = 1;
  blob.hold_target = {0, 2, 0};
  s.world.bodies.push_back(blob);
  s.Step();
  EXPECT_LT(s.Body().velocity.y, 0.0);  // at rest on target it still falls at first
  for (int i = 0; i < 2000; ++i) s.Step();
  // Drag shifts the balance by a hair; the spring carries the weight at g / k below.
  EXPECT_NEAR(s.Body().position.y, 2 - 9.81 / 400, 1e-4);
  EXPECT_NEAR(s.Body().velocity.y, 0.0, 1e-9);
}

TEST(BlobTest, WobbleHeldByYieldStress) {
  struct Case {
    const char* what;
    MatterProps props;
  };
  const Case cases[] = {
      {"no surface tension, no yield stress", {1000, 0.001, 0.0, 0.0}},
      {"no surface tension, some yield stress", {1000, 0.001, 0.0, 3.0}},
      {"large yield stress", {1000, 0.001, 0.072, 1e9}},
  };
  for (const Case& c : cases) {
    Stepper s;
    FreeBody blob = Blob(1, MixOf(test::kWater, 5000), c.props, {0, 5, 0});
    for (int i = 0; i < kWobbleCount; ++i) {
      blob.wobble[i] = 0.02 * (i % 5) - 0.03;
      blob.wobble_rate[i] = 0.5;
    }
    blob.spin = {0, 0, 30};
    s.world.bodies.push_back(blob);
    for (int i = 0; i < 5; ++i) s.Step();
    EXPECT_EQ(s.Body().wobble, blob.wobble) << c.what;
    EXPECT_EQ(s.Body().wobble_rate, (std::array<double, kWobbleCount>{})) << c.what;
  }
}

TEST(BlobTest, WobbleRingsDownAndSpinFlattensAboutItsAxis) {
  Stepper s;
  FreeBody ringing = Blob(1, MixOf(test::kWater, 5000), Water(), {0, 5, 0});
  ringing.wobble[3] = 0.2;
  FreeBody spinning = Blob(2, MixOf(test::kWater, 5000), Water(), {10, 5, 0});
  spinning.spin = {0, 0, 20};
  s.world.bodies = {ringing, spinning};
  double largest = 0;
  for (int i = 0; i < 60; ++i) {
    s.Step();
    largest = std::max(largest, std::fabs(s.Body(0).wobble[3]));
    for (double a : s.Body(0).wobble) EXPECT_LE(std::fabs(a), s.tuning.max_wobble);
  }
  EXPECT_LT(std::fabs(s.Body(0).wobble[3]), 0.2);
  // Spin about z pulls the zonal entry (2) negative: the blob flattens at its poles.
  EXPECT_LT(s.Body(1).wobble[2], 0.0);
  EXPECT_EQ(s.Body(1).wobble[0], 0.0);
}

TEST(LandingTest, HandsBackOverItsTicksAndEndsWithTheRest) {
  struct Case {
    std::int64_t mass;
    std::uint32_t ticks;
    std::vector<std::int64_t> shares;
  };
  const Case cases[] = {
      {1000, 8, {125, 125, 125, 125, 125, 125, 125, 125}},
      {1001, 8, {125, 125, 125, 125, 125, 125, 125, 126}},
      {7, 3, {2, 2, 3}},
      {5, 0, {5}},  // 0 ticks count as 1
  };
  for (const Case& c : cases) {
    Stepper s;
    s.tuning.landing_ticks = c.ticks;
    s.tuning.gravity_m_s2 = 0;  // so the landing's velocity stays (2, -1, 0)
    s.tuning.air_drag_per_s = 0;
    const SurfaceHit hit{0.0, 1, 7, ecs::StableId{3, 4}};
    const test::FlatSurface ground(hit);
    s.world.bodies.push_back(Blob(5, MixOf(test::kWater, c.mass, 3 * c.mass), Water(), {0, 0.001, 0}, {2, -1, 0}));
    std::vector<std::int64_t> shares;
    std::int64_t heat = 0;
    for (std::size_t tick = 0; tick < c.shares.size(); ++tick) {
      ASSERT_EQ(s.world.bodies.size(), 1u) << c.mass;
      s.Step(&ground);
      ASSERT_EQ(s.world.report.hand_backs.size(), 1u);
      const HandBack& back = s.world.report.hand_backs[0];
      shares.push_back(back.mix.mass_mg[0]);
      heat += back.mix.heat;
      EXPECT_EQ(back.body, 5u);
      EXPECT_EQ(back.mix.matter[0], test::kWater);
      EXPECT_EQ(back.wet, 1);
      EXPECT_EQ(back.channel, 7);
      EXPECT_EQ(back.identity, (ecs::StableId{3, 4}));
      EXPECT_DOUBLE_EQ(back.momentum.x, back.mix.mass_mg[0] * 1e-6 * 2);
      if (!s.world.bodies.empty()) {
        EXPECT_EQ(s.Body().kind, BodyKind::Landing);
      }
    }
    EXPECT_EQ(shares, c.shares) << c.mass;
    EXPECT_EQ(heat, 3 * c.mass);
    EXPECT_TRUE(s.world.bodies.empty());
  }
}

TEST(LandingTest, WithoutASurfaceBodiesLandOnTheFloor) {
  Stepper s;
  s.world.bodies.push_back(Blob(1, MixOf(test::kWater, 1000), Water(), {0, -999.0, 0}));
  s.world.bodies[0].held = 1;  // held 2 m up: it still sinks below the target and lands
  s.world.bodies[0].hold_target = {0, -998.0, 0};
  s.tuning.hold_stiffness_per_s2 = 1;
  int ticks = 0;
  while (s.world.report.hand_backs.empty() && ticks < 100) {
    s.Step();
    ++ticks;
  }
  ASSERT_EQ(s.world.report.hand_backs.size(), 1u);
  EXPECT_NEAR(s.world.report.hand_backs[0].position.y, -1000.0, 0.05);
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(s.Body().kind, BodyKind::Landing);
  EXPECT_EQ(s.Body().held, 0);
}

TEST(LandingTest, ABlobWithoutDensityLandsWhenTheSurfaceReachesItsCentre) {
  Stepper s;
  s.tuning.gravity_m_s2 = 0;
  const test::FlatSurface ground(SurfaceHit{1.0, 0, 0, {}});
  s.tuning.air_drag_per_s = 0;
  // A kilogram of it: a sphere of water would be 6 cm across and land 6 cm sooner.
  s.world.bodies.push_back(Blob(1, MixOf(test::kWater, 1000000), MatterProps{}, {0, 1.0 + 1.5 / 64, 0}, {0, -1, 0}));
  s.Step(&ground);
  EXPECT_EQ(s.Body().kind, BodyKind::Blob);  // centre 0.5/64 m above
  s.Step(&ground);
  EXPECT_EQ(s.Body().kind, BodyKind::Landing);  // centre 0.5/64 m below
}

TEST(LandingTest, ACounterAtOneHandsEverythingBack) {
  Stepper s;
  FreeBody landing = Blob(2, MixOf(test::kWater, 999, 5), Water(), {});
  landing.kind = BodyKind::Landing;
  landing.landing_ticks_left = 1;
  s.world.bodies.push_back(landing);
  s.Step();
  ASSERT_EQ(s.world.report.hand_backs.size(), 1u);
  EXPECT_EQ(s.world.report.hand_backs[0].mix.mass_mg[0], 999);
  EXPECT_EQ(s.world.report.hand_backs[0].mix.heat, 5);
  EXPECT_TRUE(s.world.bodies.empty());
}

TEST(ShareTest, TakeShareRoundsTowardZeroAndKeepsTheRest) {
  MatterMix mix = MixOf(test::kWater, 1001, -7);
  mix.matter[1] = test::kOil;
  mix.mass_mg[1] = 10;
  mix.count = 2;
  const MatterMix share = TakeShare(mix, 10, 24);
  EXPECT_EQ(share.mass_mg[0], 417);
  EXPECT_EQ(share.mass_mg[1], 4);
  EXPECT_EQ(share.heat, -2);
  EXPECT_EQ(mix.mass_mg[0], 584);
  EXPECT_EQ(mix.mass_mg[1], 6);
  EXPECT_EQ(mix.heat, -5);
  EXPECT_EQ(share.matter, mix.matter);
  // Large masses do not overflow in the product.
  MatterMix huge = MixOf(test::kWater, INT64_MAX - 1);
  EXPECT_EQ(TakeShare(huge, 3, 4).mass_mg[0], static_cast<std::int64_t>((static_cast<__int128>(INT64_MAX - 1) * 3) / 4));
  const MatterMix all = TakeAll(mix);
  EXPECT_EQ(all.Mass(), 590);
  EXPECT_EQ(mix.Mass(), 0);
  EXPECT_EQ(mix.count, 2);
}

}  // namespace
}  // namespace kemlin::matter::body
