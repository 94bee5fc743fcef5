#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/internal/damaged_snapshots.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kemlin::serialize {
namespace {

using sample::Clock;
using sample::Health;
using sample::Position;

std::vector<std::uint8_t> Identity(std::uint64_t hi, std::uint64_t lo) {
  std::vector<std::uint8_t> bytes(16);
  std::memcpy(bytes.data(), &hi, 8);
  std::memcpy(bytes.data() + 8, &lo, 8);
  return bytes;
}

// A module's table outside components, saved as one chunk per cell.
struct Cells {
  std::vector<std::uint8_t> values;
};

class SnapshotStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ids_ = sample::Register(world_);
    BasicStateStore<MemoryWorld> cells{"kemlin::test::Cells", true, false, {}, {}};
    cells.save = [this](const MemoryWorld&, std::vector<StateChunk>& chunks) {
      for (std::size_t i = 0; i < cells_.values.size(); ++i) {
        chunks.push_back({i, {cells_.values[i]}});
      }
    };
    cells.restore = [this](MemoryWorld&, std::span<const StateChunk> chunks) {
      cells_.values.clear();
      for (const StateChunk& chunk : chunks) {
        if (chunk.key != cells_.values.size() || chunk.bytes.size() != 1) return false;
        cells_.values.push_back(chunk.bytes[0]);
      }
      return true;
    };
    FileStateStore(world_.Stores(), std::move(cells));
    BasicStateStore<MemoryWorld> stubborn{"kemlin::test::Stubborn", true, false, {}, {}};
    stubborn.save = [](const MemoryWorld&, std::vector<StateChunk>& chunks) {
      chunks.push_back({1, {0xEE}});
    };
    stubborn.restore = [](MemoryWorld&, std::span<const StateChunk>) { return false; };
    FileStateStore(world_.Stores(), std::move(stubborn));

    for (int i = 0; i < 3; ++i) {
      const std::uint64_t entity = world_.Create();
      world_.SetStableId(entity, {100, static_cast<std::uint64_t>(i)});
      world_.Put(entity, ids_.position, Position{10.0f * i, 0.5f});
      world_.Put(entity, ids_.health, Health{100 - i, 1});
      stable_.push_back(entity);
    }
    world_.Set(stable_[0], ids_.marked, nullptr);
    plain_ = world_.Create();  // no identity: keyed by its ECS id
    world_.Put(plain_, ids_.health, Health{7, 7});
    world_.Put(plain_, ids_.cursor, Clock{3});
    world_.Put(ids_.clock, ids_.clock, Clock{1234});
    world_.SetTick(300);
    cells_.values = {4, 5, 6};
  }

  MemoryWorld world_;
  sample::Ids ids_{};
  Cells cells_;
  std::vector<std::uint64_t> stable_;
  std::uint64_t plain_ = 0;
};

TEST_F(SnapshotStateTest, SaveThenRestoreChangesNothing) {
  const Snapshot snapshot = SaveSnapshot(world_, kSelectAll);
  EXPECT_EQ(snapshot.tick, 300u);
  EXPECT_EQ(snapshot.origin, world_.Origin());
  // 3 identities, 3 positions, 4 healths, 1 tag, 1 clock, 3 cells, 1 stubborn chunk.
  EXPECT_EQ(snapshot.entries.size(), 16u);
  EXPECT_TRUE(std::is_sorted(snapshot.entries.begin(), snapshot.entries.end(),
                             [](const StateEntry& a, const StateEntry& b) {
                               return std::tie(a.hi, a.lo, a.key) < std::tie(b.hi, b.lo, b.key);
                             }));
  const std::uint64_t hash = HashState(world_, kSelectAll);

  const RestoreCounts counts = RestoreSnapshot(world_, snapshot, kSelectAll);
  EXPECT_EQ(counts, (RestoreCounts{0, 0, 0, 0, 1, 1})) << "the stubborn block's chunk is skipped";
  EXPECT_EQ(world_.Tick(), 300u);
  EXPECT_EQ(HashState(world_, kSelectAll), hash);

  // A file may hold its entries in any order.
  Snapshot shuffled = snapshot;
  std::shuffle(shuffled.entries.begin(), shuffled.entries.end(), std::mt19937(1));
  EXPECT_EQ(RestoreSnapshot(world_, shuffled, kSelectAll), counts);
  EXPECT_EQ(HashState(world_, kSelectAll), hash);
}

