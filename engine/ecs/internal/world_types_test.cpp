#include "engine/ecs/api/world_types.h"

#include <gtest/gtest.h>

#include "libs/kecs/api/meta.h"

namespace kemlin::ecs {
namespace {

TEST(WorldTypes, ChunkKeyPacksXLowAndZHigh) {
  struct Case {
    ChunkCoord coord;
    std::uint64_t key;
  };
  const Case cases[] = {
      {{0, 0}, 0},
      {{1, 0}, 0x0000000000000001ull},
      {{0, 1}, 0x0000000100000000ull},
      {{-1, 0}, 0x00000000ffffffffull},
      {{0, -1}, 0xffffffff00000000ull},
      {{-2, 3}, 0x00000003fffffffeull},
      {{INT32_MIN, INT32_MAX}, 0x7fffffff80000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ChunkKey(c.coord), c.key);
    EXPECT_EQ(ChunkCoordOfKey(c.key), c.coord);
  }
}

TEST(WorldTypes, WorldSeedIsReplicatedWorldStateOnce) {
  kecs::world world;
  const kecs::entity first = RegisterWorldSeed(world);
  const kecs::entity second = RegisterWorldSeed(world);
  EXPECT_EQ(first.id(), second.id());
  EXPECT_EQ(world.path(first.id()), "::kemlin::ecs::Core::WorldSeed");
  EXPECT_EQ(TraitsOf(world, first.id()), (ComponentTraits{.persistent = true, .scope = 2}));
  EXPECT_TRUE(first.has(kecs::Singleton));
  const auto members = kecs::meta::members_of(world, first.id());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "seed");
  EXPECT_EQ(members[0].type, kecs::meta::U64);
  EXPECT_EQ(members[1].name, "generator_version");
  EXPECT_EQ(members[1].type, kecs::meta::U32);
  EXPECT_EQ(members[1].offset, 8);
}

}  // namespace
}  // namespace kemlin::ecs
