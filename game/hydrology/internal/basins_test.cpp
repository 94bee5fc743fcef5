#include <gtest/gtest.h>

#include "game/hydrology/api/basins.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::hydrology {
namespace {

const worldgen::TerrainGenerator& Builtin() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

TEST(HydrologyBasins, TheIslandsDrainageTreeIsAValidSeed) {
  for (const std::uint64_t seed : {std::uint64_t{42}, std::uint64_t{7}}) {
    const ecs::WorldSeed world{seed, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
    const auto map = worldgen::SharedErosionMap(Builtin().Identity(), world.seed,
                                                worldgen::ErosionBuildContext{&Builtin(), world}, worldgen::ComputeErosionMap);
    ASSERT_NE(map, nullptr);
    EXPECT_GT(map->drainage.basins.size(), 1u) << seed;  // a real tree, not a trivial one
    const ConvertedSeed converted = SeedFromDrainage(map->drainage);
    EXPECT_EQ(converted.refused, "") << seed;
    ASSERT_NE(converted.seed, nullptr) << seed;
    ASSERT_EQ(converted.seed->basins.size(), map->drainage.basins.size());
    ASSERT_EQ(converted.seed->stages.size(), map->drainage.stages.size());
    for (std::size_t k = 0; k < map->drainage.basins.size(); ++k) {
      EXPECT_EQ(converted.seed->basins[k].outlet, map->drainage.basins[k].overflow) << k;
      EXPECT_EQ(converted.seed->basins[k].catchment_m2, map->drainage.basins[k].area_m2) << k;
    }
  }
}

TEST(HydrologyBasins, ABrokenTreeIsRefusedWithItsRule) {
  worldgen::DrainageTables drainage;
  drainage.stages = {{0, 0, 1}};
  for (int k = 0; k < 4; ++k) {
    worldgen::Basin basin;
    basin.first_stage = 0;
    basin.stage_count = 1;
    drainage.basins.push_back(basin);
  }
  ASSERT_EQ(SeedFromDrainage(drainage).refused, "");
  drainage.basins[3].parent = 1;
  const ConvertedSeed converted = SeedFromDrainage(drainage);
  EXPECT_EQ(converted.seed, nullptr);
  EXPECT_EQ(converted.refused, "basin 3: parent 1 is not after it");
}

}  // namespace
}  // namespace kemlin::hydrology
