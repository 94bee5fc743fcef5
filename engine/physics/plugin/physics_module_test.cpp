#include "engine/physics/plugin/physics_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/physics/api/job_system.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::physics {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

TEST(PhysicsModule, PublishesAWorldOverTheFramePool) {
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{6, nullptr, false});
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  const Service* service = world.get<Service>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->world, nullptr);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Service>()).derived);
  EXPECT_TRUE(world.entity(world.id<Service>()).has(kecs::Singleton));
  EXPECT_EQ(world.path(world.id<Service>()), "::kemlin::physics::Service");
  const auto members = kecs::meta::members_of(world, world.id<Vec3>());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "x");
  EXPECT_EQ(members[2].name, "z");
  EXPECT_EQ(members[2].offset, 8);
  World& physics = *service->world;
  EXPECT_EQ(physics.step(), 1.0f / 64.0f);
  EXPECT_EQ(physics.gravity()[1], -9.81f);
  EXPECT_EQ(physics.job_system().GetMaxConcurrency(), 4);
  const std::vector<float> flat(16, 0.0f);
  const BodyId ground =
      physics.AddBody(World::HeightFieldShape(HeightFieldDesc{flat.data(), 16, 4, {1, 1, 1}}), {0, 0, 0}, 0,
                      {0, 0, 0, 1});
  const auto hit = physics.CastRay({1.5, 3, 1.5}, {0, -5, 0}, IgnoreSingleBodyFilter(kNoBody));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->body, static_cast<std::int32_t>(ground));
}

TEST(PhysicsModule, StepsWithoutAJobsService) {
  kecs::world world;
  ImportByName(world, "kemlin::physics::PhysicsModule");
  const Service* service = world.get<Service>();
  ASSERT_NE(service, nullptr);
  World& physics = *service->world;
  EXPECT_EQ(physics.job_system().GetMaxConcurrency(), 1);
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const BodyId body = physics.AddConvexHullBody(ConvexHullBodyDesc{cube.data(), 8, 1, {0, 10, 0}, {0, 0, 0, 1}, 2});
  physics.Step();
  BodyState state;
  physics.ReadBodies(&body, 1, &state, 1);
  EXPECT_LT(state.position[1], 10.0);
}

// Bodies of every kind still present, and jobs still queued, when the ECS world goes: the
// world releases them (the sanitizer build checks that nothing leaks or is touched after).
TEST(PhysicsModule, TearsDownWithBodiesAndJobsPresent) {
  std::atomic<int> ran{0};
  {
    kecs::world world;
    world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world.set(jobs::PoolSettings{6, nullptr, false});
    ImportByName(world, "kemlin::jobs::JobsModule");
    ImportByName(world, "kemlin::physics::PhysicsModule");
    World& physics = *world.get<Service>()->world;
    const std::vector<float> flat(16, 0.0f);
    const std::vector<std::uint32_t> indices = {0, 1, 2};
    physics.AddBody(World::HeightFieldShape(HeightFieldDesc{flat.data(), 16, 4, {1, 1, 1}}), {0, 0, 0}, 0,
                    {0, 0, 0, 1});
    physics.AddBody(Shape::FromMesh(MeshDesc{flat.data(), 3, indices.data(), 3}), {0, 0, 0}, 1, {0, 0, 0, 1});
    const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    for (int i = 0; i < 10; ++i) {
      physics.AddConvexHullBody(ConvexHullBodyDesc{cube.data(), 8, 1, {0, 2.0 + i, 0}, {0, 0, 0, 1}, 2});
    }
    physics.Step();
    for (int i = 0; i < 8; ++i) physics.job_system().CreateJob("late", 0, [&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 8);
}

}  // namespace
}  // namespace kemlin::physics
