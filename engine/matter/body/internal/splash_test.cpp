#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>
#include <vector>

#include "engine/matter/body/internal/kernels.h"
#include "engine/matter/body/api/splash_fluid.h"
#include "engine/matter/body/internal/test_support.h"

// Counts the allocations of this test program, to show that steady ticks make none.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Both sides use malloc and free; GCC cannot tell that the replaced operators pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kemlin::matter::body {
namespace {

using test::FlatSurface;
using test::MixOf;
using test::Water;

constexpr double kPi = 3.141592653589793;

// Milligrams of a sphere of at least radius r.
std::int64_t SphereMg(double r, double density) {
  return static_cast<std::int64_t>(std::ceil(4.0 / 3.0 * kPi * r * r * r * density * 1e6));
}

// Lattice offsets inside radius r, counted the plain way.
std::int64_t LatticeCount(double a, double r) {
  const auto n = static_cast<std::int64_t>(std::floor(r / a));
  std::int64_t count = 0;
  for (std::int64_t i = -n; i <= n; ++i) {
    for (std::int64_t j = -n; j <= n; ++j) {
      for (std::int64_t k = -n; k <= n; ++k) {
        const double x = i * a, y = j * a, z = k * a;
        count += x * x + y * y + z * z <= r * r ? 1 : 0;
      }
    }
  }
  return count;
}

FreeBody FallingBlob(double radius, const MatterProps& props, const Vec3& velocity) {
  FreeBody blob = test::Blob(4, MixOf(test::kWater, SphereMg(radius, props.density), 321), props, {1, 2, 3}, velocity);
  blob.landed_channel = 9;
  blob.landed_identity = {11, 12};
  blob.wobble[3] = 0.1;
  return blob;
}

TEST(SplashTest, ImpactDecidesWhetherABlobBreaksUp) {
  struct Case {
    const char* what;
    double viscosity;
    double radius;
    Vec3 velocity;
    std::int64_t budget;
    std::int64_t lattice;   // offsets inside the blob
    std::size_t particles;  // 0: no splash
  };
  const Case cases[] = {
      {"water drop at 5 m/s", 0.001, 0.05, {0, -5, 0}, 1024, 33, 33},
      {"honey at 5 m/s: Re 50", 10.0, 0.05, {0, -5, 0}, 1024, 33, 0},
      {"moving up", 0.001, 0.05, {0, 5, 0}, 1024, 33, 0},
      {"sideways only", 0.001, 0.05, {3, 0, 0}, 1024, 33, 0},
      {"radius 0.1", 0.001, 0.1, {0, -5, 0}, 1024, 257, 257},
      {"radius 0.16 is over the budget", 0.001, 0.16, {0, -5, 0}, 1024, 1045, 0},
      {"radius 0.16 with room", 0.001, 0.16, {0, -5, 0}, 2000, 1045, 1045},
      {"budget exactly met", 0.001, 0.05, {0, -5, 0}, 33, 33, 33},
      {"budget one short", 0.001, 0.05, {0, -5, 0}, 32, 33, 0},
      {"no budget left", 0.001, 0.05, {0, -5, 0}, -3, 33, 0},
      {"between a and sqrt(2) a: 7 offsets", 0.001, 0.03, {0, -20, 0}, 1024, 7, 0},
      {"below a: 1 offset", 0.001, 0.02, {0, -20, 0}, 1024, 1, 0},
  };
  const BodyTuning tuning;
  for (const Case& c : cases) {
    MatterProps props = Water();
    props.viscosity = c.viscosity;
    FreeBody body = FallingBlob(c.radius, props, c.velocity);
    EXPECT_EQ(LatticeCount(0.025, VolumeRadius(body.mix.Mass(), 1000)), c.lattice) << c.what;
    const FreeBody before = body;
    StepReport report;
    const bool splashed = TrySplash(body, tuning, 1, c.budget, report);
    EXPECT_EQ(splashed, c.particles > 0) << c.what;
    if (!splashed) {
      EXPECT_EQ(body, before) << c.what;
      EXPECT_TRUE(report.hand_backs.empty()) << c.what;
      EXPECT_EQ(report.splashes, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(body.particles.size(), c.particles) << c.what;
    EXPECT_EQ(body.kind, BodyKind::Splash) << c.what;
    EXPECT_EQ(body.calm_ticks, 0u) << c.what;
    EXPECT_EQ(body.wobble, (std::array<double, kWobbleCount>{})) << c.what;
    EXPECT_EQ(body.mix, before.mix) << c.what;
    EXPECT_EQ(report.splashes, 1u) << c.what;
    ASSERT_EQ(report.hand_backs.size(), 1u) << c.what;
    const HandBack& impact = report.hand_backs[0];
    EXPECT_EQ(impact.mix, MatterMix{}) << c.what;
    EXPECT_EQ(impact.position, before.position) << c.what;
    EXPECT_EQ(impact.wet, 1) << c.what;
    EXPECT_EQ(impact.channel, 9) << c.what;
    EXPECT_EQ(impact.identity, (ecs::StableId{11, 12})) << c.what;
  }
}

TEST(SplashTest, LatticeMatchesThePlainCountForManyRadii) {
  BodyTuning tuning;
  tuning.splash_threshold = 0;
  tuning.splash_min_reynolds = 0;
  for (double r : {0.0251, 0.036, 0.05, 0.061, 0.07, 0.0875, 0.1, 0.123, 0.16, 0.2}) {
    FreeBody body = FallingBlob(r, Water(), {0, -5, 0});
    StepReport report;
    const std::int64_t expected = LatticeCount(0.025, VolumeRadius(body.mix.Mass(), 1000));
    const bool splashed = TrySplash(body, tuning, 0, 16384, report);
    EXPECT_EQ(splashed, expected >= 8) << r;
    if (splashed) {
      EXPECT_EQ(static_cast<std::int64_t>(body.particles.size()), expected) << r;
    }
  }
}

TEST(SplashTest, HeavyBlobIsRefusedWithoutWalkingItsWholeLattice) {
  BodyTuning tuning;
  tuning.splash_threshold = 0;
  tuning.splash_min_reynolds = 0;
  struct Case {
    const char* what;
    std::int64_t mass_mg;
    double density;
  };
  const Case cases[] = {
      {"a kilometre of water", SphereMg(1000, 1000), 1000},
      {"a megametre of thin matter", 1000000000000000000, 2.4e-7},
      {"more spacings than any lattice walk", 1000000000000000000, 1e-30},
  };
  for (const Case& c : cases) {
    MatterProps props = Water();
    props.density = c.density;
    FreeBody body = test::Blob(1, MixOf(test::kWater, c.mass_mg), props, {}, {0, -5, 0});
    StepReport report;
    EXPECT_FALSE(TrySplash(body, tuning, 0, 16384, report)) << c.what;
    EXPECT_TRUE(body.particles.empty()) << c.what;
  }
}

TEST(SplashTest, ParticlesShareTheMassAndAreThrownUpAndOut) {
  BodyTuning tuning;
  tuning.splash_threshold = 0;
  tuning.splash_min_reynolds = 0;
  MatterProps props = Water();
  props.density = 0.2387;  // 1,000 mg in a sphere just over 0.1 m
  FreeBody body = test::Blob(2, MixOf(test::kWater, 1000), props, {0, 1, 0}, {1, -5, 0.5});
  const double r = VolumeRadius(1000, props.density);
  ASSERT_GT(r, 0.1);
  StepReport report;
  ASSERT_TRUE(TrySplash(body, tuning, 0, 1024, report));
  ASSERT_EQ(body.particles.size(), 257u);
  Vec3 thrown;
  for (std::size_t j = 0; j < 257; ++j) {
    const SplashParticle& p = body.particles[j];
    EXPECT_EQ(p.mass_mg, j < 229 ? 4 : 3) << j;
    const Vec3 q = p.position - body.position;
    const Vec3 v = (p.position - p.previous) / tuning.tick_s;
    // Up from 0 at the bottom to spray * 5 at the top, out radially, the drift kept.
    EXPECT_NEAR(v.y, 0.5 * 0.4 * 5 * (q.y / r + 1), 1e-9) << j;
    EXPECT_NEAR(v.x, 1 + 0.4 * 5 * q.x / r, 1e-9) << j;
    EXPECT_NEAR(v.z, 0.5 + 0.4 * 5 * q.z / r, 1e-9) << j;
    thrown += v * (1000.0 / 257 / 1e6);
  }
  // The first offset is the lowest x plane's only point.
  EXPECT_NEAR(body.particles.front().position.x, -0.1, 1e-12);
  ASSERT_EQ(report.hand_backs.size(), 1u);
  const Vec3 expected = Vec3{1, -5, 0.5} * 1e-3 - thrown;
  EXPECT_NEAR(report.hand_backs[0].momentum.x, expected.x, 1e-12);
  EXPECT_NEAR(report.hand_backs[0].momentum.y, expected.y, 1e-12);
  EXPECT_NEAR(report.hand_backs[0].momentum.z, expected.z, 1e-12);
}

// A cloud of particles in a box of `side` metres at `origin`, from a fixed sequence.
std::vector<SplashParticle> Cloud(std::size_t count, const Vec3& origin, double side) {
  std::vector<SplashParticle> particles;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p = origin + Vec3{next() * side, next() * side, next() * side};
    particles.push_back(SplashParticle{p, p, 1});
  }
  return particles;
}

TEST(SplashTest, NeighbourListsHoldEveryCloseParticleInCellOrderFarFromTheOrigin) {
  const double h = 0.05;
  struct Case {
    const char* what;
    Vec3 origin;
  };
  // Cells beyond 2^19 from the origin no longer fit a packed 20-bit field; beyond 2^23
  // the packed key would overflow.
  const Case cases[] = {
      {"around the origin", {-0.15, -0.15, -0.15}},
      {"past 2^19 cells", {524287.5 * h, -524288.5 * h, 524288 * h - 0.1}},
      {"past 2^40 cells", {-1099511627776.0 * h, 3 * 8388608 * h, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<SplashParticle> particles = Cloud(400, c.origin, 0.3);
    SplashScratch scratch;
    const std::uint64_t entries = BuildNeighbours(particles, h, scratch);
    EXPECT_EQ(entries, scratch.neighbours.size()) << c.what;
    std::uint64_t expected_entries = 0;
    const auto cell = [&](std::size_t j) {
      const Vec3& p = particles[j].position;
      return std::make_tuple(std::floor(p.x / h), std::floor(p.y / h), std::floor(p.z / h), j);
    };
    for (std::size_t i = 0; i < particles.size(); ++i) {
      std::vector<std::size_t> expected;
      for (std::size_t j = 0; j < particles.size(); ++j) {
        const Vec3 d = particles[i].position - particles[j].position;
        if (j != i && Dot(d, d) < h * h) expected.push_back(j);
      }
      std::sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) { return cell(a) < cell(b); });
      const std::vector<std::size_t> got(scratch.neighbours.begin() + scratch.starts[i],
                                         scratch.neighbours.begin() + scratch.starts[i + 1]);
      EXPECT_EQ(got, expected) << c.what << " particle " << i;
      expected_entries += expected.size();
    }
    EXPECT_EQ(entries, expected_entries) << c.what;
    EXPECT_GT(entries, 400u) << c.what;  // the cloud is dense enough to test something
  }
}

TEST(SplashTest, DensityPassesOverNeighbourListsMatchThePlainLoop) {
  // A squeezed lattice: every particle closer to its neighbours than the rest spacing.
  const double a = 0.025;
  std::vector<SplashParticle> particles;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        const Vec3 p{i * 0.6 * a, j * 0.6 * a + 0.001 * i, k * 0.6 * a};
        particles.push_back(SplashParticle{p, p, 1});
      }
    }
  }
  const SplashFluid fluid = FluidOf(a, 1000.0);
  std::vector<SplashParticle> listed = particles, plain = particles;
  SplashScratch scratch;
  BuildNeighbours(listed, fluid.h, scratch);
  std::vector<double> gradients;
  DensityPasses(listed, fluid, 3, scratch, gradients);
  std::vector<Vec3> start;
  std::vector<double> lambdas;
  std::vector<Vec3> corrections;
  DensityPassesAllPairs(plain, fluid, 3, start, lambdas, corrections);
  const auto spread = [](const std::vector<SplashParticle>& ps) {
    return Dot(ps.back().position - ps.front().position, ps.back().position - ps.front().position);
  };
  EXPECT_GT(spread(listed), spread(particles) * 1.01);  // compression pushed them apart
  for (std::size_t i = 0; i < particles.size(); ++i) {
    EXPECT_NEAR(listed[i].position.x, plain[i].position.x, 1e-12) << i;
    EXPECT_NEAR(listed[i].position.y, plain[i].position.y, 1e-12) << i;
    EXPECT_NEAR(listed[i].position.z, plain[i].position.z, 1e-12) << i;
  }
}

