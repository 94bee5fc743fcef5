#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/tiles/api/tile_field.h"

namespace kemlin::tiles {
namespace {

constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();

// A liquid-like field: two slots, four channels, the first defaulting to the most
// negative int32.
TileField LiquidField() { return TileField({{kEmpty, 1}, {0, 2}, {0, 3}, {0, 4}}, 2); }

std::int32_t& Cell(TileField& field, std::int32_t slot, TileCoord tile, int channel, int x, int y) {
  return field.LiveValues(slot, *field.LiveIndex(slot, tile), channel)[static_cast<std::size_t>(y * kTileSide + x)];
}

struct Visit {
  TileCoord tile;
  std::uint8_t version;
  std::vector<std::uint8_t> bytes;
};

std::vector<Visit> Visits(const TileField& field, std::int32_t slot) {
  std::vector<Visit> visits;
  field.ForEachTile(slot, [&](std::uint64_t tile, std::span<const std::uint8_t> bytes) {
    visits.push_back({UnpackTile(tile), bytes[0], {bytes.begin(), bytes.end()}});
  });
  return visits;
}

TEST(TileField, PackingAndOrder) {
  EXPECT_EQ(PackTile({-1, 2}), 0x00000002FFFFFFFFull);
  EXPECT_EQ(UnpackTile(0x00000002FFFFFFFFull), (TileCoord{-1, 2}));
  EXPECT_LT((TileCoord{5, -1}), (TileCoord{-5, 0})) << "y first";
  EXPECT_LT((TileCoord{-5, 0}), (TileCoord{4, 0}));
}

TEST(TileField, AddingKeepsOneCopyAndItsValues) {
  TileField field = LiquidField();
  const std::vector<TileCoord> twice = {{3, 4}, {3, 4}, {-2, 4}};
  field.AddTiles(0, twice);
  ASSERT_EQ(field.slot(0).tiles, (std::vector<TileCoord>{{-2, 4}, {3, 4}}));
  ASSERT_EQ(field.slot(0).data.size(), 2u * 4 * kTileCells);
  EXPECT_EQ(field.ReadCell(0, {3, 4}, 0, 0, 0), kEmpty);
  EXPECT_EQ(field.ReadCell(0, {3, 4}, 31, 31, 1), 0);
  Cell(field, 0, {3, 4}, 1, 5, 6) = 42;
  const std::vector<TileCoord> again = {{3, 4}, {0, 0}};
  field.AddTiles(0, again);
  EXPECT_EQ(field.slot(0).tiles.size(), 3u);
  EXPECT_EQ(field.ReadCell(0, {3, 4}, 5, 6, 1), 42);
  EXPECT_TRUE(field.slot(1).tiles.empty()) << "slots are independent";
}

TEST(TileField, RemovingStoresOnlyTilesWithValues) {
  TileField field = LiquidField();
  const std::vector<TileCoord> tiles = {{0, 0}, {1, 0}};
  field.AddTiles(1, tiles);
  Cell(field, 1, {1, 0}, 2, 7, 9) = -13;
  field.RemoveTiles(1, tiles);
  EXPECT_TRUE(field.slot(1).tiles.empty());
  EXPECT_TRUE(field.slot(1).data.empty());
  EXPECT_FALSE(field.FindTile(1, {0, 0})) << "all defaults leave nothing";
  EXPECT_TRUE(field.FindTile(1, {1, 0}));
  EXPECT_EQ(field.slot(1).stored.size(), 1u);
  EXPECT_EQ(field.StoredBlockMode(1, {1, 0}, 0).mode, 0);
  EXPECT_EQ(field.StoredBlockMode(1, {1, 0}, 2).mode, 3);
  EXPECT_TRUE(field.StoredBlockMode(1, {1, 0}, 2).found);
  EXPECT_FALSE(field.StoredBlockMode(1, {0, 0}, 2).found);
  EXPECT_EQ(field.ReadCell(1, {1, 0}, 7, 9, 2), -13) << "read from the stored bytes";
  EXPECT_EQ(field.ReadCell(1, {1, 0}, 7, 9, 0), kEmpty);
  EXPECT_EQ(field.ReadCell(1, {0, 0}, 7, 9, 0), kEmpty);
  EXPECT_EQ(field.SumChannel(1, 2), -13) << "stored tiles count";

  field.AddTiles(1, tiles);
  EXPECT_TRUE(field.slot(1).stored.empty()) << "adding takes the stored entry";
  EXPECT_EQ(field.ReadCell(1, {1, 0}, 7, 9, 2), -13);
  EXPECT_EQ(field.ReadCell(1, {0, 0}, 7, 9, 2), 0);
  std::vector<std::int32_t> block(kTileCells);
  field.ReadBlock(1, {0, 0}, 0, block);
  EXPECT_EQ(block, std::vector<std::int32_t>(kTileCells, kEmpty));
  field.ReadBlock(1, {9, 9}, 0, block);
  EXPECT_EQ(block, std::vector<std::int32_t>(kTileCells, kEmpty)) << "absent tiles read as defaults";

  const std::vector<TileCoord> not_live = {{50, 50}};
  field.RemoveTiles(1, not_live);
  EXPECT_EQ(field.slot(1).tiles.size(), 2u);
}

TEST(TileField, SumWidensToSixtyFourBits) {
  TileField field({{0, 0}}, 1);
  const std::vector<TileCoord> tiles = {{0, 0}, {1, 0}};
  field.AddTiles(0, tiles);
  for (std::int32_t& v : field.Data(0)) v = std::numeric_limits<std::int32_t>::max();
  const std::vector<TileCoord> one = {{1, 0}};
  field.RemoveTiles(0, one);
  EXPECT_EQ(field.SumChannel(0, 0), 2048 * static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()));
}

TEST(TileField, ForEachVisitsLiveAndStoredInTileOrder) {
  TileField field = LiquidField();
  const std::vector<TileCoord> tiles = {{-1, 0}, {0, 0}, {5, 0}};
  field.AddTiles(0, tiles);
  Cell(field, 0, {0, 0}, 3, 0, 0) = 1;
  const std::vector<TileCoord> middle = {{0, 0}};
  field.RemoveTiles(0, middle);
  const std::vector<Visit> visits = Visits(field, 0);
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].tile, (TileCoord{-1, 0}));
  EXPECT_EQ(visits[1].tile, (TileCoord{0, 0}));
  EXPECT_EQ(visits[2].tile, (TileCoord{5, 0}));
  EXPECT_EQ(visits[0].version, 1);
  EXPECT_EQ(visits[1].version, 0);
  EXPECT_EQ(visits[2].version, 1);
  EXPECT_EQ(visits[0].bytes.size(), 1u + 4 * 5) << "four constant channels";
}

