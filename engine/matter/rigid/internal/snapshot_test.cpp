#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "engine/matter/rigid/tests/test_ground.h"

namespace kemlin::matter::rigid {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Whole;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Key(std::uint64_t key) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
  return out;
}

// A payload of format 1 with the given entry count, entry bytes and run bytes.
Bytes Payload(std::uint16_t n, const Bytes& entries, const Bytes& runs) {
  Bytes out = {1, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  Append(out, entries);
  Append(out, runs);
  return out;
}

// One entry: loose, count, then (key, share) per part.
Bytes Entry(std::uint8_t loose, std::initializer_list<std::pair<std::uint64_t, std::uint16_t>> parts) {
  Bytes out = {loose, static_cast<std::uint8_t>(parts.size())};
  for (const auto& [key, share] : parts) {
    Append(out, Key(key));
    out.push_back(static_cast<std::uint8_t>(share));
    out.push_back(static_cast<std::uint8_t>(share >> 8));
  }
  return out;
}

const MatterTable& Matters() {
  static const MatterTable table = test::TestMatters();
  return table;
}
std::uint64_t KeyOf(std::uint16_t matter) { return Matters().matters[matter].name_hash; }

TEST(RigidSnapshot, BrickKeysPackTwentyOneBitsPerAxis) {
  const std::uint64_t key = PackCellKey(-1, 0, 2);
  EXPECT_EQ(key & 0x1FFFFF, (1u << 20) - 1);
  EXPECT_EQ((key >> 21) & 0x1FFFFF, (1u << 20) + 2);
  EXPECT_EQ((key >> 42) & 0x1FFFFF, 1u << 20);
  EXPECT_EQ(key >> 63, 0u);
  EXPECT_EQ(BrickOfKey(key), (BrickCoord{-1, 0, 2}));
  EXPECT_EQ(BrickOfKey(PackCellKey(-(1 << 20), (1 << 20) - 1, 7)), (BrickCoord{-(1 << 20), (1 << 20) - 1, 7}));
  // Ascending keys follow brick order.
  EXPECT_LT(PackCellKey(5, 0, 0), PackCellKey(-5, 0, 1));
  EXPECT_LT(PackCellKey(5, 5, 5), PackCellKey(-5, 6, -5));
}

TEST(RigidSnapshot, TheWorkedPayloadsDecodeAndEncodeBack) {
  const Bytes dug_half = {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x80, 0x02, 0x00, 0x80, 0x02};
  const std::optional<Brick> half = DecodeBrick(dug_half, {3, -4, 5}, Matters());
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->coord(), (BrickCoord{3, -4, 5}));
  ASSERT_EQ(half->palette.size(), 2u);
  EXPECT_EQ(half->palette[1], EmptyCell());
  for (int s = 0; s < 512; ++s) ASSERT_EQ(half->cells[static_cast<std::size_t>(s)], s < 256 ? 1 : 0) << s;
  EXPECT_EQ(EncodeBrick(*half, Matters()), dug_half);

  Bytes whole = {0x01, 0x02, 0x00, 0x00, 0x01};
  Append(whole, Key(NameHash("sand")));
  Append(whole, {0x00, 0x80, 0x01, 0x01, 0x00, 0xFF, 0x03});
  const std::optional<Brick> one = DecodeBrick(whole, {0, 0, 0}, Matters());
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->palette[1], Whole(test::kSand));
  EXPECT_EQ(one->cells[0], 1);
  EXPECT_EQ(one->cells[1], 0);
  EXPECT_EQ(EncodeBrick(*one, Matters()), whole);
}

TEST(RigidSnapshot, EncodingWritesOnlyUsedEntriesInOrderOfFirstUse) {
  Brick brick;
  brick.palette = {NaturalCell(), Whole(test::kRock), Whole(test::kSand), test::Cell({{test::kRock, 1}, {test::kWater, 32767}}, 1)};
  brick.cells[0] = 2;
  brick.cells[1] = 3;
  brick.cells[2] = 2;
  Bytes expected = {1, 3, 0};
  Append(expected, Entry(0, {{KeyOf(test::kSand), 32768}}));
  Append(expected, Entry(1, {{KeyOf(test::kRock), 1}, {KeyOf(test::kWater), 32767}}));
  Append(expected, {1, 1, 2, 1, 1, 1, 0, 0xFD, 0x03});  // the last run: 509 slots of entry 0
  EXPECT_EQ(EncodeBrick(brick, Matters()), expected);
}

