#include <gtest/gtest.h>

#include "libs/kecs/api/kecs.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/log/api/log.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/tiles/api/field_state.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::tiles {
namespace {

constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();

// The field a world owns, as an owning module would keep it.
struct FieldHolder {
  std::shared_ptr<TileField> field;
};

TileField* HeldField(const kecs::world& world) {
  const FieldHolder* holder = world.get<FieldHolder>();
  return holder == nullptr ? nullptr : holder->field.get();
}

std::shared_ptr<TileField> MakeWorldField(kecs::world& world) {
  world.component<FieldHolder>().add(kecs::Singleton);
  auto field = std::make_shared<TileField>(std::vector<TileChannel>{{kEmpty, 0}, {0, 0}}, 3);
  world.set(FieldHolder{field});
  AddFieldState(world, "kemlin::test::Tiles", true, HeldField);
  return field;
}

std::int32_t& Cell(TileField& field, std::int32_t slot, TileCoord tile, int channel, int cell) {
  return field.LiveValues(slot, *field.LiveIndex(slot, tile), channel)[static_cast<std::size_t>(cell)];
}

std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Everything(const TileField& field) {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> all;
  for (std::int32_t slot = 0; slot < field.slot_count(); ++slot) {
    field.ForEachTile(slot, [&](std::uint64_t tile, std::span<const std::uint8_t> bytes) {
      all.push_back({tile ^ (static_cast<std::uint64_t>(slot) << 62), {bytes.begin(), bytes.end()}});
    });
  }
  return all;
}

std::vector<serialize::StateChunk> SavedChunks(const kecs::world& world) {
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name == "kemlin::test::Tiles") return serialize::CollectStateChunks(world, listed.store);
  }
  return {};
}

bool RestoreChunks(kecs::world& world, std::vector<serialize::StateChunk> chunks) {
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name == "kemlin::test::Tiles") return listed.store.restore(world, chunks);
  }
  return false;
}

TEST(FieldState, KeysPackSlotAndTwentyEightBitCoordinates) {
  struct Case {
    std::int32_t slot;
    TileCoord tile;
    std::uint64_t key;
  };
  const Case cases[] = {
      {2, {-1, 3}, (2ull << 56) | (0x0FFFFFFFull << 28) | 3},
      {0, {-1, 5}, (0x0FFFFFFFull << 28) | 5},
      {255, {kSavedCoordMin, kSavedCoordMax}, (255ull << 56) | (0x08000000ull << 28) | 0x07FFFFFF},
      {1, {0, -(1 << 27)}, (1ull << 56) | 0x08000000},
  };
  for (const Case& c : cases) {
    const std::optional<std::uint64_t> key = TileRecordKey(c.slot, c.tile);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.key);
    const SavedTile back = TileOfRecordKey(*key);
    EXPECT_EQ(back.slot, c.slot);
    EXPECT_EQ(back.tile, c.tile);
  }
  EXPECT_FALSE(TileRecordKey(256, {0, 0}));
  EXPECT_FALSE(TileRecordKey(0, {kSavedCoordMax + 1, 0}));
  EXPECT_FALSE(TileRecordKey(0, {0, kSavedCoordMin - 1}));
  EXPECT_FALSE(TileRecordKey(-1, {0, 0}));
}

TEST(FieldState, SavedWorldComesBackWithEveryLiveAndStoredTile) {
  kecs::world world;
  const std::shared_ptr<TileField> field = MakeWorldField(world);
  const std::vector<TileCoord> tiles = {{-1, 3}, {0, 0}, {70000, -9}, {kSavedCoordMin, kSavedCoordMax}};
  for (std::int32_t slot = 0; slot < 3; ++slot) field->AddTiles(slot, tiles);
  Cell(*field, 0, {0, 0}, 1, 17) = 4;
  Cell(*field, 2, {-1, 3}, 0, 0) = -100;
  Cell(*field, 1, {70000, -9}, 1, 1023) = 1 << 30;
  for (std::size_t i = 0; i < kTileCells; ++i) Cell(*field, 1, {0, 0}, 0, static_cast<int>(i)) = static_cast<int>(i);
  const std::vector<TileCoord> leaving = {{70000, -9}, {0, 0}};
  field->RemoveTiles(1, leaving);  // stored, both with values
  field->RemoveTiles(2, leaving);  // all defaults: gone
  const auto before = Everything(*field);
  ASSERT_EQ(before.size(), 4u + 4u + 2u);

  // Through a snapshot file, into a new world with a different field.
  const testkit::TempFolder folder;
  const std::string path = folder.File("world.kmsnap");
  ASSERT_EQ(serialize::WriteSnapshotFile(path, serialize::SaveSnapshot(world, serialize::kSelectAll)), "");
  const std::string file = testkit::ReadFileBytes(path);
  serialize::Snapshot parsed;
  ASSERT_TRUE(serialize::ParseSnapshot(std::span(reinterpret_cast<const std::byte*>(file.data()), file.size()), parsed));
  kecs::world later;
  const std::shared_ptr<TileField> restored = MakeWorldField(later);
  const std::vector<TileCoord> stale = {{5, 5}};
  restored->AddTiles(0, stale);
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(later, parsed, serialize::kSelectAll);
  EXPECT_EQ(counts.blocks, 1u);
  EXPECT_EQ(counts.skipped, 0u);
  EXPECT_EQ(Everything(*restored), before);
  EXPECT_FALSE(restored->FindTile(0, {5, 5})) << "what the field held before is gone";
  EXPECT_EQ(restored->slot(1).tiles, (std::vector<TileCoord>{{-1, 3}, {kSavedCoordMin, kSavedCoordMax}}));
  EXPECT_EQ(restored->ReadCell(1, {0, 0}, 5, 2, 0), 2 * 32 + 5);
  EXPECT_EQ(restored->ReadCell(2, {-1, 3}, 0, 0, 0), -100);
}

