#include "game/terrain/api/clipmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace kemlin::terrain {
namespace {

std::unique_ptr<worldgen::TerrainChunkData> MakeChunk(std::int32_t cx, std::int32_t cz, std::int32_t base = 100) {
  auto chunk = std::make_unique<worldgen::TerrainChunkData>();
  chunk->key = worldgen::ChunkKey(cx, cz);
  for (std::int32_t i = 0; i < worldgen::kChunkSampleCount; ++i) {
    chunk->heights[i] = base + i;
    chunk->bands[i] = static_cast<std::uint8_t>(i % 6);
  }
  return chunk;
}

Clipmap MakeClipmap() {
  const std::int32_t bands[] = {-200, 300, 4000, 9000, 15000, 2147483647};
  return Clipmap(bands, -20.0f, 35.875f);
}

std::size_t TilesOfLevel(const ClipmapFrame& f, std::uint32_t level) {
  return static_cast<std::size_t>(std::count_if(f.update_tiles, f.update_tiles + f.update_tile_count,
                                                [level](const UpdateTile& t) { return t.level == level; }));
}

std::int32_t Distance(const ClipmapFrame& f, const UpdateTile& t) {
  const auto& o = f.constants.levels[t.level];
  return std::max(std::abs(t.x - o.x - 120), std::abs(t.z - o.y - 120));
}

TEST(Clipmap, ConstructionFillsTheConstantsAndAnEmptyPageTable) {
  const std::int32_t many[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  Clipmap clipmap(many, -20.0f, 35.875f);
  const ClipmapConstants& c = clipmap.Constants();
  EXPECT_EQ(c.biome_count, 16u);
  EXPECT_EQ(c.biome_max_height_cm[3].w, 16);
  EXPECT_EQ(c.biome_max_height_cm[0].x, 1);
  EXPECT_EQ(c.level_count, 5u);
  EXPECT_EQ(c.min_height_m, -20.0f);
  EXPECT_EQ(c.max_height_m, 35.875f);
  const Clipmap few = MakeClipmap();
  EXPECT_EQ(few.Constants().biome_count, 6u);
  EXPECT_EQ(few.Constants().biome_max_height_cm[1].z, 2147483647);  // unused bands
  EXPECT_EQ(few.Constants().biome_max_height_cm[1].x, 15000);
  for (const PageEntry& e : few.PageTable()) ASSERT_EQ(e, (PageEntry{0, 0, -1, 0}));
  EXPECT_EQ(few.PagesInUse(), 0u);
}

// The first update queues every tile of every level: 32 or 33 a side depending on the
// origin's alignment, finest level first, nearest the window centre first.
TEST(Clipmap, FirstUpdateQueuesEveryTileNearestFirst) {
  struct Case {
    double x, z;
    std::size_t level0;  // tiles of level 0
  };
  const Case cases[] = {{0.0, 0.0, 32 * 32}, {3.0, 0.0, 33 * 32}, {3.0, 3.0, 33 * 33}, {-3.0, 4.5, 33 * 33}, {-8.0, 4.5, 32 * 33}};
  for (const Case& c : cases) {
    Clipmap clipmap = MakeClipmap();
    const ClipmapFrame f = clipmap.Update(c.x, 0.0, c.z);
    EXPECT_EQ(TilesOfLevel(f, 0), c.level0) << c.x << "," << c.z;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < 5; ++i) {
      const std::size_t n = TilesOfLevel(f, i);
      EXPECT_TRUE(n == 32 * 32 || n == 32 * 33 || n == 33 * 33) << n;
      total += n;
    }
    EXPECT_EQ(total, f.update_tile_count);
    EXPECT_EQ(f.constants.update_tile_count, f.update_tile_count);
    for (std::size_t k = 1; k < f.update_tile_count; ++k) {
      const UpdateTile& a = f.update_tiles[k - 1];
      const UpdateTile& b = f.update_tiles[k];
      ASSERT_LE(a.level, b.level);
      if (a.level == b.level) {
        ASSERT_LE(Distance(f, a), Distance(f, b));
        if (Distance(f, a) == Distance(f, b)) {
          ASSERT_LT(TileKey(a.level, a.x, a.z), TileKey(b.level, b.x, b.z));
        }
      }
    }
    EXPECT_EQ(f.draw_groups, (5u * 961 + 31) / 32);
    EXPECT_EQ(f.page_table_changed, 1);  // the first frame sends the whole table
    EXPECT_EQ(f.page_table_count, 4096u);
  }
}

TEST(Clipmap, OriginsRoundDownToEvenTexelsAlsoBelowZero) {
  Clipmap clipmap = MakeClipmap();
  const ClipmapFrame f = clipmap.Update(-3.0, 0.0, 0.5);
  EXPECT_EQ(f.constants.levels[0].x, -128);  // c = -3
  EXPECT_EQ(f.constants.levels[0].y, -124);  // c = 0
  EXPECT_EQ(f.constants.levels[1].x, -126);  // c = -2
  EXPECT_EQ(TileKey(2, -8, -16), (std::uint64_t{2} << 56) | (std::uint64_t{0x0FFFFFFF} << 28) | 0x0FFFFFFEu);
}

TEST(Clipmap, SmallMovesRefreshOnlyTheLevelsThatMoved) {
  Clipmap clipmap = MakeClipmap();
  clipmap.Update(0.0, 0.0, 0.0);
  ClipmapFrame f = clipmap.Update(0.0, 0.0, 0.0);
  EXPECT_EQ(f.update_tile_count, 0u);
  EXPECT_EQ(f.page_table_changed, 0);
  f = clipmap.Update(1.5, 0.0, 0.0);  // less than the even-texel step of level 0
  EXPECT_EQ(f.update_tile_count, 0u);
  f = clipmap.Update(2.0, 0.0, 0.0);  // level 0 moves two texels: one column enters
  EXPECT_EQ(TilesOfLevel(f, 0), 32u);
  EXPECT_EQ(f.update_tile_count, 32u);
  for (std::size_t k = 0; k < f.update_tile_count; ++k) EXPECT_EQ(f.update_tiles[k].x, 128);
  clipmap.SetLevelCount(3);  // settings refresh every tile of the levels in use
  f = clipmap.Update(2.0, 0.0, 0.0);
  EXPECT_EQ(TilesOfLevel(f, 2), 32u * 32u);
  EXPECT_EQ(TilesOfLevel(f, 3), 0u);
  EXPECT_EQ(f.draw_groups, (3u * 961 + 31) / 32);
}

TEST(Clipmap, WorldgenConstantsInvalidateOnlyWhenTheyChange) {
  Clipmap clipmap = MakeClipmap();
  clipmap.Update(0, 0, 0);
  const worldgen::TerrainParams params{77, 1800, 900, -1900};
  clipmap.SetWorldgen(params);
  EXPECT_FALSE(clipmap.Valid());
  EXPECT_EQ(clipmap.Constants().gpu_worldgen, 1u);
  EXPECT_EQ(clipmap.Constants().noise_seed, 77);
  EXPECT_EQ(clipmap.Constants().height_amplitude_cm, 900);
  clipmap.Update(0, 0, 0);
  clipmap.SetWorldgen(params);
  EXPECT_TRUE(clipmap.Valid());
  clipmap.SetWorldgen({77, 1800, 901, -1900});
  EXPECT_FALSE(clipmap.Valid());
}

TEST(Clipmap, ChunksTakePagesAndRefreshTheirTiles) {
  Clipmap clipmap = MakeClipmap();
  clipmap.SetLevelCount(1);
  clipmap.Update(0, 0, 0);
  const auto a = MakeChunk(0, 0);
  ASSERT_TRUE(clipmap.AddChunk(*a, {}));
  EXPECT_EQ(clipmap.PageTable()[PageTableIndex(0, 0)], (PageEntry{0, 0, 0, 0}));
  ClipmapFrame f = clipmap.Update(0, 0, 0);
  EXPECT_EQ(f.update_tile_count, 64u);  // the chunk's 64 x 64 texels of level 0
  ASSERT_EQ(f.page_upload_count, 1u);
  EXPECT_EQ(f.page_uploads[0].heights[4224], a->heights[4224]);
  EXPECT_EQ(f.page_uploads[0].bands[7], a->bands[7]);
  EXPECT_EQ(f.page_table_changed, 1);

  // Added again: same page, uploaded again, the table unchanged.
  ASSERT_TRUE(clipmap.AddChunk(*MakeChunk(0, 0, 900), {}));
  f = clipmap.Update(0, 0, 0);
  EXPECT_EQ(f.page_table_changed, 0);
  ASSERT_EQ(f.page_upload_count, 1u);
  EXPECT_EQ(f.page_uploads[0].page, 0);
  EXPECT_EQ(f.page_uploads[0].heights[0], 900);

  // Another chunk at the same place modulo 64 is refused until the first one goes.
  const auto b = MakeChunk(64, -64);
  ASSERT_TRUE(clipmap.AddChunk(*MakeChunk(1, 0), {}));  // takes page 1
  EXPECT_FALSE(clipmap.AddChunk(*b, {}));
  clipmap.ReleaseChunk(b->key);  // not its entry: nothing happens
  EXPECT_EQ(clipmap.PagesInUse(), 2u);
  clipmap.ReleaseChunk(a->key);
  ASSERT_TRUE(clipmap.AddChunk(*b, {}));
  EXPECT_EQ(clipmap.PageTable()[PageTableIndex(0, 0)], (PageEntry{64, -64, 0, 0}));  // the last freed page
  f = clipmap.Update(0, 0, 0);
  EXPECT_EQ(f.page_upload_count, 2u);
  EXPECT_EQ(clipmap.PagesInUse(), 2u);
}

TEST(Clipmap, HolesReachThePageAsTheMarker) {
  Clipmap clipmap = MakeClipmap();
  const auto chunk = MakeChunk(3, 4);
  std::uint64_t holes[67] = {};
  for (const std::uint32_t i : {0u, 63u, 64u, 4224u}) holes[i / 64] |= std::uint64_t{1} << (i % 64);
  holes[66] |= std::uint64_t{1} << 63;  // past the samples: ignored
  ASSERT_TRUE(clipmap.AddChunk(*chunk, holes));
  const ClipmapFrame f = clipmap.Update(0, 0, 0);
  ASSERT_EQ(f.page_upload_count, 1u);
  const std::set<std::uint32_t> cut{0u, 63u, 64u, 4224u};
  for (std::uint32_t i = 0; i < 4225; ++i) {
    ASSERT_EQ(f.page_uploads[0].heights[i], cut.count(i) ? -2147483647 - 1 : chunk->heights[i]) << i;
  }
}

TEST(Clipmap, AllPagesInUseRefusesTheNextChunk) {
  Clipmap clipmap = MakeClipmap();
  for (std::int32_t i = 0; i < 1024; ++i) ASSERT_TRUE(clipmap.AddChunk(*MakeChunk(i % 64, i / 64), {}));
  EXPECT_FALSE(clipmap.AddChunk(*MakeChunk(0, 20), {}));
  EXPECT_EQ(clipmap.PagesInUse(), 1024u);
}

// A cap keeps the nearest tiles and defers the rest; deferred tiles still inside their
// windows come back as candidates, those that left are dropped.
TEST(Clipmap, TheCapDefersTheFarTiles) {
  Clipmap clipmap = MakeClipmap();
  clipmap.SetLevelCount(1);
  clipmap.SetTilesPerFrame(24);
  ClipmapFrame f = clipmap.Update(0, 0, 0);  // 1024 candidates
  EXPECT_EQ(f.update_tile_count, 24u);
  EXPECT_EQ(f.deferred, 1000u);
  clipmap.SetTilesPerFrame(256);
  f = clipmap.Update(0, 0, 0);  // the 1000 deferred are the only candidates
  EXPECT_EQ(f.update_tile_count, 256u);
  EXPECT_EQ(f.deferred, 744u);
  for (std::size_t k = 0; k < f.update_tile_count; ++k) EXPECT_LE(Distance(f, f.update_tiles[k]), 68);

  // Moving 16 m: two new columns enter, two old ones (partly deferred) leave.
  f = clipmap.Update(16.0, 0, 0);
  std::size_t listed_and_deferred = f.update_tile_count + f.deferred;
  EXPECT_EQ(f.update_tile_count, 256u);
  EXPECT_EQ(listed_and_deferred, 744u - 2 * 32u + 2 * 32u);
  clipmap.SetTilesPerFrame(0);
  f = clipmap.Update(16.0, 0, 0);
  EXPECT_EQ(f.update_tile_count, 744u - 256u);
  EXPECT_EQ(f.deferred, 0u);
}

}  // namespace
}  // namespace kemlin::terrain