struct SplashRun {
  BodyTuning tuning;
  BodyWorld world;

  FreeBody& Add(const std::vector<SplashParticle>& particles, const MatterMix& mix) {
    FreeBody body = test::Blob(world.next_id++, mix, Water(), {});
    body.kind = BodyKind::Splash;
    body.particles = particles;
    body.owner = 42;
    world.bodies.push_back(body);
    return world.bodies.back();
  }
  const StepReport& Step(const Surface& surface) {
    StepBodies(world.report, world, tuning, surface);
    return world.report;
  }
};

SplashParticle At(double x, double y, std::int64_t mg, const Vec3& velocity = {}) {
  const Vec3 p{x, y, 0};
  return SplashParticle{p, p - velocity / 64.0, mg};
}

TEST(SplashTest, LandingsAreGroupedBySurfaceAndHandedBackInSurfaceOrder) {
  SplashRun run;
  // West of x = 0 a vessel on channel 7, east a vessel on channel 3; the west particles
  // come first in the list.
  const FlatSurface vessels(SurfaceHit{0.0, 1, 7, {1, 2}}, SurfaceHit{0.0, 0, 3, {5, 6}});
  run.Add({At(-1, 0.001, 250), At(-1.5, 0.001, 250), At(1, 0.001, 250), At(1.5, 0.001, 251)},
          MixOf(test::kWater, 1001, 999));
  const StepReport& report = run.Step(vessels);
  ASSERT_EQ(report.hand_backs.size(), 2u);
  const HandBack& east = report.hand_backs[0];
  const HandBack& west = report.hand_backs[1];
  EXPECT_EQ(east.channel, 3);
  EXPECT_EQ(east.identity, (ecs::StableId{5, 6}));
  EXPECT_EQ(east.wet, 0);
  EXPECT_EQ(east.mix.Mass(), 501);
  EXPECT_EQ(east.mix.heat, 999 * 501 / 1001);
  EXPECT_NEAR(east.position.x, (1.0 * 250 + 1.5 * 251) / 501, 1e-12);
  EXPECT_NEAR(east.momentum.y, 501e-6 * -9.81 / 64, 1e-12);
  EXPECT_EQ(west.channel, 7);
  EXPECT_EQ(west.wet, 1);
  // The last group takes the whole rest, rounding included.
  EXPECT_EQ(west.mix.Mass(), 500);
  EXPECT_EQ(west.mix.heat, 999 - 999 * 501 / 1001);
  EXPECT_NEAR(west.position.x, -1.25, 1e-12);
  EXPECT_TRUE(run.world.bodies.empty());
}