TEST(FieldState, RecordsAreTheBlobsKeyedBySlotAndTile) {
  kecs::world world;
  const std::shared_ptr<TileField> field = MakeWorldField(world);
  EXPECT_TRUE(SavedChunks(world).empty()) << "an empty field saves no record";
  const std::vector<TileCoord> tile = {{-1, 3}};
  field->AddTiles(2, tile);
  const std::vector<serialize::StateChunk> chunks = SavedChunks(world);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].key, (2ull << 56) | (0x0FFFFFFFull << 28) | 3);
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}));

  EXPECT_TRUE(RestoreChunks(world, {}));
  EXPECT_FALSE(field->FindTile(2, {-1, 3})) << "no records: an empty field, restored";
  ASSERT_TRUE(RestoreChunks(world, chunks));
  EXPECT_TRUE(field->FindTile(2, {-1, 3}));
}

TEST(FieldState, RefusedRecordsLeaveTheFieldEmpty) {
  kecs::world world;
  const std::shared_ptr<TileField> field = MakeWorldField(world);
  const std::vector<TileCoord> tiles = {{0, 0}, {1, 0}};
  field->AddTiles(0, tiles);
  const std::vector<serialize::StateChunk> good = SavedChunks(world);
  ASSERT_EQ(good.size(), 2u);
  struct Case {
    const char* name;
    serialize::StateChunk bad;
  };
  std::vector<Case> cases = {
      {"slot 3 of 3", {3ull << 56, good[0].bytes}},
      {"slot 255", {255ull << 56, good[0].bytes}},
      {"empty blob", {5, {}}},
      {"version 2", {5, {2}}},
      {"a channel missing", {5, {1, 0, 0, 0, 0, 0x80}}},
      {"mode byte 9", {5, {1, 9, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<serialize::StateChunk> chunks = good;
    chunks.push_back(c.bad);
    field->AddTiles(1, tiles);
    EXPECT_FALSE(RestoreChunks(world, chunks)) << c.name;
    for (std::int32_t slot = 0; slot < 3; ++slot) {
      EXPECT_TRUE(field->slot(slot).tiles.empty()) << c.name;
      EXPECT_TRUE(field->slot(slot).stored.empty()) << c.name;
    }
  }
}

TEST(FieldState, MissingFieldSavesNothingAndRefusesRestore) {
  kecs::world world;
  AddFieldState(world, "kemlin::test::Tiles", true, [](const kecs::world&) -> TileField* { return nullptr; });
  EXPECT_TRUE(SavedChunks(world).empty());
  EXPECT_FALSE(RestoreChunks(world, {}));
  const auto listed = serialize::ListStateStores(world, serialize::kSelectReplicated);
  EXPECT_TRUE(listed.empty()) << "tile fields are not replicated";
}

TEST(FieldState, TilesBeyondTheSavedRangeAreSkippedWithAnErrorLine) {
  kecs::world world;
  world.component<FieldHolder>().add(kecs::Singleton);
  auto field = std::make_shared<TileField>(std::vector<TileChannel>{{0, 0}}, 257);
  world.set(FieldHolder{field});
  AddFieldState(world, "kemlin::test::Tiles", true, HeldField);
  const std::vector<TileCoord> tiles = {{0, 0}, {kSavedCoordMax + 1, 0}, {0, kSavedCoordMin - 1}};
  field->AddTiles(0, tiles);
  const std::vector<TileCoord> one = {{0, 0}};
  field->AddTiles(256, one);

  ::testing::internal::CaptureStderr();
  const std::vector<serialize::StateChunk> chunks = SavedChunks(world);
  log::FlushLog();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].key, 0u);
  EXPECT_NE(log.find("tiles: kemlin::test::Tiles: tile (134217728, 0) of slot 0 is beyond the saved range; not saved"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tile (0, -134217729) of slot 0"), std::string::npos) << log;
  EXPECT_NE(log.find("tile (0, 0) of slot 256"), std::string::npos) << log;

  ASSERT_TRUE(RestoreChunks(world, chunks));
  EXPECT_TRUE(field->FindTile(0, {0, 0}));
  EXPECT_FALSE(field->FindTile(0, {kSavedCoordMin, 0})) << "no other tile was overwritten or made";
}

}  // namespace
}  // namespace kemlin::tiles