TEST(RigidSnapshot, ABrickOfDistinctCellsSavesFiveHundredThirteenEntries) {
  RigidStore store;
  for (std::int32_t s = 0; s < 512; ++s) {
    const auto a = static_cast<std::uint16_t>(s + 1);
    SetCell(store, s & 7, s >> 6, (s >> 3) & 7,
            test::Cell({{test::kRock, a}, {test::kSand, static_cast<std::uint16_t>(32768 - a)}}));
  }
  std::vector<serialize::StateChunk> records;
  SaveBricks(store, Matters(), records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes[1] | (records[0].bytes[2] << 8), 513);
  RigidStore restored;
  ASSERT_TRUE(RestoreBricks(restored, Matters(), records));
  ASSERT_EQ(restored.bricks.size(), 1u);
  for (std::int32_t s = 0; s < 512; ++s) {
    ASSERT_EQ(CellsAt(restored, s & 7, s >> 6, (s >> 3) & 7), CellsAt(store, s & 7, s >> 6, (s >> 3) & 7));
  }
}

TEST(RigidSnapshot, NaturalBricksAndEmptyStoresSaveNothing) {
  RigidStore store;
  std::vector<serialize::StateChunk> records;
  SaveBricks(store, Matters(), records);
  EXPECT_TRUE(records.empty());
  SetCell(store, 0, 0, 0, Whole(test::kRock));
  SetCell(store, 0, 0, 0, NaturalCell());
  ASSERT_EQ(store.bricks.size(), 1u);
  SaveBricks(store, Matters(), records);
  EXPECT_TRUE(records.empty());
}

TEST(RigidSnapshot, RefusedPayloadsChangeNothing) {
  const Bytes rock = Entry(0, {{KeyOf(test::kRock), 32768}});
  const Bytes half_runs = {1, 0x80, 0x02, 0, 0x80, 0x02};
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case cases[] = {
      {"format 2", {2, 1, 0, 0, 0x80, 0x04}},
      {"n 0", {1, 0, 0, 0, 0x80, 0x04}},
      {"n 514", {1, 0x02, 0x02, 0, 0x80, 0x04}},
      {"two bytes", {1, 1}},
      {"loose 2", Payload(2, Entry(2, {{KeyOf(test::kRock), 32768}}), half_runs)},
      {"count 5", Payload(2, {0, 5}, half_runs)},
      {"entry cut short", Payload(2, {0, 1, 1, 2, 3}, {})},
      {"unknown key", Payload(2, Entry(0, {{12345, 32768}}), half_runs)},
      {"shares 16384 + 16383",
       Payload(2, Entry(0, {{KeyOf(test::kRock), 16384}, {KeyOf(test::kSand), 16383}}), half_runs)},
      {"share 0", Payload(2, Entry(0, {{KeyOf(test::kRock), 32768}, {KeyOf(test::kSand), 0}}), half_runs)},
      {"repeated matter",
       Payload(2, Entry(0, {{KeyOf(test::kRock), 16384}, {KeyOf(test::kRock), 16384}}), half_runs)},
      {"repeated entry", [&] {
         Bytes entries = rock;
         Append(entries, rock);
         return Payload(3, entries, {1, 0x80, 0x02, 2, 0x80, 0x02});
       }()},
      {"run length 0", Payload(2, rock, {1, 0, 1, 0x80, 0x02, 0, 0x80, 0x02})},
      {"entry n", Payload(2, rock, {2, 0x80, 0x02, 0, 0x80, 0x02})},
      {"runs past slot 511", Payload(2, rock, {1, 0x80, 0x02, 0, 0x81, 0x02})},
      {"one byte after the last run", Payload(2, rock, {1, 0x80, 0x02, 0, 0x80, 0x02, 0})},
      {"ends before slot 511", Payload(2, rock, {1, 0x80, 0x02, 0, 0xFF, 0x01})},
      {"varint 80 00", Payload(2, rock, {1, 0x80, 0x02, 0x80, 0x00, 0x80, 0x02})},
      {"four-byte varint", Payload(2, rock, {1, 0x80, 0x02, 0, 0x80, 0x82, 0x80, 0x00})},
      {"varint cut short", Payload(2, rock, {1, 0x80, 0x02, 0, 0x80})},
  };
  // The same payloads with good data in their place restore.
  ASSERT_TRUE(DecodeBrick(Payload(2, rock, half_runs), {0, 0, 0}, Matters()));

  RigidStore store;
  SetCell(store, 0, 0, 0, Whole(test::kRock));
  store.pending.push_back(CollapseBox{1, 2, 3, 4, 5, 6});
  store.revision = 7;
  MarkChanged(store, {{0, 0, 0}});
  const RigidStore before = store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBrick(c.payload, {0, 0, 0}, Matters()).has_value());
    const std::vector<serialize::StateChunk> records = {{PackCellKey(-1, 0, 0), Payload(2, rock, half_runs)},
                                                        {PackCellKey(0, 0, 0), c.payload}};
    EXPECT_FALSE(RestoreBricks(store, Matters(), records));
    ASSERT_EQ(store.bricks.size(), before.bricks.size());
    EXPECT_EQ(store.bricks[0].palette, before.bricks[0].palette);
    EXPECT_EQ(store.changed, before.changed);
    EXPECT_EQ(store.pending, before.pending);
    EXPECT_EQ(store.revision, 7u);
  }
  // An empty matter table knows no key.
  EXPECT_FALSE(DecodeBrick(Payload(2, rock, half_runs), {0, 0, 0}, MatterTable{}).has_value());
  // Two records that name one brick would leave two bricks in one place.
  const std::vector<serialize::StateChunk> twice = {{PackCellKey(2, 0, 0), Payload(2, rock, half_runs)},
                                                    {PackCellKey(2, 0, 0) | (1ull << 63), Payload(2, rock, half_runs)}};
  EXPECT_FALSE(RestoreBricks(store, Matters(), twice));
  EXPECT_EQ(store.revision, 7u);
}