TEST_F(SnapshotStateTest, RestoreUndoesChanges) {
  const Snapshot snapshot = SaveSnapshot(world_, kSelectAll);
  const std::uint64_t hash = HashState(world_, kSelectAll);

  world_.Delete(stable_[1]);                           // comes back with a new id
  const std::uint64_t late = world_.Create();          // an identity the snapshot lacks
  world_.SetStableId(late, {100, 99});
  world_.Put(late, ids_.health, Health{1, 1});
  world_.Put(stable_[2], ids_.health, Health{0, 0});   // value changed
  world_.Set(stable_[2], ids_.marked, nullptr);        // tag added after the save
  world_.Remove(stable_[0], ids_.marked);              // tag removed after the save
  world_.Put(plain_, ids_.position, Position{1, 1});   // component added to a raw entity
  world_.Put(ids_.clock, ids_.clock, Clock{1});        // singleton changed
  world_.Put(plain_, ids_.cursor, Clock{4});           // not world state: stays
  world_.SetTick(999);
  cells_.values = {1};

  const RestoreCounts counts = RestoreSnapshot(world_, snapshot, kSelectAll);
  EXPECT_EQ(counts.made, 1u) << "once, however many components it has";
  EXPECT_EQ(counts.deleted, 1u);
  EXPECT_EQ(counts.removed, 2u);  // the added tag and the raw entity's position
  // position and health of the remade entity (its identity came with it); health; tag;
  // clock
  EXPECT_EQ(counts.set, 5u);
  EXPECT_EQ(counts.skipped, 1u);
  EXPECT_EQ(counts.blocks, 1u);
  EXPECT_EQ(cells_.values, (std::vector<std::uint8_t>{4, 5, 6}));

  EXPECT_FALSE(world_.IsAlive(late));
  const std::uint64_t remade = world_.FindByStableId({100, 1});
  ASSERT_NE(remade, 0u);
  EXPECT_NE(remade, stable_[1]);
  EXPECT_EQ(world_.Read<Health>(remade, ids_.health).hp, 99);
  EXPECT_TRUE(world_.IsAlive(plain_));
  EXPECT_FALSE(world_.Has(plain_, ids_.position));
  EXPECT_EQ(world_.Read<Clock>(plain_, ids_.cursor).ticks, 4u);
  EXPECT_EQ(world_.Tick(), 300u);
  EXPECT_EQ(HashState(world_, kSelectAll), hash);
}

TEST_F(SnapshotStateTest, RawIdsComeBackOnlyInTheirOwnWorld) {
  const Snapshot snapshot = SaveSnapshot(world_, kSelectAll);
  world_.Delete(plain_);
  RestoreCounts counts = RestoreSnapshot(world_, snapshot, kSelectAll);
  EXPECT_EQ(counts.made, 0u) << "raw ids are made alive, not made";
  EXPECT_TRUE(world_.IsAlive(plain_)) << "same id, same generation";
  EXPECT_EQ(world_.Read<Health>(plain_, ids_.health).hp, 7);

  // Another world (another origin) restores identities and singletons but no raw ids.
  MemoryWorld fresh;
  sample::Register(fresh);
  counts = RestoreSnapshot(fresh, snapshot, kSelectAll);
  EXPECT_EQ(counts.made, 3u);
  EXPECT_EQ(counts.skipped, 5u) << "the raw entity's health and four chunks of unknown blocks";
  EXPECT_FALSE(fresh.IsAlive(plain_));
  EXPECT_EQ(fresh.Read<Clock>(ids_.clock, ids_.clock).ticks, 1234u);
  EXPECT_EQ(fresh.AliveCount(), 3u);

  // An index alive with another generation is not taken over.
  MemoryWorld crowded;
  sample::Register(crowded);
  Snapshot same_origin = snapshot;
  same_origin.origin = crowded.Origin();
  const std::uint64_t squatter = crowded.CreateAt(static_cast<std::uint32_t>(plain_));
  crowded.Delete(squatter);
  const std::uint64_t newer = crowded.CreateAt(static_cast<std::uint32_t>(plain_));
  ASSERT_NE(newer, plain_);
  counts = RestoreSnapshot(crowded, same_origin, kSelectAll);
  EXPECT_FALSE(crowded.Has(newer, ids_.health));
}