TEST(TileField, RestoreSlotSetsLiveStoredOrAbsent) {
  TileField source = LiquidField();
  const std::vector<TileCoord> tiles = {{2, 2}, {3, 2}};
  source.AddTiles(0, tiles);
  Cell(source, 0, {2, 2}, 1, 1, 1) = 77;
  Cell(source, 0, {3, 2}, 0, 4, 4) = 5;
  const std::vector<TileCoord> stored = {{3, 2}};
  source.RemoveTiles(0, stored);
  const std::vector<Visit> visits = Visits(source, 0);
  ASSERT_EQ(visits.size(), 2u);

  TileField target = LiquidField();
  const std::vector<TileCoord> other = {{2, 2}, {9, 9}};
  target.AddTiles(0, other);
  for (const Visit& v : visits) ASSERT_TRUE(target.RestoreSlot(0, v.tile, v.bytes));
  EXPECT_EQ(target.slot(0).tiles, (std::vector<TileCoord>{{2, 2}, {9, 9}}));
  EXPECT_EQ(target.ReadCell(0, {2, 2}, 1, 1, 1), 77);
  EXPECT_EQ(target.slot(0).stored.count({3, 2}), 1u);
  EXPECT_EQ(target.ReadCell(0, {3, 2}, 4, 4, 0), 5);

  // A stored blob over a live tile takes it out of the live set.
  ASSERT_TRUE(target.RestoreSlot(0, {9, 9}, visits[1].bytes));
  EXPECT_EQ(target.slot(0).tiles, (std::vector<TileCoord>{{2, 2}}));
  EXPECT_TRUE(target.FindTile(0, {9, 9}));

  // A version-0 blob of defaults leaves the tile absent, and succeeds.
  TileField defaults = LiquidField();
  defaults.AddTiles(0, stored);
  const std::vector<Visit> plain = Visits(defaults, 0);
  std::vector<std::uint8_t> zero_version = plain[0].bytes;
  zero_version[0] = 0;
  ASSERT_TRUE(target.RestoreSlot(0, {2, 2}, zero_version));
  EXPECT_FALSE(target.FindTile(0, {2, 2}));
}

