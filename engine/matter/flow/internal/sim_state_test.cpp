#include <gtest/gtest.h>

#include <vector>

#include "engine/matter/flow/api/liquid_world.h"

namespace kemlin::matter::flow {
namespace {

using serialize::StateChunk;

std::vector<std::uint8_t> Words(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint64_t w : words) {
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  return bytes;
}

TEST(LiquidSimState, QuietWorldSavesOneChunkOf24Bytes) {
  LiquidWorld world;
  world.step = 77;
  world.seed_hash = 0x1234;
  world.basin_volumes_ml = {0, 0, 0};
  std::vector<StateChunk> chunks;
  SaveSim(world, chunks);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].key, 0u);
  EXPECT_EQ(chunks[0].bytes, Words({77, 0x1234, 0}));
}

TEST(LiquidSimState, SaveRestoreSaveGivesTheSameBytes) {
  LiquidWorld world;
  world.step = 4096;
  world.seed_hash = 0xfeedfacecafebeefull;
  world.calm_steps = {{{-5, 7}, -1}, {{3, -2}, 12}, {{0, 0}, 63}};
  world.basin_volumes_ml = {5, 0, -9, INT64_MAX};
  std::vector<StateChunk> first;
  SaveSim(world, first);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].bytes.size(), 24u + 24u * 3u);
  LiquidWorld back;
  back.seed = std::make_shared<BasinSeed>();
  ASSERT_TRUE(RestoreSim(back, first));
  EXPECT_EQ(back.seed, nullptr);
  EXPECT_EQ(back.calm_steps, world.calm_steps);
  EXPECT_EQ(back.calm_steps.at(tiles::TileCoord{-5, 7}), -1);
  EXPECT_EQ(back.basin_volumes_ml, world.basin_volumes_ml);
  std::vector<StateChunk> second;
  SaveSim(back, second);
  EXPECT_EQ(second, first);
}

struct RestoreCase {
  const char* name;
  std::vector<StateChunk> chunks;
  bool taken;
  std::size_t entries;
};

TEST(LiquidSimState, RestoreTable) {
  const std::vector<RestoreCase> cases = {
      {"no chunks restores the reset state", {}, true, 0},
      {"key 2 is refused", {{0, Words({1, 2, 0})}, {2, Words({})}}, false, 0},
      {"two chunks 0 are refused", {{0, Words({1, 2, 0})}, {0, Words({1, 2, 0})}}, false, 0},
      {"two chunks 1 are refused", {{0, Words({1, 2, 0})}, {1, Words({1})}, {1, Words({1})}}, false, 0},
      {"chunk 0 of 25 bytes is refused", {{0, std::vector<std::uint8_t>(25, 0)}}, false, 0},
      {"chunk 0 of 16 bytes is refused", {{0, Words({1, 2})}}, false, 0},
      {"only chunk 1 is refused", {{1, Words({5})}}, false, 0},
      {"48 bytes saying 2 entries is refused", {{0, Words({9, 8, 2, 1, 2, 3})}}, false, 0},
      {"count larger than the chunk is refused", {{0, Words({9, 8, 0xffffffffffffffffull})}}, false, 0},
      {"48 bytes saying 1 entry restores it", {{0, Words({9, 8, 1, 1, 2, 3})}}, true, 1},
      {"a tile listed twice keeps the later count", {{0, Words({9, 8, 2, 1, 2, 3, 1, 2, 4})}}, true, 1},
  };
  for (const RestoreCase& c : cases) {
    LiquidWorld world;
    world.step = 555;
    world.seed_hash = 666;
    world.calm_steps[{1, 1}] = 3;
    world.basin_volumes_ml = {1, 2};
    world.added_ml = 40;
    EXPECT_EQ(RestoreSim(world, c.chunks), c.taken) << c.name;
    EXPECT_EQ(world.calm_steps.size(), c.entries) << c.name;
    EXPECT_EQ(world.added_ml, 40) << c.name;  // not part of the block
    if (!c.taken) {
      EXPECT_EQ(world.step, 0u) << c.name;
      EXPECT_EQ(world.seed_hash, 0u) << c.name;
      EXPECT_TRUE(world.basin_volumes_ml.empty()) << c.name;
    }
  }
  LiquidWorld twice;
  ASSERT_TRUE(RestoreSim(twice, std::vector<StateChunk>{{0, Words({9, 8, 2, 1, 2, 3, 1, 2, 4})}}));
  EXPECT_EQ(twice.calm_steps.at(tiles::TileCoord{1, 2}), 4);
  EXPECT_EQ(twice.step, 9u);
}

TEST(LiquidSimState, SeedHashSeesEveryField) {
  BasinSeed seed;
  seed.basins.resize(2);
  seed.stages.resize(3);
  const std::uint64_t base = SeedHash(seed);
  EXPECT_EQ(SeedHash(BasinSeed(seed)), base);
  std::vector<BasinSeed> changed(11, seed);
  changed[0].basins[1].parent = 3;
  changed[1].basins[1].outlet = 0;
  changed[2].basins[0].spill_cm = 1;
  changed[3].basins[0].floor_cm = 1;
  changed[4].basins[0].capacity_ml = 1;
  changed[5].basins[0].catchment_m2 = 1;
  changed[6].basins[0].first_stage = 1;
  changed[7].basins[0].stage_count = 1;
  changed[8].basins[0].downstream = 1;
  changed[9].stages[2].volume_ml = 1;
  changed[10].stages[0].wet_area_m2 = 1;
  for (std::size_t k = 0; k < changed.size(); ++k) EXPECT_NE(SeedHash(changed[k]), base) << k;
  BasinSeed empty;
  EXPECT_NE(SeedHash(empty), base);
}

}  // namespace
}  // namespace kemlin::matter::flow