TEST_F(SnapshotStateTest, EntriesThatCannotApplyAreSkipped) {
  Snapshot snapshot = SaveSnapshot(world_, kSelectAll);
  const std::uint64_t health_key = KeyOfText("kemlin::test::Health");
  const std::uint64_t clock_key = KeyOfText("kemlin::test::Clock");
  const std::uint64_t identity_key = KeyOfText("kemlin::ecs::StableId");
  auto entry = [&](std::uint64_t hi, std::uint64_t lo, std::uint64_t key,
                   std::vector<std::uint8_t> bytes) {
    StateEntry e;
    e.hi = hi;
    e.lo = lo;
    e.key = key;
    e.bytes = std::move(bytes);
    return e;
  };
  const std::vector<std::uint8_t> health{9, 0, 0, 0, 9};
  Snapshot extra;
  extra.tick = snapshot.tick;
  extra.origin = snapshot.origin;
  extra.entries = snapshot.entries;
  const StateEntry odd[] = {
      entry(100, 0, KeyOfText("kemlin::test::Gone"), {1}),      // unregistered component
      entry(100, 0, KeyOfText("kemlin::test::Cursor"), {1}),    // not selected
      entry(100, 1, health_key, {1, 2}),                        // value cut short
      entry(kEntityMarker, 5, health_key, health),              // below the user range
      entry(kEntityMarker, std::uint64_t{1} << 50, health_key, health),  // past 48 bits
      entry(kSingletonMarker, 12345, health_key, health),       // no such component
      entry(100, 2, clock_key, {1, 0, 0, 0, 0, 0, 0, 0}),       // a singleton elsewhere
      entry(100, 2, identity_key, Identity(100, 1)),            // another entity's identity
      entry(kEntityMarker, plain_, identity_key, Identity(100, 9)),  // identity on a raw key
      entry(0, 0, health_key, health),                          // the zero identity
  };
  extra.entries.insert(extra.entries.end(), std::begin(odd), std::end(odd));
  const std::uint64_t hash = HashState(world_, kSelectAll);
  const RestoreCounts counts = RestoreSnapshot(world_, extra, kSelectAll);
  EXPECT_EQ(counts.skipped, 1u + std::size(odd));
  EXPECT_EQ(counts.set, 0u);
  EXPECT_EQ(counts.made, 0u);
  EXPECT_EQ(HashState(world_, kSelectAll), hash);
  EXPECT_EQ(world_.Read<Health>(stable_[1], ids_.health).hp, 99) << "cut-short value not set";
}

// A raw id past every index this world made (its own file, edited on disk) is refused
// before the world is asked to make it alive.
TEST_F(SnapshotStateTest, RawIdsThisWorldNeverMadeAreSkipped) {
  const Snapshot saved = SaveSnapshot(world_, kSelectAll);
  const std::uint64_t hash = HashState(world_, kSelectAll);
  const std::uint64_t limit = world_.EntityIndexLimit();
  for (const std::uint64_t index : {std::uint64_t{0x6c0001a6}, limit, std::uint64_t{0xffffffff}}) {
    Snapshot edited = saved;
    StateEntry entry;
    entry.hi = kEntityMarker;
    entry.lo = index;
    entry.key = KeyOfText("kemlin::test::Health");
    entry.bytes = {9, 0, 0, 0, 9};
    edited.entries.push_back(entry);
    const RestoreCounts counts = RestoreSnapshot(world_, edited, kSelectAll);
    EXPECT_EQ(counts.skipped, 2u) << "the stubborn chunk and the entry, " << std::hex << index;
    EXPECT_FALSE(world_.IsAlive(index)) << std::hex << index;
    EXPECT_EQ(world_.EntityIndexLimit(), limit) << std::hex << index;
    EXPECT_EQ(HashState(world_, kSelectAll), hash) << std::hex << index;
  }
}

