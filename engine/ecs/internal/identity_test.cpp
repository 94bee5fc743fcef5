#include "engine/ecs/api/identity.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "engine/ecs/internal/identity_index.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::ecs {
namespace {

constexpr StableId kA{1, 2};
constexpr StableId kB{3, 4};

class IdentityTest : public ::testing::Test {
 protected:
  IdentityTest() { world.import<Identity>(); }
  kecs::entity_t Find(const StableId& id) const { return FindByStableId(world, id).id(); }
  kecs::world world;
};

TEST_F(IdentityTest, ComponentCarriesItsTraitsAndReflection) {
  const kecs::entity_t id = world.id<StableId>();
  EXPECT_EQ(world.path(id), "::kemlin::ecs::StableId");
  EXPECT_EQ(world.entity(id).symbol(), "kemlin::ecs::StableId");
  EXPECT_EQ(TraitsOf(world, id), (ComponentTraits{.persistent = true, .scope = 3}));
  const auto members = kecs::meta::members_of(world, id);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "hi");
  EXPECT_EQ(members[0].type, kecs::meta::U64);
  EXPECT_EQ(members[1].name, "lo");
  EXPECT_EQ(members[1].offset, 8);
  const kecs::entity_t index = world.id<StableIdIndex>();
  EXPECT_TRUE(TraitsOf(world, index).derived);
  EXPECT_TRUE(world.entity(index).has(kecs::Singleton));
}

TEST_F(IdentityTest, TheEntityIndexedLastWinsAndOnlyItCanUnindex) {
  kecs::entity first = world.entity().set(kA);
  kecs::entity second = world.entity().set(kA);
  EXPECT_EQ(Find(kA), second.id());
  first.remove<StableId>();
  EXPECT_EQ(Find(kA), second.id());
  first.set(kA);
  EXPECT_EQ(Find(kA), first.id());
  first.remove<StableId>();
  // The entry went with the winner, although the other entity still carries it.
  EXPECT_EQ(Find(kA), 0u);
  second.set(kA);
  EXPECT_EQ(Find(kA), second.id());
}

TEST_F(IdentityTest, ChangedIdentityLeavesTheOldOneUnfound) {
  kecs::entity e = world.entity().set(kA);
  e.set(kB);
  EXPECT_EQ(Find(kB), e.id());
  EXPECT_EQ(Find(kA), 0u);  // stale entry, identity mismatch
  // Removing B must not disturb a later owner of A.
  kecs::entity other = world.entity().set(kA);
  e.remove<StableId>();
  EXPECT_EQ(Find(kA), other.id());
  EXPECT_EQ(Find(kB), 0u);
}

TEST_F(IdentityTest, RecycledSlotDoesNotAnswerForTheDeletedEntity) {
  kecs::entity old = world.entity().set(kA);
  const kecs::entity_t old_id = old.id();
  old.destruct();
  EXPECT_EQ(Find(kA), 0u);
  // The next entity takes the freed index with a new generation; its identity differs.
  kecs::entity reused = world.entity().set(kB);
  EXPECT_EQ(kecs::entity_index(reused.id()), kecs::entity_index(old_id));
  EXPECT_NE(reused.id(), old_id);
  EXPECT_EQ(Find(kA), 0u);
  EXPECT_EQ(Find(kB), reused.id());
  // Even with the stale entry put back by hand, the generation check refuses it.
  MutableIndexOf(world)->map[kA] = old_id;
  EXPECT_EQ(Find(kA), 0u);
}

TEST_F(IdentityTest, ZeroIdentityIsIndexedLikeAnyOther) {
  kecs::entity e = world.entity().set(StableId{});
  EXPECT_EQ(Find(StableId{}), e.id());
  EXPECT_TRUE(StableId{}.IsNone());
}

TEST_F(IdentityTest, DeferredChangesArriveWhenApplied) {
  kecs::entity e = world.entity();
  world.defer_begin();
  e.set(kA);
  EXPECT_EQ(Find(kA), 0u);
  world.defer_end();
  EXPECT_EQ(Find(kA), e.id());
}

TEST_F(IdentityTest, SecondImportAddsNothing) {
  const kecs::entity module = world.import<Identity>();
  world.entity().set(kA);
  const std::size_t entries = IndexOf(world)->map.size();
  int observers = 0;
  module.children([&](kecs::entity child) { observers += child.has(kecs::Observer) ? 1 : 0; });
  EXPECT_EQ(world.import<Identity>().id(), module.id());
  int again = 0;
  module.children([&](kecs::entity child) { again += child.has(kecs::Observer) ? 1 : 0; });
  EXPECT_EQ(observers, 2);
  EXPECT_EQ(again, 2);
  EXPECT_EQ(IndexOf(world)->map.size(), entries);
}

// The batch lookup answers every case the single one does: found, never set, deleted,
// re-identified, recycled slot, duplicates, and more identities than it looks ahead.
TEST_F(IdentityTest, BatchLookupAgreesWithOneByOne) {
  std::vector<StableId> ids;
  std::vector<kecs::entity> made;
  for (std::uint64_t i = 0; i < 40; ++i) {
    ids.push_back(StableId{7, i});
    made.push_back(world.entity().set(ids.back()));
  }
  made[3].destruct();
  made[5].set(kB);
  world.entity().set(ids[9]);  // two carry it; the later one is indexed
  MutableIndexOf(world)->map[ids[11]] = made[3].id();  // a stale entry
  ids.push_back(StableId{8, 8});  // never set
  ids.push_back(ids[0]);          // asked twice
  std::vector<kecs::entity_t> batch(ids.size(), 12345);
  FindByStableIds(world, ids, batch);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(batch[i], Find(ids[i])) << i;
  EXPECT_EQ(batch[0], made[0].id());
  EXPECT_EQ(batch[3], 0u);
  EXPECT_EQ(batch[5], 0u);
  EXPECT_EQ(batch[40], 0u);

  kecs::world bare;
  std::vector<kecs::entity_t> none(2, 1);
  FindByStableIds(bare, std::span<const StableId>(ids.data(), 2), none);
  EXPECT_EQ(none, (std::vector<kecs::entity_t>{0, 0}));
}

