#include "engine/ecs/plugin/core_module.h"

#include <gtest/gtest.h>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/plugin/api/import.h"

namespace kemlin::ecs {
namespace {

constexpr float kTick = 1.0f / 64;

TEST(Core, RegistersTheSharedComponentsWithTheirTraits) {
  struct Case {
    const char* path;
    ComponentTraits traits;
    bool singleton;
  };
  const ComponentTraits motion{.persistent = true, .scope = 3, .predicted = true};
  const Case cases[] = {
      {"::kemlin::ecs::Position", motion, false},
      {"::kemlin::ecs::Velocity", motion, false},
      {"::kemlin::ecs::Rotation", motion, false},
      {"::kemlin::ecs::ChunkCoord", {.derived = true}, false},
      {"::kemlin::ecs::Core::WorldSeed", {.persistent = true, .scope = 2}, true},
      {"::kemlin::ecs::Replicated", {.persistent = true, .scope = 2}, false},
      {"::kemlin::ecs::Stationary", {.derived = true}, false},
      {"::kemlin::ecs::Core::CommitBudget", {.derived = true}, true},
      {"::kemlin::ecs::StableId", {.persistent = true, .scope = 3}, false},
  };
  kecs::world world;
  world.import<Core>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const kecs::result<kecs::entity> found = world.try_lookup(c.path);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(TraitsOf(world, found.value().id()), c.traits);
    EXPECT_EQ(found.value().has(kecs::Singleton), c.singleton);
  }
  EXPECT_EQ(kecs::meta::members_of(world, world.id<ChunkCoord>()).size(), 2u);
  EXPECT_NE(TickPipeline(world), 0u);
}

TEST(Core, CommitBudgetStartsFullRefillsEachTickAndKeepsAnEarlierValue) {
  kecs::world world;
  world.import<Core>();
  ASSERT_NE(world.get<CommitBudget>(), nullptr);
  EXPECT_EQ(world.get<CommitBudget>()->per_tick, 64u);
  EXPECT_EQ(world.get<CommitBudget>()->left, 64u);
  world.get_mut<CommitBudget>()->left = 0;
  world.progress(kTick);
  EXPECT_EQ(world.get<CommitBudget>()->left, 64u);

  kecs::world preset;
  preset.set(CommitBudget{10, 3});
  preset.import<Core>();
  EXPECT_EQ(preset.get<CommitBudget>()->per_tick, 10u);
  EXPECT_EQ(preset.get<CommitBudget>()->left, 3u);
  preset.progress(kTick);
  EXPECT_EQ(preset.get<CommitBudget>()->left, 10u);
}

TEST(Core, IntegrateMovesOnlyWhatHasAVelocity) {
  kecs::world world;
  world.import<Core>();
  kecs::entity moving = world.entity().set(Position{}).set(Velocity{1.0f, 0.0f, 0.5f});
  kecs::entity still = world.entity().set(Position{2, 3, 4});
  world.progress(kTick);
  EXPECT_EQ(moving.get<Position>()->x, 1.0 / 64);
  EXPECT_EQ(moving.get<Position>()->y, 0.0);
  EXPECT_EQ(moving.get<Position>()->z, 1.0 / 128);
  for (int tick = 1; tick < 64; ++tick) world.progress(kTick);
  EXPECT_EQ(moving.get<Position>()->x, 1.0);
  EXPECT_EQ(moving.get<Position>()->z, 0.5);
  EXPECT_EQ(still.get<Position>()->x, 2.0);
  EXPECT_EQ(still.get<Position>()->z, 4.0);
}

TEST(Core, ProductIsFormedInSinglePrecision) {
  // With a step that is no power of two the float product differs from the double one.
  const float v = 0.1f;
  const float dt = 0.3f;
  Position p{1, 0, 0};
  IntegrateStep(p, Velocity{v, 0, 0}, dt);
  const float product = v * dt;
  EXPECT_EQ(p.x, 1.0 + static_cast<double>(product));
  EXPECT_NE(p.x, 1.0 + static_cast<double>(v) * static_cast<double>(dt));
}

TEST(Core, PluginHandsInItsImport) {
  const plugin::ImportFunction import = plugin::FindImport("kemlin::ecs::Core");
  ASSERT_NE(import, nullptr);
  kecs::world world;
  import(world);
  EXPECT_TRUE(world.entity(world.id<Core>()).has(kecs::Module));
  EXPECT_NE(world.get<CommitBudget>(), nullptr);
}

using CoreDeathTest = ::testing::Test;

TEST_F(CoreDeathTest, SystemsAreFoundByNameAndAMissingOneAborts) {
  kecs::world world;
  world.import<Core>();
  const kecs::entity integrate = ModuleSystem(world, "Integrate");
  EXPECT_TRUE(integrate.has(kecs::System));
  EXPECT_EQ(integrate.target(kecs::DependsOn), world.id<phase::Sim>());
  const kecs::entity reset = ModuleSystem(world, "ResetCommitBudget");
  EXPECT_TRUE(reset.has(world.id<Writes>(), world.id<CommitBudget>()));
  EXPECT_DEATH(ModuleSystem(world, "Drift"), "^ecs access: module kemlin::ecs::Core has no system Drift\n");
}

}  // namespace
}  // namespace kemlin::ecs
