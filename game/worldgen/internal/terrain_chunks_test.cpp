#include "game/worldgen/api/terrain_chunks.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <memory>

#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::worldgen {
namespace {

const TerrainGenerator& Builtin() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

class TerrainChunkCook : public ::testing::Test {
 protected:
  std::unique_ptr<TerrainChunkData> Cook(std::int32_t cx, std::int32_t cz, const ecs::WorldSeed* other = nullptr) {
    auto data = std::make_unique<TerrainChunkData>();
    EXPECT_TRUE(CookTerrainChunk(Builtin(), other != nullptr ? *other : world, ChunkKey(cx, cz), *data));
    return data;
  }
  const ecs::WorldSeed world{42, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
};

TEST_F(TerrainChunkCook, ChunkZeroEqualsGroundSamplesAndEdgesAgree) {
  const auto c00 = Cook(0, 0);
  for (std::int32_t m = 0; m < kChunkSampleCount; m += 7) {
    const std::int32_t col = m % 65, row = m / 65;
    ASSERT_EQ(c00->heights[m], Builtin().SampleGround(world, col, row).ground_cm) << col << "," << row;
    EXPECT_EQ(c00->bands[m], Builtin().BandOf(c00->heights[m]));
  }
  const auto c10 = Cook(1, 0), c01 = Cook(0, 1), cm = Cook(-1, -1);
  for (std::int32_t k = 0; k < 65; ++k) {
    EXPECT_EQ(c00->heights[64 + 65 * k], c10->heights[65 * k]);
    EXPECT_EQ(c00->bands[64 + 65 * k], c10->bands[65 * k]);
    EXPECT_EQ(c00->heights[k + 65 * 64], c01->heights[k]);
  }
  EXPECT_EQ(cm->heights[kChunkSampleCount - 1], c00->heights[0]);
  EXPECT_EQ(cm->heights[64], Builtin().SampleGround(world, 0, -64).ground_cm);
}

TEST_F(TerrainChunkCook, InsideAndOutsideColumns) {
  struct Case {
    std::int32_t cx;
    std::int32_t cz;
    std::int32_t first_inside_col;  // −1: none
    std::int32_t last_inside_col;
  };
  const Case cases[] = {
      {64, 0, 0, 0},         // x = 4096 is inside
      {-65, 0, 64, 64},      // only x = −4096
      {65, 0, -1, -1},
      {67'108'864, 0, -1, -1},   // 64·cx wraps to 0 in 32 bits
      {-67'108'864, 0, -1, -1},  // and to −2^32 ≡ 0
      {67'108'863, 0, -1, -1},
      {2'147'483'647, 0, -1, -1},
      {0, 67'108'864, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "," << c.cz);
    const auto data = Cook(c.cx, c.cz);
    EXPECT_EQ(data->key, ChunkKey(c.cx, c.cz));
    for (std::int32_t col = 0; col < 65; ++col) {
      const bool inside = c.first_inside_col >= 0 && col >= c.first_inside_col && col <= c.last_inside_col;
      const std::int32_t h = data->heights[col + 65 * 10];
      if (inside) {
        EXPECT_EQ(h, Builtin().SampleGround(world, 64.0 * c.cx + col, 64.0 * c.cz + 10).ground_cm) << col;
      } else {
        EXPECT_EQ(h, -1600) << col;
        EXPECT_EQ(data->bands[col + 65 * 10], 0) << col;
      }
    }
  }
}

TEST_F(TerrainChunkCook, BandsHashAndVersion) {
  const TerrainGenerator& g = Builtin();
  EXPECT_EQ(g.BandOf(300), 1);
  EXPECT_EQ(g.BandOf(301), 2);
  EXPECT_EQ(g.BandOf(15'001), 5);
  EXPECT_EQ(g.BandOf(-1600), 0);

  const auto a = Cook(3, -2), b = Cook(3, -2);
  EXPECT_EQ(std::memcmp(a->heights, b->heights, sizeof(a->heights)), 0);
  EXPECT_EQ(a->hash, b->hash);
  // The hash is of key, heights and bands in order, seeded by the generator version.
  const auto state = std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)>(XXH3_createState(), &XXH3_freeState);
  XXH3_64bits_reset_withSeed(state.get(), world.generator_version);
  XXH3_64bits_update(state.get(), &a->key, 8);
  XXH3_64bits_update(state.get(), a->heights, sizeof(a->heights));
  XXH3_64bits_update(state.get(), a->bands, sizeof(a->bands));
  EXPECT_EQ(a->hash, XXH3_64bits_digest(state.get()));
  EXPECT_NE(Cook(3, -3)->hash, a->hash);

  // Another generator version is refused and the output stays untouched.
  const ecs::WorldSeed other{42, world.generator_version + 1};
  TerrainChunkData untouched;
  untouched.heights[5] = 1234;
  EXPECT_FALSE(CookTerrainChunk(g, other, ChunkKey(3, -2), untouched));
  EXPECT_EQ(untouched.heights[5], 1234);
  EXPECT_EQ(untouched.key, 0u);
}

TEST(TerrainChunks, SlotsAreGenerational) {
  TerrainChunks table;
  auto first = std::make_unique<TerrainChunkData>();
  first->key = ChunkKey(1, 2);
  first->hash = 11;
  const TerrainChunk h1 = table.Store(TerrainChunk{}, *first);
  EXPECT_EQ(h1.slot, 0u);
  EXPECT_EQ(h1.generation, 1u);
  EXPECT_EQ(h1.hash, 11u);
  ASSERT_NE(table.Resolve(h1), nullptr);

  // Storing over a live handle keeps the handle.
  first->hash = 12;
  const TerrainChunk again = table.Store(h1, *first);
  EXPECT_EQ(again.slot, h1.slot);
  EXPECT_EQ(again.generation, h1.generation);
  EXPECT_EQ(table.Resolve(h1)->hash, 12u);

  table.Release(h1);
  EXPECT_EQ(table.Resolve(h1), nullptr);
  table.Release(h1);  // stale: nothing happens
  EXPECT_EQ(table.free.size(), 1u);

  auto second = std::make_unique<TerrainChunkData>();
  second->key = ChunkKey(5, 5);
  const TerrainChunk h2 = table.Store(h1, *second);  // a stale handle takes a free slot
  EXPECT_EQ(h2.slot, 0u);
  EXPECT_EQ(h2.generation, 2u);
  EXPECT_EQ(table.Resolve(h1), nullptr);
  EXPECT_EQ(table.Resolve(h2)->key, ChunkKey(5, 5));
  EXPECT_EQ(table.Resolve(TerrainChunk{}), nullptr);
  EXPECT_EQ(table.Resolve(TerrainChunk{0, 7, 1, 0}), nullptr);
  const TerrainChunk h3 = table.Store(TerrainChunk{}, *first);
  EXPECT_EQ(h3.slot, 1u);
  EXPECT_EQ(h3.generation, 1u);

  // A store filled by hand with a shorter generation list resolves nothing past it.
  table.generations.pop_back();
  EXPECT_EQ(table.Resolve(h3), nullptr);
}

}  // namespace
}  // namespace kemlin::worldgen