// Identities numbered in sequence must not share the flat map's groups: their hashes
// differ in the high bits (the group) as well as in the low seven (the tag).
TEST(Identity, SequentialIdentitiesSpreadOverTheIndex) {
  const StableIdHasher hash;
  std::set<std::size_t> groups;
  for (std::uint64_t i = 0; i < 1024; ++i) groups.insert(hash(StableId{1, i}) >> 54);
  EXPECT_GT(groups.size(), 500u) << "1024 sequential identities in 1024 high-bit buckets";
}

TEST(Identity, WorldWithoutTheModuleFindsNothing) {
  kecs::world world;
  EXPECT_EQ(FindByStableId(world, kA).id(), 0u);
  world.entity().set(kA);
  EXPECT_EQ(FindByStableId(world, kA).id(), 0u);
}

TEST(Identity, DerivedAndAssignedIdentitiesTellTheirKind) {
  // The key is the two words little endian, written out byte by byte here.
  const unsigned char key[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
  const std::uint64_t seed = 0xabcdef;
  const XXH128_hash_t h = XXH3_128bits_withSeed(key, sizeof key, seed);
  const StableId derived = DeriveStableId(0x0807060504030201ull, 0x80000000000000ffull, seed);
  EXPECT_EQ(derived.lo, h.low64);
  EXPECT_EQ(derived.hi, h.high64 & 0x7fffffffffffffffull);
  EXPECT_FALSE(IsAssigned(derived));
  EXPECT_EQ(DeriveStableId(1, 2, seed), DeriveStableId(1, 2, seed));
  EXPECT_NE(DeriveStableId(1, 2, seed), DeriveStableId(2, 1, seed));
  EXPECT_NE(DeriveStableId(1, 2, seed), DeriveStableId(1, 2, seed + 1));

  const StableId player = AssignedStableId(1000);
  EXPECT_EQ(player.hi, 0x8000000000000000ull);
  EXPECT_EQ(player.lo, 1000u);
  EXPECT_TRUE(IsAssigned(player));
  EXPECT_EQ(StableIdHash(StableId{1, 0}), 0x9e3779b97f4a7c15ull);
  EXPECT_EQ(StableIdHash(StableId{2, 5}), (0x9e3779b97f4a7c15ull * 2) ^ 5);
}

// Entities that queries skip by default (disabled, prefabs) still lose their identity with
// their life: a deleted one is never found, whatever the observers heard.
TEST_F(IdentityTest, DisabledOrPrefabEntityIsNotFoundOnceDeleted) {
  kecs::entity disabled = world.entity().set(kA);
  kecs::entity prefab = world.entity().set(kB);
  EXPECT_EQ(Find(kA), disabled.id());
  disabled.disable();
  prefab.add(kecs::Prefab);
  disabled.destruct();
  prefab.destruct();
  EXPECT_EQ(Find(kA), 0u);
  EXPECT_EQ(Find(kB), 0u);
  kecs::entity reused = world.entity();
  EXPECT_EQ(Find(kA), 0u);
  EXPECT_EQ(Find(kB), 0u);
  reused.set(kB);
  EXPECT_EQ(Find(kB), reused.id());
}

// A lookup remembers the last world's map: it must answer for each world in turn, never
// from a map that is gone (a replaced singleton, a destroyed world, a later world made in
// its place), and a world that gains its index after a lookup found none must find it.
TEST(IdentityIndex, LookupsFollowWorldsAndTheirMaps) {
  auto first = std::make_unique<kecs::world>();
  first->import<Identity>();
  kecs::world second;
  second.import<Identity>();
  const kecs::entity_t in_first = first->entity().set(kA).id();
  const kecs::entity_t in_second = second.entity().set(kA).id();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(FindByStableId(*first, kA).id(), in_first);
    EXPECT_EQ(FindByStableId(second, kA).id(), in_second);
  }

  // A replaced singleton starts empty; what was set afterwards is found.
  second.set(StableIdIndex{});
  EXPECT_EQ(FindByStableId(second, kA).id(), 0u);
  const kecs::entity_t later = second.entity().set(kB).id();
  EXPECT_EQ(FindByStableId(second, kB).id(), later);

  EXPECT_EQ(FindByStableId(*first, kA).id(), in_first);
  for (int again = 0; again < 3; ++again) {
    first.reset();
    first = std::make_unique<kecs::world>();  // often at the same address
    EXPECT_EQ(FindByStableId(*first, kA).id(), 0u);
    first->import<Identity>();
    EXPECT_EQ(FindByStableId(*first, kA).id(), 0u);
    EXPECT_EQ(FindByStableId(*first, kA).id(), 0u);
    EXPECT_EQ(FindByStableId(second, kB).id(), later);
  }
  const kecs::entity_t made = first->entity().set(kA).id();
  EXPECT_EQ(FindByStableId(*first, kA).id(), made);
}

}  // namespace
}  // namespace kemlin::ecs
