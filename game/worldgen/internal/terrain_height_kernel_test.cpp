#include "game/worldgen/api/terrain_height_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/knoise/api/relief_noise.h"

namespace kemlin::worldgen {
namespace {

const TerrainGenerator& Builtin() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

procgen::CellKey Key(std::uint8_t level, std::int32_t x, std::int32_t y) {
  procgen::CellKey key;
  key.domain = 1;
  key.generator = 1;
  key.level = level;
  key.x = x;
  key.y = y;
  return key;
}

class HeightCells : public ::testing::Test {
 protected:
  std::vector<std::int32_t> Cell(std::uint8_t level, std::int32_t x, std::int32_t y) {
    std::vector<std::int32_t> out(4225, 12345);
    EXPECT_EQ(ComputeTerrainHeightCell(out.data(), world, Key(level, x, y)), out.data());
    return out;
  }
  const ecs::WorldSeed world{42, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
};

TEST_F(HeightCells, LevelSixCellEqualsItsChunk) {
  for (const auto& [cx, cz] : std::vector<std::pair<int, int>>{{0, 0}, {-3, 5}, {63, -64}, {-65, 0}}) {
    SCOPED_TRACE(testing::Message() << cx << "," << cz);
    auto chunk = std::make_unique<TerrainChunkData>();
    ASSERT_TRUE(CookTerrainChunk(Builtin(), world, ChunkKey(cx, cz), *chunk));
    const std::vector<std::int32_t> cell = Cell(6, cx, cz);
    EXPECT_EQ(std::memcmp(cell.data(), chunk->heights, sizeof(chunk->heights)), 0);
  }
}

TEST_F(HeightCells, CoarseLevelsSpanTheIslandAndFarCellsAreOutside) {
  // Level 0 cell (−1, −1) spans −4096 … 0 with 64 m steps.
  const std::vector<std::int32_t> cell = Cell(0, -1, -1);
  for (const int m : {0, 64, 65 * 64, 4224, 65 * 30 + 17}) {
    const double x = -4096.0 + 64.0 * (m % 65), z = -4096.0 + 64.0 * (m / 65);
    EXPECT_EQ(cell[m], Builtin().SampleGround(world, x, z).ground_cm) << m;
  }
  // Cells off the island, including ones whose origin wraps in 32 bits.
  for (const auto& key : {Key(0, 1, 1), Key(6, 67'108'864, 0), Key(0, 1'048'576, 0), Key(3, INT32_MIN, INT32_MAX)}) {
    SCOPED_TRACE(key.x);
    std::vector<std::int32_t> out(4225, 1);
    ComputeTerrainHeightCell(out.data(), world, key);
    for (const std::int32_t h : key.x == 1 ? std::vector<std::int32_t>(out.begin() + 66, out.end()) : out) {
      ASSERT_EQ(h, -1600);
    }
  }
}

TEST_F(HeightCells, ExportedEntryPointsWriteWhatTheCellHas) {
  const std::vector<std::int32_t> expected = Cell(4, 2, -3);
  const TerrainParams p = Builtin().Params(world);
  const auto map = SharedErosionMap(Builtin().Identity(), world.seed, ErosionBuildContext{&Builtin(), world},
                                    ComputeErosionMap);
  const TerrainHeightCellUniforms uniforms{p.noise_seed, p.base_height_cm, p.height_scale_cm, 2 * 256, -3 * 256, 4,
                                           4225};
  std::vector<std::int32_t> out(4225 + 63, 777);  // room for the idle threads to show misuse
  const TerrainHeightCellParams params{&uniforms, map->height_delta_cm.data(), map->height_delta_cm.size(), out.data(),
                                       out.size()};
  TerrainHeightCellRange empty{{0, 0, 0}, {67, 0, 1}};
  terrain_height_cell(&empty, &params);
  EXPECT_EQ(out[0], 777);

  TerrainHeightCellRange range{{0, 0, 0}, {67, 1, 1}};
  terrain_height_cell(&range, &params);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  for (std::size_t k = 4225; k < out.size(); ++k) EXPECT_EQ(out[k], 777);

  std::fill(out.begin(), out.end(), 0);
  const KernelIds group{5, 0, 0};
  terrain_height_cell_Group(&group, &params);
  EXPECT_EQ(out[5 * 64 + 63], expected[5 * 64 + 63]);
  EXPECT_EQ(out[5 * 64 - 1], 0);
  const TerrainHeightCellThreadInput thread{{66, 0, 0}, {0, 0, 0}};
  terrain_height_cell_Thread(&thread, &params);
  EXPECT_EQ(out[4224], expected[4224]);
}

TEST(ScaleRelief, RoundsHalfAwayFromZeroExactly) {
  using knoise::shader::ScaleRelief;
  EXPECT_EQ(ScaleRelief(0.5f, 1), 1);
  EXPECT_EQ(ScaleRelief(-0.5f, 1), -1);
  EXPECT_EQ(ScaleRelief(0.25f, 2), 1);
  EXPECT_EQ(ScaleRelief(0.0f, 12345), 0);
  EXPECT_EQ(ScaleRelief(std::numeric_limits<float>::denorm_min(), 100000), 0);
  EXPECT_EQ(ScaleRelief(1e-40f, 1 << 28), 0);
  for (const float v : {0.123f, -0.77f, 1.8749f, -1.5f}) {
    EXPECT_EQ(ScaleRelief(v, 4000), static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 4000))) << v;
  }
}

TEST(HeightCellsDeathTest, LevelSevenEndsTheProgram) {
  const ecs::WorldSeed world{1, 0};
  std::vector<std::int32_t> out(4225);
  EXPECT_DEATH(ComputeTerrainHeightCell(out.data(), world, Key(7, 3, -2)),
               "procgen graph terrain_height: terrain height cells stop at level 6 \\(1 m samples\\) at cell "
               "\\(level 7, 3, -2\\)");
}

TEST_F(HeightCells, GraphStoreServesTheKernelsCells) {
  procgen::GraphStore store(world, nullptr);
  const auto cell = ObtainTerrainHeightCell(store, 5, -1, 2);
  ASSERT_NE(cell, nullptr);
  const std::vector<std::int32_t> expected = Cell(5, -1, 2);
  EXPECT_EQ(std::memcmp(cell->heights, expected.data(), sizeof(cell->heights)), 0);
  EXPECT_EQ(ObtainTerrainHeightCell(store, 5, -1, 2), cell);
  EXPECT_EQ(store.computed(), 1u);
}

}  // namespace
}  // namespace kemlin::worldgen
