// The physics world beside the same scene in the plain library, in the same run: the step
// of 2,000 hulls falling onto 16 height fields of 65 x 65, and closest-hit rays per second
// on one thread; then our rays on the caller alone, with 1 and with 14 pool workers, beside
// arithmetic spread the same way.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/physics/api/physics.h"
#include "engine/physics/internal/shape_impl.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::physics {
namespace {

constexpr int kSide = 65;
constexpr int kFields = 16;
constexpr int kHulls = 2000;
constexpr int kSteps = 300;
constexpr int kSettle = 120;

std::vector<float> FieldHeights(int field) {
  std::vector<float> heights(kSide * kSide);
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      heights[j * kSide + i] = 1.5f * std::sin(0.21f * float(i + field * 3)) * std::cos(0.17f * float(j));
    }
  }
  return heights;
}

std::array<double, 3> FieldOrigin(int field) { return {double(field % 4) * 64 - 128, 0, double(field / 4) * 64 - 128}; }

std::vector<float> HullPoints() {
  // An irregular octahedron-ish cloud.
  return {-0.5f, 0, 0, 0.6f, 0, 0, 0, -0.4f, 0, 0, 0.5f, 0, 0, 0, -0.45f, 0, 0, 0.55f, 0.3f, 0.3f, 0.3f};
}

std::array<double, 3> HullOrigin(int i) {
  return {double(i % 50) * 5 - 125 + 0.3 * (i % 7), 3.0 + double(i / 50) * 1.6, double((i * 7) % 50) * 5 - 125};
}

// Our world with the scene.
std::unique_ptr<World> OurScene() {
  auto world = std::make_unique<World>(WorldSettings{});
  for (int f = 0; f < kFields; ++f) {
    const std::vector<float> heights = FieldHeights(f);
    const Shape shape = World::HeightFieldShape(HeightFieldDesc{heights.data(), heights.size(), kSide, {1, 1, 1}});
    world->AddBody(shape, FieldOrigin(f), 0, {0, 0, 0, 1});
  }
  const std::vector<float> points = HullPoints();
  for (int i = 0; i < kHulls; ++i) {
    world->AddConvexHullBody(ConvexHullBodyDesc{points.data(), points.size() / 3, 1, HullOrigin(i), {0, 0, 0, 1}, 2});
  }
  return world;
}

// The same scene in the plain library: its centred height fields and, unless `same_hulls`,
// its own hull shape (points plus margin) and box inertia. With `same_hulls` the hulls are
// ours (shrunk by the margin, their own mass properties), so only the wrapper differs.
struct PlainScene {
  explicit PlainScene(bool same_hulls = false) {
    // The friction and restitution rules are process-wide library callbacks: both scenes
    // combine by the same rule whichever runs first.
    InitPhysicsLibrary();
    world.setGravity(btVector3(0, -9.81, 0));
    for (int f = 0; f < kFields; ++f) {
      heights.push_back(FieldHeights(f));
      float low = heights.back()[0];
      float high = low;
      for (float h : heights.back()) {
        low = std::min(low, h);
        high = std::max(high, h);
      }
      auto shape = std::make_unique<btHeightfieldTerrainShape>(kSide, kSide, heights.back().data(), low, high, 1, false);
      const auto o = FieldOrigin(f);
      const btVector3 centre(o[0] + 32, o[1] + (double(low) + high) / 2, o[2] + 32);
      Add(shape.get(), 0, btTransform(btQuaternion::getIdentity(), centre));
      shapes.push_back(std::move(shape));
    }
    const std::vector<float> points = HullPoints();
    const Shape ours = BuildHull(points.data(), points.size() / 3, 1);
    for (int i = 0; same_hulls && i < kHulls; ++i) {
      const auto o = HullOrigin(i);
      const Shape::Impl& impl = *ours.impl();
      const btTransform user(btQuaternion::getIdentity(), btVector3(o[0], o[1], o[2]));
      Add(impl.shape.get(), impl.mass, user * impl.local, &impl.inertia);
    }
    held = ours;
    for (int i = 0; !same_hulls && i < kHulls; ++i) {
      auto hull = std::make_unique<btConvexHullShape>();
      for (std::size_t p = 0; p < points.size(); p += 3) hull->addPoint(btVector3(points[p], points[p + 1], points[p + 2]), false);
      hull->recalcLocalAabb();
      const auto o = HullOrigin(i);
      Add(hull.get(), 100, btTransform(btQuaternion::getIdentity(), btVector3(o[0], o[1], o[2])));
      shapes.push_back(std::move(hull));
    }
  }
  ~PlainScene() {
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
  void Add(btCollisionShape* shape, btScalar mass, const btTransform& pose, const btVector3* given = nullptr) {
    btVector3 inertia(0, 0, 0);
    if (given != nullptr) {
      inertia = *given;
    } else if (mass > 0) {
      shape->calculateLocalInertia(mass, inertia);
    }
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform = pose;
    info.m_friction = 0.2;
    info.m_linearDamping = 0.05;
    info.m_angularDamping = 0.05;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    world.addRigidBody(bodies.back().get());
  }

  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::vector<std::vector<float>> heights;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  Shape held;
};

void BM_StepOurs(benchmark::State& state) {
  auto world = OurScene();
  for (auto _ : state) world->Step();
}
BENCHMARK(BM_StepOurs)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

void BM_StepPlainLibrary(benchmark::State& state) {
  PlainScene scene;
  for (auto _ : state) scene.world.stepSimulation(1.0 / 64, 0);
}
BENCHMARK(BM_StepPlainLibrary)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

void BM_StepPlainLibraryOurHulls(benchmark::State& state) {
  PlainScene scene(true);
  for (auto _ : state) scene.world.stepSimulation(1.0 / 64, 0);
}
BENCHMARK(BM_StepPlainLibraryOurHulls)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

struct Ray {
  std::array<double, 3> origin;
  std::array<float, 3> direction;
};

std::vector<Ray> Rays() {
  std::vector<Ray> rays;
  for (int i = 0; i < 4096; ++i) {
    const double x = double((i * 37) % 256) - 128 + 0.37;
    const double z = double((i * 91) % 256) - 128 + 0.61;
    // Downward and slanted rays across the fields and the hulls.
    rays.push_back({{x, 20, z}, {float((i % 9) - 4), -40.0f, float((i % 5) - 2)}});
  }
  return rays;
}

// Settled once per program; rays do not change the worlds.
World& SettledOurs() {
  static std::unique_ptr<World> world = [] {
    auto made = OurScene();
    for (int i = 0; i < kSettle; ++i) made->Step();
    return made;
  }();
  return *world;
}
PlainScene& SettledPlain() {
  static PlainScene* scene = [] {
    auto* made = new PlainScene();
    for (int i = 0; i < kSettle; ++i) made->world.stepSimulation(1.0 / 64, 0);
    return made;
  }();
  return *scene;
}

void BM_RaysOurs(benchmark::State& state) {
  World& world = SettledOurs();
  const std::vector<Ray> rays = Rays();
  const IgnoreSingleBodyFilter any(kNoBody);
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Ray& ray : rays) hits += world.CastRay(ray.origin, ray.direction, any).has_value();
  }
  state.counters["hits"] = double(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}