// A slope: every point answers the same receiver at a different height.
class Slope final : public Surface {
 public:
  SurfaceHit Below(double x_m, double) const override { return SurfaceHit{x_m, 0, 4, {8, 9}}; }
};

TEST(SplashTest, HeightIsNotPartOfTheLandingGroup) {
  SplashRun run;
  run.Add({At(-1, -1.001, 10), At(1, 0.999, 20), At(3, 2.999, 30), At(5, 10, 40)}, MixOf(test::kWater, 100));
  const StepReport& report = run.Step(Slope());
  ASSERT_EQ(report.hand_backs.size(), 1u);
  EXPECT_EQ(report.hand_backs[0].mix.Mass(), 60);  // 60 of 100 mg landed
  ASSERT_EQ(run.world.bodies.size(), 1u);
  EXPECT_EQ(run.world.bodies[0].particles.size(), 1u);
  EXPECT_EQ(run.world.bodies[0].mix.Mass(), 40);
  EXPECT_EQ(run.world.bodies[0].kind, BodyKind::Splash);
}

TEST(SplashTest, CalmParticlesGatherBackIntoABlob) {
  struct Case {
    const char* what;
    Vec3 odd_velocity;  // of the last particle; the others are at rest
    bool gathers;
  };
  const Case cases[] = {
      {"all together", {0, 0, 0}, true},
      {"one within the calm speed", {0.2, 0, 0}, true},
      {"one too fast", {2, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SplashRun run;
    run.tuning.calm_ticks = 3;
    run.tuning.gravity_m_s2 = 0;
    run.Add({At(0, 100, 5), At(1, 100, 6), At(2, 101, 7, c.odd_velocity)}, MixOf(test::kWater, 18, 3));
    const FlatSurface ground(SurfaceHit{0.0, 0, 0, {}});
    std::uint32_t made = 0;
    for (int tick = 0; tick < 3; ++tick) made += run.Step(ground).blobs_made;
    ASSERT_EQ(run.world.bodies.size(), 1u) << c.what;
    const FreeBody& b = run.world.bodies[0];
    EXPECT_EQ(made, c.gathers ? 1u : 0u) << c.what;
    if (!c.gathers) {
      EXPECT_EQ(b.kind, BodyKind::Splash) << c.what;
      EXPECT_EQ(b.calm_ticks, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(b.kind, BodyKind::Blob) << c.what;
    EXPECT_EQ(b.id, 1u) << c.what;
    EXPECT_EQ(b.owner, 42u) << c.what;
    EXPECT_EQ(b.mix, MixOf(test::kWater, 18, 3)) << c.what;
    EXPECT_TRUE(b.particles.empty()) << c.what;
    EXPECT_NEAR(b.position.y, 100 + 1.0 / 3, 1e-12) << c.what;
    EXPECT_NEAR(b.velocity.x, c.odd_velocity.x / 3, 1e-3) << c.what;
  }
}

TEST(SplashTest, MatterOfMasslessParticlesIsNotLost) {
  struct Case {
    const char* what;
    std::vector<SplashParticle> particles;
  };
  const Case cases[] = {
      {"the last particles weigh nothing", {At(-1, 0.001, 0), At(1, 0.001, 0)}},
      {"no particles at all", {}},
  };
  for (const Case& c : cases) {
    SplashRun run;
    FreeBody& b = run.Add(c.particles, MixOf(test::kWater, 10, 5));
    b.position = {3, 4, 5};
    b.landed_channel = 6;
    const StepReport& report = run.Step(FlatSurface(SurfaceHit{0.0, 0, 6, {1, 1}}));
    ASSERT_EQ(report.hand_backs.size(), 1u) << c.what;
    EXPECT_EQ(report.hand_backs[0].mix, MixOf(test::kWater, 10, 5)) << c.what;
    EXPECT_EQ(report.hand_backs[0].channel, 6) << c.what;
    EXPECT_TRUE(run.world.bodies.empty()) << c.what;
  }
}

TEST(SplashTest, SteadyTicksAllocateNothing) {
  BodyTuning tuning;
  tuning.max_stream_ticks = 20;
  tuning.spray = 0;         // the splash stays together, so its neighbour lists stay full
  tuning.calm_ticks = 1000;
  const FlatSurface ground(SurfaceHit{-1000.0, 0, 0, {}});
  BodyWorld world;
  ASSERT_NE(MakeTether(world, tuning, Water(), {0, 0, 0}, {0, 1, 0}, 1000000, 1000, 0.0), 0u);
  ASSERT_NE(MakeStream(world, tuning, Water(), {0, 5, 0}, {1, 0, 0}, 1000000, 1000, 0), 0u);
  FreeBody splash = FallingBlob(0.1, Water(), {0, -5, 0});
  StepReport impact;
  ASSERT_TRUE(TrySplash(splash, tuning, 0, 1024, impact));
  for (SplashParticle& p : splash.particles) {  // far from landing
    p.position.y += 500;
    p.previous.y += 500;
  }
  world.bodies.push_back(std::move(splash));

  StepReport report;
  std::vector<FreeBody> made;
  const auto tick = [&] {
    report.Clear();
    StepContext ctx{tuning, ground, report, world.bodies.size(), made, world.scratch.splash, world.scratch.lambdas};
    EXPECT_TRUE(StepTether(world.bodies[0], ctx));
    EXPECT_TRUE(StepStream(world.bodies[1], ctx));
    EXPECT_TRUE(StepSplash(world.bodies[2], ctx));
    world.bodies[0].mix.Add(MixOf(test::kWater, 1000));
    world.bodies[1].mix.Add(MixOf(test::kWater, 1000));
  };
  for (int i = 0; i < 30; ++i) tick();  // the stream's queue fills to its fall
  const std::size_t before = g_allocations.load();
  tick();
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_GT(report.neighbour_pairs, 1000u);
  EXPECT_EQ(report.particles_stepped, 257u);
}

}  // namespace
}  // namespace kemlin::matter::body