// The last index of the id space: entities made after it never get the id 0 (no entity)
// or an index that is alive, and it restores like any other raw id.
TEST_F(SnapshotStateTest, TheLastIndexDoesNotWrapToNoEntity) {
  const std::uint64_t last = world_.CreateAt(0xffffffff);
  world_.Put(last, ids_.health, Health{5, 5});
  const Snapshot saved = SaveSnapshot(world_, kSelectAll);
  const std::uint64_t hash = HashState(world_, kSelectAll);

  std::vector<std::uint64_t> made;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t e = world_.Create();
    EXPECT_NE(e, 0u);
    EXPECT_GE(static_cast<std::uint32_t>(e), kFirstUserEntityIndex);
    for (const std::uint64_t other : made) EXPECT_NE(static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(other));
    world_.Put(e, ids_.health, Health{i, 0});
    made.push_back(e);
  }
  EXPECT_TRUE(world_.IsAlive(last));
  EXPECT_TRUE(world_.IsAlive(plain_));
  world_.Delete(last);
  EXPECT_NE(HashState(world_, kSelectAll), hash);

  const RestoreCounts counts = RestoreSnapshot(world_, saved, kSelectAll);
  EXPECT_EQ(counts.skipped, 1u) << "only the stubborn chunk";
  EXPECT_TRUE(world_.IsAlive(last));
  EXPECT_EQ(HashState(world_, kSelectAll), hash);
  // Deleted indices are taken again, at their next generation.
  const std::uint64_t again = world_.Create();
  EXPECT_NE(again, 0u);
  EXPECT_TRUE(world_.IsAlive(again));
  EXPECT_EQ(RestoreSnapshot(world_, saved, kSelectAll).removed, 0u) << "an entity without state stays";
  EXPECT_EQ(HashState(world_, kSelectAll), hash);
}

// Few components (the runs the save scans one entity key at a time) and many (more runs
// than it scans, merged through a heap), rows in and out of key order, identified and raw
// entities: the save lists every value once, in (hi, lo, key) order, and a fresh world
// restored from it hashes alike.
class SnapshotManyComponents : public ::testing::TestWithParam<int> {};

TEST_P(SnapshotManyComponents, SaveOrdersEveryValueOnce) {
  const int components = GetParam();
  MemoryWorld world;
  std::vector<std::uint64_t> ids;
  for (int c = 0; c < components; ++c) {
    const std::string name = "kemlin::test::Many" + std::to_string(c);
    ids.push_back(world.AddComponent({name, 4, true, 0, false,
                                      {"::" + name, CodecTypeKind::Struct, 4, {{"v", &sample::kI32, 0, 0, {}, {}, {}}}}}));
  }
  std::mt19937_64 random(9);
  std::size_t values = 0;
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t e = world.Create();
    if (i % 2 == 0) world.SetStableId(e, {random() >> 1, random()});
    if (i % 2 == 0) ++values;  // the identity itself
    for (int c = 0; c < components; ++c) {
      if ((i + c) % 3 == 0) continue;
      world.Put(e, ids[static_cast<std::size_t>(c)], static_cast<std::int32_t>(i * 100 + c));
      ++values;
    }
  }
  const Snapshot saved = SaveSnapshot(world, kSelectAll);
  ASSERT_EQ(saved.entries.size(), values);
  for (std::size_t i = 1; i < saved.entries.size(); ++i) {
    const StateEntry& a = saved.entries[i - 1];
    const StateEntry& b = saved.entries[i];
    EXPECT_LT(std::tie(a.hi, a.lo, a.key), std::tie(b.hi, b.lo, b.key)) << i;
  }
  for (const StateEntry& entry : saved.entries) {
    if (entry.key == KeyOfText("kemlin::ecs::StableId")) continue;
    ASSERT_EQ(entry.bytes.size(), 4u);
    std::int32_t v = 0;
    std::memcpy(&v, entry.bytes.data(), 4);
    EXPECT_EQ(world.Read<std::int32_t>(entry.component == 0 ? 0 : (FormOfEntityKey(entry.hi) == EntityKeyForm::Entity
                                                                       ? entry.lo
                                                                       : world.FindByStableId({entry.hi, entry.lo})),
                                       entry.component),
              v);
  }

  MemoryWorld fresh;
  for (int c = 0; c < components; ++c) {
    const std::string name = "kemlin::test::Many" + std::to_string(c);
    fresh.AddComponent({name, 4, true, 0, false,
                        {"::" + name, CodecTypeKind::Struct, 4, {{"v", &sample::kI32, 0, 0, {}, {}, {}}}}});
  }
  for (int i = 0; i < 60; ++i) fresh.Create();  // the raw ids, alive without state
  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(EncodeSnapshot(saved), parsed));
  parsed.origin = fresh.Origin();
  EXPECT_EQ(RestoreSnapshot(fresh, parsed, kSelectAll).skipped, 0u);
  EXPECT_EQ(HashState(fresh, kSelectAll), HashState(world, kSelectAll));
}