BENCHMARK(BM_RaysOurs)->Unit(benchmark::kMillisecond);

void BM_RaysPlainLibrary(benchmark::State& state) {
  PlainScene& scene = SettledPlain();
  const std::vector<Ray> rays = Rays();
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Ray& ray : rays) {
      const btVector3 from(ray.origin[0], ray.origin[1], ray.origin[2]);
      const btVector3 to = from + btVector3(ray.direction[0], ray.direction[1], ray.direction[2]);
      btCollisionWorld::ClosestRayResultCallback result(from, to);
      scene.world.rayTest(from, to, result);
      hits += result.hasHit();
    }
  }
  state.counters["hits"] = double(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}
BENCHMARK(BM_RaysPlainLibrary)->Unit(benchmark::kMillisecond);

// Our rays spread over a frame pool of `workers` workers, in blocks of 64, the set cast
// kPasses times per iteration so that the loop's start and join are small beside it.
constexpr std::uint64_t kPasses = 8;
// The caller casts too, so `workers` workers make workers + 1 casting threads; 0 workers
// (no pool) is the caller alone, the figure the others scale from.
jobs::Scheduler* BenchPool(kecs::world& ecs, std::int32_t workers) {
  if (workers == 0) return nullptr;
  ecs.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  ecs.set(jobs::PoolSettings{workers <= 1 ? 1 : workers + 2, nullptr, false});
  plugin::FindImport("kemlin::jobs::JobsModule")(ecs);
  return ecs.get<jobs::Jobs>()->scheduler;
}

void BM_RaysOursOnPool(benchmark::State& state) {
  kecs::world ecs;
  jobs::Scheduler* pool = BenchPool(ecs, static_cast<std::int32_t>(state.range(0)));
  World& world = SettledOurs();
  const std::vector<Ray> rays = Rays();
  const IgnoreSingleBodyFilter any(kNoBody);
  std::atomic<std::int64_t> hits{0};
  for (auto _ : state) {
    hits = 0;
    jobs::ParallelFor(pool, kPasses * rays.size() / 64, [&](std::uint64_t block) {
      std::int64_t found = 0;
      for (std::uint64_t i = block * 64; i < block * 64 + 64; ++i) {
        const Ray& ray = rays[i % rays.size()];
        found += world.CastRay(ray.origin, ray.direction, any).has_value();
      }
      hits.fetch_add(found, std::memory_order_relaxed);
    });
  }
  state.counters["hits"] = double(hits.load() / kPasses);
  state.counters["recruits"] = double(jobs::LastParallelForStats().last_recruits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(kPasses * rays.size()));
}
BENCHMARK(BM_RaysOursOnPool)->Arg(0)->Arg(1)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ceiling beside it: the same pool and blocks (about as long as a block of rays) doing
// arithmetic that shares nothing, so its ratio of /14 to /0 is what the rays could reach;
// what it loses is the loop's start (waking workers) and join.
void BM_ArithmeticOnPool(benchmark::State& state) {
  kecs::world ecs;
  jobs::Scheduler* pool = BenchPool(ecs, static_cast<std::int32_t>(state.range(0)));
  constexpr std::uint64_t kBlocks = kPasses * 4096 / 64;
  std::atomic<std::uint64_t> sink{0};
  for (auto _ : state) {
    jobs::ParallelFor(pool, kBlocks, [&](std::uint64_t block) {
      double x = double(block) + 0.5;
      for (int i = 0; i < 64 * 120; ++i) x = x * 0.999999 + 1e-7 * double(i & 7);
      sink.fetch_add(std::uint64_t(x) & 1, std::memory_order_relaxed);
    });
  }
  benchmark::DoNotOptimize(sink.load());
  state.SetItemsProcessed(state.iterations() * std::int64_t(kBlocks * 64));
}
BENCHMARK(BM_ArithmeticOnPool)->Arg(0)->Arg(1)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::physics
