// The vocabulary as state serialization reads it: traits and identities registered here
// decide what a snapshot holds, and restore finds entities again through the index.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/value_codec.h"

namespace ecs_test {
struct Health {
  std::int32_t hp = 0;
  float wind = 0;
  static constexpr std::array<kemlin::ecs::MemberDecl, 2> Members() {
    return {kemlin::ecs::Member<std::int32_t>("hp", offsetof(Health, hp)),
            kemlin::ecs::Member<float>("wind", offsetof(Health, wind))};
  }
};
struct Cache {
  std::int32_t value = 0;
};
}  // namespace ecs_test

namespace kemlin::ecs {
namespace {

using serialize::kSelectAll;

class SeamTest : public ::testing::Test {
 protected:
  SeamTest() {
    world.import<Phases>();
    world.import<Identity>();
    kecs::entity health = Register<ecs_test::Health>(world);
    AddTrait<trait::Persistent>(health);
    SetReplicated(health, kScopeRelevant);
    EXPECT_TRUE(SetQuant(health, "wind", 0.0, 1.0, 8).ok());
    AddTrait<trait::Derived>(Register<ecs_test::Cache>(world));
    RegisterWorldSeed(world).world().set(WorldSeed{42, 7});
    for (std::uint64_t i = 0; i < 3; ++i) {
      world.entity().set(DeriveStableId(1, i, 42)).set(ecs_test::Health{static_cast<std::int32_t>(10 * i), 0.5f});
    }
  }
  kecs::world world;
};

TEST_F(SeamTest, DeletedEntityWithAnIdentityComesBackAndIsFound) {
  const std::uint64_t hash = serialize::HashState(world, kSelectAll);
  const serialize::Snapshot saved = serialize::SaveSnapshot(world, kSelectAll);
  EXPECT_EQ(serialize::RestoreSnapshot(world, saved, kSelectAll), serialize::RestoreCounts{});

  const StableId lost = DeriveStableId(1, 1, 42);
  FindByStableId(world, lost).destruct();
  world.entity(FindByStableId(world, DeriveStableId(1, 2, 42))).set(ecs_test::Cache{5});
  ASSERT_EQ(FindByStableId(world, lost).id(), 0u);
  EXPECT_NE(serialize::HashState(world, kSelectAll), hash);

  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(world, saved, kSelectAll);
  EXPECT_EQ(counts.made, 1u);
  const kecs::entity back = FindByStableId(world, lost);
  ASSERT_NE(back.id(), 0u);
  ASSERT_NE(back.get<ecs_test::Health>(), nullptr);
  EXPECT_EQ(back.get<ecs_test::Health>()->hp, 10);
  // A Derived component is not world state: neither saved nor hashed.
  EXPECT_EQ(serialize::HashState(world, kSelectAll), hash);
}

TEST_F(SeamTest, ValueTraitsReachTheCodec) {
  const kecs::entity_t health = world.id<ecs_test::Health>();
  // Exact: 32 bits each; with traits the quantised member takes its 8 bits.
  EXPECT_EQ(serialize::EncodedBits(serialize::CompileValueCodec(world, health, true)), 64u);
  EXPECT_EQ(serialize::EncodedBits(serialize::CompileValueCodec(world, health, false)), 40u);
}

}  // namespace
}  // namespace kemlin::ecs