INSTANTIATE_TEST_SUITE_P(Runs, SnapshotManyComponents, ::testing::Values(3, 7, 12));

// Random changes to a world of many identified and raw entities (rows far from key order,
// so the restore's lookups jump back and forth): one restore undoes them all, and a second
// one finds nothing left to do.
TEST(SnapshotRandomChanges, OneRestoreUndoesThemAll) {
  MemoryWorld world;
  const sample::Ids ids = sample::Register(world);
  std::mt19937_64 random(21);
  std::vector<std::uint64_t> entities;
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t e = world.Create();
    if (i % 4 != 0) world.SetStableId(e, {random() % 5, random()});
    if (random() % 3 != 0) world.Put(e, ids.position, Position{static_cast<float>(random() % 1000), 1});
    if (random() % 3 != 0) world.Put(e, ids.health, Health{static_cast<std::int32_t>(random() % 1000), 2});
    if (random() % 4 == 0) world.Set(e, ids.marked, nullptr);
    entities.push_back(e);
  }
  const Snapshot saved = SaveSnapshot(world, kSelectAll);
  const std::uint64_t hash = HashState(world, kSelectAll);
  for (int round = 0; round < 3; ++round) {
    for (int change = 0; change < 120; ++change) {
      const std::uint64_t e = entities[random() % entities.size()];
      if (!world.IsAlive(e)) continue;
      switch (random() % 5) {
        case 0:
          world.Delete(e);
          break;
        case 1:
          if (world.Has(e, ids.health)) world.Remove(e, ids.health);
          break;
        case 2:
          world.Put(e, ids.position, Position{-1, static_cast<float>(change)});
          break;
        case 3:
          world.Set(e, ids.marked, nullptr);
          break;
        default: {
          const std::uint64_t late = world.Create();
          world.SetStableId(late, {random() % 5, random()});
          world.Put(late, ids.health, Health{1, 1});
          break;
        }
      }
    }
    ASSERT_NE(HashState(world, kSelectAll), hash);
    RestoreSnapshot(world, saved, kSelectAll);
    EXPECT_EQ(HashState(world, kSelectAll), hash) << "round " << round;
    const RestoreCounts again = RestoreSnapshot(world, saved, kSelectAll);
    EXPECT_EQ(again.made + again.deleted + again.set + again.removed, 0u) << "round " << round;
  }
}

// Damaged files: a refused image leaves the world alone; an accepted one may change the
// world but never breaks it, and restoring the good snapshot afterwards brings it back.
TEST_F(SnapshotStateTest, DamagedSnapshotsNeverBreakTheWorld) {
  ExpectDamagedSnapshotsNeverBreakTheWorld(
      SaveSnapshot(world_, kSelectAll), 3000, 3, [this] { return HashState(world_, kSelectAll); },
      [this](const Snapshot& snapshot) { RestoreSnapshot(world_, snapshot, kSelectAll); });
}

TEST_F(SnapshotStateTest, FileRoundTripIntoANewWorld) {
  for (std::uint64_t entity : {plain_}) world_.Delete(entity);  // only identities travel
  const Snapshot snapshot = SaveSnapshot(world_, StateSelection::FromBits(0x001));
  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(EncodeSnapshot(snapshot), parsed));

  MemoryWorld fresh;
  sample::Register(fresh);
  FileStateStore(fresh.Stores(), BasicStateStore<MemoryWorld>(world_.Stores().begin()->second));
  FileStateStore(fresh.Stores(), BasicStateStore<MemoryWorld>(std::next(world_.Stores().begin())->second));
  fresh.Create();  // different ECS ids than the saving world
  cells_.values.clear();
  RestoreSnapshot(fresh, parsed, kSelectAll);
  EXPECT_EQ(cells_.values, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(HashState(fresh, kSelectAll), HashState(world_, kSelectAll));
  EXPECT_EQ(fresh.Tick(), 300u);
}

}  // namespace
}  // namespace kemlin::serialize
