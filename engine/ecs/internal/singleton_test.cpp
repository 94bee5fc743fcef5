#include "engine/ecs/api/singleton.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kemlin::ecs::test_singleton {

struct Pair {
  std::int32_t a = 0;
  std::int32_t b = 0;
};

}  // namespace kemlin::ecs::test_singleton

namespace kemlin::ecs {
namespace {

using test_singleton::Pair;

constexpr std::string_view kPairPath = "::kemlin::ecs::test_singleton::Pair";

TEST(SingletonLookup, FindsOnlyASetSingletonOfTheReadersSize) {
  kecs::world world;
  EXPECT_EQ(FindComponent(world, kPairPath), 0u) << "nothing registered yet";
  EXPECT_EQ(FindSingleton<Pair>(world, kPairPath), nullptr);
  EXPECT_EQ(world.try_lookup(kPairPath, "::", "::", false).value().id(), 0u) << "the lookup registered nothing";

  world.component<Pair>().add_trait(kecs::Singleton);
  EXPECT_NE(FindComponent(world, kPairPath), 0u);
  EXPECT_EQ(FindSingleton<Pair>(world, kPairPath), nullptr) << "registered but not set";

  world.set(Pair{3, 4});
  const Pair* found = FindSingleton<Pair>(world, kPairPath);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->a, 3);
  EXPECT_EQ(found->b, 4);
  EXPECT_EQ(FindSingleton<std::int32_t>(world, kPairPath), nullptr) << "another layout is never read";

  // A plain entity at a path is no component.
  world.entity("::kemlin::ecs::test_singleton::Plain");
  EXPECT_EQ(FindComponent(world, "::kemlin::ecs::test_singleton::Plain"), 0u);
}

TEST(SingletonLookup, WritesOnlyWhereTheLayoutMatchesAndRegistersNothing) {
  kecs::world world;
  SingletonAt<Pair> slot(kPairPath);
  EXPECT_FALSE(slot.Put(world, Pair{1, 2}));
  EXPECT_EQ(FindComponent(world, kPairPath), 0u);

  // A one-byte stand-in at the path is left alone.
  kecs::entity stand_in = world.component("::kemlin::ecs::test_singleton::Pair", 1, 1).value();
  stand_in.add(kecs::Singleton);
  EXPECT_FALSE(slot.Put(world, Pair{1, 2}));
  EXPECT_EQ(slot.Find(world), nullptr);
  EXPECT_EQ(FindComponentOfSize(world, kPairPath, 1), stand_in.id());
  EXPECT_EQ(FindComponentOfSize(world, kPairPath, sizeof(Pair)), 0u);
}

TEST(SingletonLookup, MutableWritesAreSeenAndMarkedOnRequest) {
  kecs::world world;
  world.component<Pair>().add_trait(kecs::Singleton);
  int sets = 0;
  world.observer<Pair>().event(kecs::OnSet).each([&sets](kecs::entity, Pair&) { ++sets; });
  SingletonAt<Pair> slot(kPairPath);
  ASSERT_TRUE(slot.Put(world, Pair{1, 2}));
  EXPECT_EQ(sets, 1);
  Pair* pair = FindMutableSingleton<Pair>(world, kPairPath);
  ASSERT_NE(pair, nullptr);
  pair->b = 9;
  EXPECT_EQ(sets, 1) << "a write through the pointer marks nothing";
  slot.MarkModified(world);
  EXPECT_EQ(sets, 2);
  EXPECT_EQ(world.get<Pair>()->b, 9);
  SingletonAt<Pair> missing("::kemlin::ecs::test_singleton::Missing");
  missing.MarkModified(world);
  EXPECT_EQ(sets, 2);
}

TEST(SingletonLookup, ARememberedComponentIsDroppedWithItsWorld) {
  SingletonAt<Pair> slot(kPairPath);
  {
    kecs::world first;
    first.component<Pair>().add_trait(kecs::Singleton);
    first.set(Pair{1, 1});
    ASSERT_NE(slot.Find(first), nullptr);
    EXPECT_EQ(slot.Find(first)->a, 1);
  }
  kecs::world second;
  EXPECT_EQ(slot.Find(second), nullptr) << "nothing at the path in the new world";
  kecs::entity stand_in = second.component("::kemlin::ecs::test_singleton::Pair", 1, 1).value();
  stand_in.add(kecs::Singleton);
  EXPECT_EQ(slot.Find(second), nullptr) << "a stand-in of another size";
  EXPECT_FALSE(slot.Put(second, Pair{2, 2}));

  // A component deleted from the world is looked up again.
  kecs::world third;
  third.component<Pair>().add_trait(kecs::Singleton);
  third.set(Pair{3, 3});
  ASSERT_NE(slot.Find(third), nullptr);
  third.entity(slot.Component(third)).destruct();
  EXPECT_EQ(slot.Find(third), nullptr);
}

}  // namespace
}  // namespace kemlin::ecs
