#include "engine/procgen/api/deltas.h"

#include <gtest/gtest.h>

#include "libs/kecs/api/kecs.h"

namespace kemlin::procgen {
namespace {

const CellKey kCell{2, 1, 6, 0, 0, 4, -5};

DeltaRecord Record(std::uint16_t kind, std::uint32_t sequence = 0, PointId id = {}) {
  DeltaRecord record;
  record.key = kCell;
  record.kind = kind;
  record.sequence = sequence;
  record.id = id;
  return record;
}

TEST(DeltaLog, NumbersRecordsPerCellWhateverTheyCarried) {
  DeltaLog log(77);
  EXPECT_EQ(log.Append(Record(kDeltaRemoved, 40, {1, 1})).sequence, 1u);
  EXPECT_EQ(log.Append(Record(kDeltaChanged, 0, {2, 2})).sequence, 2u);
  EXPECT_EQ(log.Append(Record(kDeltaRemoved, 2, {3, 3})).sequence, 3u);
  CellKey other = kCell;
  other.x = 5;
  DeltaRecord elsewhere = Record(kDeltaRemoved, 9, {4, 4});
  elsewhere.key = other;
  EXPECT_EQ(log.Append(elsewhere).sequence, 1u);
  EXPECT_EQ(log.total(), 4u);
  const std::span<const DeltaRecord> records = log.Find(kCell);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].id, (PointId{3, 3}));
}

TEST(DeltaLog, GivesOnlyAddedThingsWithoutIdentityANewOne) {
  DeltaLog log(77);
  const DeltaRecord added = log.Append(Record(kDeltaAdded));
  EXPECT_EQ(added.id, MakePointId(77, kCell, 1ull | (1ull << 63)));
  EXPECT_EQ(added.id, log.NewId(kCell, 1));
  EXPECT_EQ(added.id.w0 >> 63, 0u);
  EXPECT_NE(added.id, (PointId{}));
  EXPECT_EQ(log.Append(Record(kDeltaAdded, 0, {5, 6})).id, (PointId{5, 6}));
  EXPECT_EQ(log.Append(Record(kDeltaRemoved)).id, (PointId{}));
  EXPECT_EQ(log.Append(Record(kDeltaChanged)).id, (PointId{}));
  // Another seed gives another identity.
  DeltaLog other(78);
  EXPECT_NE(other.Append(Record(kDeltaAdded)).id, added.id);
}

TEST(PayloadStore, KeysByContentAndKeepsTheFirstBytes) {
  PayloadStore store;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const PayloadKey key = PayloadStore::KeyOf(bytes);
  EXPECT_NE(key, (PayloadKey{}));
  EXPECT_EQ(PayloadStore::KeyOf(std::vector<std::uint8_t>{1, 2, 3}), key);
  EXPECT_NE(PayloadStore::KeyOf(std::vector<std::uint8_t>{1, 2, 4}), key);
  const auto [entry, inserted] = store.Put(key, bytes);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(*entry, bytes);
  const auto [again, inserted_again] = store.Put(key, std::vector<std::uint8_t>{9, 9});
  EXPECT_FALSE(inserted_again);
  EXPECT_EQ(again, entry);
  EXPECT_EQ(*store.Find(key), bytes);
  EXPECT_EQ(store.Find(PayloadKey{0, 1}), nullptr);
}

TEST(SortDeltas, OrdersBySequenceThenByBytes) {
  DeltaRecord a = Record(kDeltaRemoved, 2, {1, 0});
  DeltaRecord b = Record(kDeltaRemoved, 1, {9, 0});
  DeltaRecord c = Record(kDeltaRemoved, 2, {0, 1});  // byte 40 is 0 against 1
  DeltaRecord d = Record(kDeltaChanged, 1, {9, 0});
  const std::vector<DeltaRecord> records = {a, b, c, d};
  const std::vector<DeltaRecord> sorted = SortDeltas(records);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].kind, kDeltaRemoved);
  EXPECT_EQ(sorted[0].sequence, 1u);
  EXPECT_EQ(sorted[1].kind, kDeltaChanged);
  EXPECT_EQ(sorted[2].id, (PointId{0, 1}));
  EXPECT_EQ(sorted[3].id, (PointId{1, 0}));
}

TEST(CellDeltas, WorldOperationsReadTheSingletonOrNothing) {
  kecs::world world;
  // Without the singleton: empty answers, savers dropped.
  EXPECT_TRUE(FindDeltas(world, kCell).empty());
  EXPECT_EQ(Payloads(world).size(), 0u);
  RegisterSaver(world, 2, 1, [](const kecs::world&, DeltaLog&, PayloadStore&) { return std::vector<CellKey>{}; });
  EXPECT_FALSE(InstallDeltas(world, nullptr, nullptr));

  world.component<CellDeltas>().add(kecs::Singleton);
  world.set(CellDeltas{});
  EXPECT_TRUE(FindDeltas(world, kCell).empty());
  int first_calls = 0;
  int second_calls = 0;
  RegisterSaver(world, 2, 1, [&](const kecs::world&, DeltaLog&, PayloadStore&) {
    ++first_calls;
    return std::vector<CellKey>{};
  });
  RegisterSaver(world, 2, 1, [&](const kecs::world&, DeltaLog& log, PayloadStore& payloads) {
    ++second_calls;
    const std::vector<std::uint8_t> state(40, 7);
    DeltaRecord changed = Record(kDeltaChanged, 0, {1, 2});
    changed.payload_key = PayloadStore::KeyOf(state);
    payloads.Put(changed.payload_key, state);
    log.Append(changed);
    return std::vector<CellKey>{kCell};
  });
  auto [log, payloads] = SaveDeltas(world, 77);
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(second_calls, 1);
  ASSERT_TRUE(InstallDeltas(world, log, payloads));
  const std::span<const DeltaRecord> found = FindDeltas(world, kCell);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].sequence, 1u);
  EXPECT_NE(Payloads(world).Find(found[0].payload_key), nullptr);
  CellKey reserved = kCell;
  reserved.reserved_b = 1;
  EXPECT_TRUE(FindDeltas(world, reserved).empty());
  EXPECT_EQ(world.get<CellDeltas>()->savers->size(), 1u);
}

}  // namespace
}  // namespace kemlin::procgen
