// The water producer: the grid it builds from the built-in generator, and the module's
// seed observer, background job and landing at the next PreSim.

#include <gtest/gtest.h>

#include <string_view>

#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "engine/water/api/water_field.h"
#include "game/water/api/water_producer.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::game_water {
namespace {

worldgen::TerrainGenerator Generator() {
  const auto def = worldgen::BuiltinWorldgenDefinition();
  return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
}

std::uint32_t BuiltinVersion() { return static_cast<std::uint32_t>(Generator().GeneratorVersion()); }

TEST(BuildWaterGrid, SamplesTheGroundLatticeIntoAValidGrid) {
  const worldgen::TerrainGenerator generator = Generator();
  const ecs::WorldSeed seed{42, BuiltinVersion()};
  const auto grid = BuildWaterGrid(generator, seed);
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->Valid());
  EXPECT_EQ(grid->origin_x, -4096.0);
  EXPECT_EQ(grid->origin_z, -4096.0);
  EXPECT_EQ(grid->cell, 16.0f);
  EXPECT_EQ(grid->size_x, 513u);
  EXPECT_EQ(grid->size_z, 513u);
  EXPECT_EQ(grid->liquids, (std::vector<std::uint64_t>{0, water::LiquidIdentity(std::string_view("water"))}));
  const auto map = worldgen::SharedErosionMap(generator.Identity(), seed.seed,
                                              worldgen::ErosionBuildContext{&generator, seed},
                                              worldgen::ComputeErosionMap);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(grid->source_hash, map->content_hash);

  // Every sample against the generator's own record, the water line included.
  const std::vector<worldgen::GroundSample> samples = generator.SampleGroundGrid(seed);
  ASSERT_EQ(samples.size(), grid->surface.size());
  std::size_t wet = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const worldgen::GroundSample& s = samples[n];
    ASSERT_EQ(grid->surface[n], static_cast<float>(s.water_level_cm) * 0.01f) << n;
    const std::int32_t above = s.water_level_cm - s.ground_cm;
    ASSERT_EQ(grid->depth[n], above > 0 ? static_cast<float>(above) * 0.01f : 0.0f) << n;
    ASSERT_EQ(grid->flow[n].x, s.flow[0]) << n;
    ASSERT_EQ(grid->flow[n].z, s.flow[1]) << n;
    ASSERT_EQ(grid->liquids[grid->liquid_index[n]], s.matter) << n;
    if (above == 0) {
      ASSERT_EQ(grid->liquid_index[n], 0u) << n;
    }
    wet += grid->liquid_index[n] != 0;
  }
  EXPECT_GT(wet, 1000u);

  // Off the grid: the sea level over the outside ground.
  const float sea = static_cast<float>(map->sea_level_cm) * 0.01f;
  const float far = static_cast<float>(map->height_delta_cm.back()) * 0.01f;
  EXPECT_EQ(grid->outside.surface, sea);
  if (sea > far) {
    EXPECT_EQ(grid->outside.depth, sea - far);
    EXPECT_EQ(grid->outside.liquid, generator.SampleGround(seed, 1e7, 1e7).matter);
    EXPECT_NE(grid->outside.liquid, 0u);
  } else {
    EXPECT_EQ(grid->outside.depth, 0.0f);
    EXPECT_EQ(grid->outside.liquid, 0u);
  }
  EXPECT_EQ(water::SampleWater(*grid, 1e7, 1e7).surface, sea);
}

TEST(BuildWaterGrid, AnotherGeneratorVersionGivesNoGrid) {
  EXPECT_EQ(BuildWaterGrid(Generator(), ecs::WorldSeed{42, BuiltinVersion() + 1}), nullptr);
}

class WaterProducerTest : public ::testing::Test {
 protected:
  void Build(std::int32_t pool_threads) {
    if (pool_threads > 0) {
      world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
      world.set(jobs::PoolSettings{pool_threads, nullptr, false});
    }
    Import("kemlin::ecs::Core");
    if (pool_threads > 0) Import("kemlin::jobs::JobsModule");
    world.import<WaterProducer>();
  }
  void Import(const char* name) {
    const plugin::ImportFunction import = plugin::FindImport(name);
    ASSERT_NE(import, nullptr) << name;
    import(world);
  }
  void Tick() { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }
  // Null also while the world has no field: the producer sets it only when it publishes.
  water::WaterGridRef Field() const {
    const water::WaterField* field = world.get<water::WaterField>();
    return field != nullptr ? field->grid : nullptr;
  }
  bool LandEnabled() const { return world.lookup("::kemlin::game_water::WaterProducer::WaterFieldLand").enabled(); }
  kecs::world world;
};

TEST_F(WaterProducerTest, TheGridLandsAtTheNextPreSimAndOnlyTheLastSeedIsPublished) {
  Build(3);
  EXPECT_EQ(Field(), nullptr);
  EXPECT_FALSE(LandEnabled());
  world.set(ecs::WorldSeed{1234, BuiltinVersion()});
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  EXPECT_TRUE(LandEnabled());
  EXPECT_EQ(Field(), nullptr);  // nothing before the tick
  Tick();
  const water::WaterGridRef first = Field();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Valid());
  EXPECT_FALSE(LandEnabled());
  const auto expected = BuildWaterGrid(Generator(), ecs::WorldSeed{42, BuiltinVersion()});
  EXPECT_EQ(first->source_hash, expected->source_hash);
  EXPECT_EQ(first->surface, expected->surface);
  Tick();
  EXPECT_EQ(Field(), first);  // no rebuild without a new set
  // The same value set again builds again: a new grid.
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  Tick();
  ASSERT_NE(Field(), nullptr);
  EXPECT_NE(Field(), first);
  EXPECT_EQ(Field()->source_hash, first->source_hash);
}

TEST_F(WaterProducerTest, AnotherGeneratorVersionPublishesANullGrid) {
  Build(3);
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  Tick();
  ASSERT_NE(Field(), nullptr);
  world.set(ecs::WorldSeed{42, BuiltinVersion() + 1});
  Tick();
  EXPECT_EQ(Field(), nullptr);
}

TEST_F(WaterProducerTest, WithoutAPoolTheObserverPublishesAtOnce) {
  Build(0);
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  ASSERT_NE(Field(), nullptr);
  EXPECT_TRUE(Field()->Valid());
  EXPECT_FALSE(LandEnabled());
}

TEST_F(WaterProducerTest, ASeedPresentAtImportStartsABuild) {
  Import("kemlin::ecs::Core");
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  world.import<WaterProducer>();
  ASSERT_NE(Field(), nullptr);
}

}  // namespace
}  // namespace kemlin::game_water