TEST(RigidSnapshot, RestoreSortsBricksAndListsOldAndNewAsChanged) {
  RigidStore store;
  SetCell(store, 0, 80, 0, Whole(test::kRock));
  store.pending.push_back(CollapseBox{});
  store.revision = 3;
  const Bytes rock_half = Payload(2, Entry(0, {{KeyOf(test::kRock), 32768}}), {1, 0x80, 0x02, 0, 0x80, 0x02});
  const std::vector<serialize::StateChunk> records = {{PackCellKey(0, 0, 0), rock_half},
                                                      {PackCellKey(-1, 0, 0), rock_half}};
  ASSERT_TRUE(RestoreBricks(store, Matters(), records));
  ASSERT_EQ(store.bricks.size(), 2u);
  EXPECT_EQ(store.bricks[0].coord(), (BrickCoord{-1, 0, 0}));
  EXPECT_EQ(store.bricks[1].coord(), (BrickCoord{0, 0, 0}));
  const std::vector<BrickCoord> changed = {{-1, 0, 0}, {0, 0, 0}, {0, 10, 0}};
  EXPECT_EQ(store.changed, changed);
  EXPECT_TRUE(store.pending.empty());
  EXPECT_EQ(store.revision, 4u);
  EXPECT_EQ(CellsAt(store, -8, 0, 0), Whole(test::kRock));
  EXPECT_EQ(CellsAt(store, 0, 4, 0), NaturalCell());

  // No records: the ground is natural again, and the bricks that were there are changed.
  store.changed.clear();
  ASSERT_TRUE(RestoreBricks(store, Matters(), {}));
  EXPECT_TRUE(store.bricks.empty());
  EXPECT_EQ(store.changed, (std::vector<BrickCoord>{{-1, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(store.revision, 5u);
}

TEST(RigidSnapshot, MattersAreFoundByKeyInAReorderedTable) {
  RigidStore store;
  SetCell(store, 0, 0, 0, test::Cell({{test::kRock, 8192}, {test::kWater, 24576}}));
  std::vector<serialize::StateChunk> records;
  SaveBricks(store, Matters(), records);
  MatterTable reordered = Matters();
  std::swap(reordered.matters[test::kRock], reordered.matters[test::kOre]);
  RigidStore restored;
  ASSERT_TRUE(RestoreBricks(restored, reordered, records));
  EXPECT_EQ(CellsAt(restored, 0, 0, 0), test::Cell({{test::kOre, 8192}, {test::kWater, 24576}}));
  MatterTable fewer = Matters();
  fewer.matters.erase(fewer.matters.begin() + test::kWater);
  EXPECT_FALSE(RestoreBricks(restored, fewer, records));
}

TEST(RigidSnapshot, BricksBeyondTheKeyRangeAreNotSaved) {
  RigidStore store;
  SetCell(store, (1 << 23), 0, 0, Whole(test::kRock));
  SetCell(store, 0, 0, 0, Whole(test::kRock));
  std::vector<serialize::StateChunk> records;
  SaveBricks(store, Matters(), records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, PackCellKey(0, 0, 0));
}

}  // namespace
}  // namespace kemlin::matter::rigid