TEST(TileField, RestoreSlotRefusesMalformedBlobsAndChangesNothing) {
  TileField field = LiquidField();
  const std::vector<TileCoord> live = {{0, 0}};
  field.AddTiles(0, live);
  Cell(field, 0, {0, 0}, 2, 3, 3) = 8;
  const std::vector<std::uint8_t> good = Visits(field, 0)[0].bytes;  // 1 + 5 + 5 + 11 + 5 bytes

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {{"empty", {}}, {"version 2", good}, {"a byte left over", good},
                             {"cut inside the last block", good}, {"one channel short", good},
                             {"mode 3 places not increasing", good}, {"mode 3 value equals background", good},
                             {"mode byte 7", good}};
  cases[1].bytes[0] = 2;
  cases[2].bytes.push_back(0);
  cases[3].bytes.pop_back();
  cases[4].bytes.resize(good.size() - 5);
  // Channel 2's mode 3 block starts at 11: background (4), n (2), place (2), value (4).
  ASSERT_EQ(good[11], 3);
  {
    // Two places: 99 then 99.
    std::vector<std::uint8_t> b(good.begin(), good.begin() + 11);
    const std::vector<std::uint8_t> block = {3, 0, 0, 0, 0, 2, 0, 99, 0, 99, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    b.insert(b.end(), block.begin(), block.end());
    b.insert(b.end(), good.end() - 5, good.end());
    cases[5].bytes = b;
  }
  cases[6].bytes[11 + 1 + 4 + 2 + 2] = 0;  // the listed 8 becomes 0, the background
  cases[7].bytes[6] = 7;
  for (const Case& c : cases) {
    TileField copy = field;
    EXPECT_FALSE(copy.RestoreSlot(0, {0, 0}, c.bytes)) << c.name;
    EXPECT_FALSE(copy.RestoreSlot(0, {4, 4}, c.bytes)) << c.name;
    EXPECT_EQ(copy.slot(0).tiles, field.slot(0).tiles) << c.name;
    EXPECT_EQ(copy.slot(0).data, field.slot(0).data) << c.name;
    EXPECT_TRUE(copy.slot(0).stored.empty()) << c.name;
  }
  EXPECT_TRUE(field.RestoreSlot(0, {4, 4}, good));
}

TEST(TileField, BatchRestoreMatchesOneByOne) {
  TileField source({{0, 0}, {-1, 0}}, 1);
  std::vector<TileCoord> tiles;
  for (int i = -6; i < 6; ++i) tiles.push_back({i * 7 % 5, i});
  source.AddTiles(0, tiles);
  for (std::size_t i = 0; i < source.Data(0).size(); i += 37) source.Data(0)[i] = static_cast<std::int32_t>(i);
  const std::vector<TileCoord> leaving = {tiles[1], tiles[4], tiles[7]};
  source.RemoveTiles(0, leaving);
  std::vector<Visit> visits = Visits(source, 0);
  std::reverse(visits.begin(), visits.end());
  visits.push_back(visits.front());  // the same tile twice: the later one holds

  TileField one = TileField({{0, 0}, {-1, 0}}, 1);
  TileField batch = one;
  const std::vector<TileCoord> existing = {{100, 0}, tiles[2]};
  one.AddTiles(0, existing);
  batch.AddTiles(0, existing);
  std::vector<TileField::Restore> entries;
  for (const Visit& v : visits) {
    ASSERT_TRUE(one.RestoreSlot(0, v.tile, v.bytes));
    entries.push_back({v.tile, v.bytes});
  }
  ASSERT_TRUE(batch.RestoreTiles(0, entries));
  EXPECT_EQ(batch.slot(0).tiles, one.slot(0).tiles);
  EXPECT_EQ(batch.slot(0).data, one.slot(0).data);
  EXPECT_EQ(batch.slot(0).stored, one.slot(0).stored);
  EXPECT_EQ(one.slot(0).tiles.size(), 10u);  // 9 restored live and (100, 0)
}

TEST(TileField, FieldWithoutChannelsKeepsTileSets) {
  TileField field({}, 1);
  const std::vector<TileCoord> tiles = {{1, 1}};
  field.AddTiles(0, tiles);
  EXPECT_TRUE(field.FindTile(0, {1, 1}));
  const std::vector<Visit> visits = Visits(field, 0);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].bytes, (std::vector<std::uint8_t>{1}));
  field.RemoveTiles(0, tiles);
  EXPECT_FALSE(field.FindTile(0, {1, 1}));
}

TEST(TileField, SlotIndicesAreChecked) {
  TileField field = LiquidField();
  const std::vector<TileCoord> tiles = {{0, 0}};
  EXPECT_THROW(field.AddTiles(2, tiles), std::out_of_range);
  EXPECT_THROW(field.AddTiles(-1, tiles), std::out_of_range);
  EXPECT_THROW((void)field.FindTile(7, {0, 0}), std::out_of_range);
  EXPECT_THROW(field.ForEachTile(-3, [](std::uint64_t, std::span<const std::uint8_t>) {}), std::out_of_range);
  EXPECT_THROW(TileField({}, -1), std::length_error);
  field.AddTiles(0, tiles);
  field.Clear();
  EXPECT_FALSE(field.FindTile(0, {0, 0}));
  EXPECT_EQ(field.slot_count(), 2);
  EXPECT_EQ(field.channels().size(), 4u);
}

}  // namespace
}  // namespace kemlin::tiles
