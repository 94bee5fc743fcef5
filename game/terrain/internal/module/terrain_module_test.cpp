#include "game/terrain/api/terrain_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/procgen/api/cache.h"
#include "engine/procgen/api/cache_service.h"
#include "game/streaming/api/settings.h"
#include "game/terrain/api/terrain.h"
#include "game/terrain/internal/cooked_shapes.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::terrain {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

const worldgen::TerrainGenerator& Generator() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

// Jobs, physics, the procedural cache, streaming and terrain, with a viewer, streaming in
// lockstep.
void MakeTerrainWorld(kecs::world& world, std::uint64_t seed, double x, double z) {
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{5, nullptr, true});
  ImportByName(world, "kemlin::ecs::Core");
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  ImportByName(world, "kemlin::procgen::CacheModule");
  world.set(ecs::WorldSeed{seed, static_cast<std::uint32_t>(Generator().GeneratorVersion())});
  world.set(streaming::Config{1, 1, 16, 16, true});
  ImportByName(world, "kemlin::streaming::Streaming");
  ImportByName(world, "kemlin::terrain::Terrain");
  world.entity("viewer").set(ecs::Position{x, 0.0, z}).add<worldgen::Viewer>();
}

std::vector<kecs::entity> Chunks(const kecs::world& world) {
  std::vector<kecs::entity> out;
  world.each<const worldgen::TerrainChunk>([&](kecs::entity e, const worldgen::TerrainChunk&) { out.push_back(e); });
  return out;
}

std::optional<physics::RayHit> RayDown(const physics::World& physics, double x, double z) {
  return physics.CastRay({x, 2000.0, z}, {0.0f, -4000.0f, 0.0f}, physics::IgnoreSingleBodyFilter(physics::kNoBody));
}

TEST(TerrainModule, DiesWithoutAPhysicsService) {
  const char* const kLine = "terrain::Terrain: set the physics::Service singleton before importing\n";
  EXPECT_DEATH(
      {
        kecs::world world;
        ImportByName(world, "kemlin::terrain::Terrain");
      },
      kLine);
  EXPECT_DEATH(
      {
        kecs::world world;
        world.set(physics::Service{nullptr});
        ImportByName(world, "kemlin::terrain::Terrain");
      },
      kLine);
}

TEST(TerrainModule, StreamedChunksAreSolidWithTheirHolesAndGoWhenUnloaded) {
  kecs::world world;
  MakeTerrainWorld(world, 42, 10.0, 10.0);
  world.progress();  // launches
  world.progress();  // commits
  const physics::World& physics = *world.get<physics::Service>()->world;
  const worldgen::TerrainChunks& table = *world.get<worldgen::TerrainChunks>();
  const std::vector<kecs::entity> chunks = Chunks(world);
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(physics.body_count(), 5u);
  for (const kecs::entity& e : chunks) {
    ASSERT_TRUE(e.has<ChunkCollider>());
    EXPECT_FALSE(e.has<internal::CookedCollider>());
    const physics::BodyId body = e.get<ChunkCollider>()->body;
    ASSERT_NE(body, physics::kNoBody);
    const worldgen::TerrainChunkData* data = table.Resolve(*e.get<worldgen::TerrainChunk>());
    ASSERT_NE(data, nullptr);
    const std::array<double, 3> origin = ChunkOrigin(data->key);
    for (const auto& [column, row] : {std::pair{17, 3}, std::pair{40, 60}, std::pair{5, 33}}) {
      const auto hit = RayDown(physics, origin[0] + column, origin[2] + row);
      ASSERT_TRUE(hit.has_value());
      EXPECT_EQ(hit->body, static_cast<std::int32_t>(body));
      EXPECT_NEAR(hit->point[1], data->heights[row * 65 + column] * 0.01, 1e-3);
    }
  }
  // Every parked shape went into a body and its slot was freed.
  const internal::CookedShapes& shapes = *world.get<internal::CookedShapes>();
  EXPECT_EQ(shapes.free.size(), shapes.shapes.size());

  // Cut sample (column 30, row 12) of the chunk under the viewer.
  kecs::entity centre;
  for (const kecs::entity& e : chunks) {
    if (e.get<worldgen::TerrainChunk>()->key == worldgen::ChunkKey(0, 0)) centre = e;
  }
  ASSERT_TRUE(centre.is_valid());
  HoleMask mask{};
  const std::uint32_t bit = 12 * 65 + 30;
  mask[bit / 64] |= std::uint64_t{1} << (bit % 64);
  SetChunkHoleMask(centre, mask);
  EXPECT_EQ(physics.body_count(), 5u);
  EXPECT_FALSE(RayDown(physics, 30.0, 12.0).has_value());
  for (const auto& [x, z] : {std::pair{32.0, 12.0}, std::pair{28.0, 12.0}, std::pair{30.0, 14.0}, std::pair{30.0, 10.0}}) {
    const auto hit = RayDown(physics, x, z);
    ASSERT_TRUE(hit.has_value()) << x << ", " << z;
    EXPECT_EQ(hit->body, static_cast<std::int32_t>(centre.get<ChunkCollider>()->body));
  }

  // Without viewers every chunk goes, and with it every terrain body and hole slot.
  world.lookup("viewer").destruct();
  world.progress();
  EXPECT_TRUE(Chunks(world).empty());
  EXPECT_EQ(physics.body_count(), 0u);
  EXPECT_EQ(world.get<HoleMasks>()->free.size(), 1u);
}

// Chunks whose batch was launched before the terrain came have no parked shape: their
// bodies are built from the stored heights when they commit.
TEST(TerrainModule, ChunksCookedBeforeTheImportAreBuiltAtCommit) {
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{5, nullptr, true});
  ImportByName(world, "kemlin::ecs::Core");
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  world.set(ecs::WorldSeed{42, static_cast<std::uint32_t>(Generator().GeneratorVersion())});
  world.set(streaming::Config{1, 1, 16, 16, true});
  ImportByName(world, "kemlin::streaming::Streaming");
  world.entity().set(ecs::Position{10.0, 0.0, 10.0}).add<worldgen::Viewer>();
  world.progress();  // launches without the terrain's step
  ImportByName(world, "kemlin::terrain::Terrain");
  world.progress();
  ASSERT_EQ(Chunks(world).size(), 5u);
  EXPECT_TRUE(world.get<internal::CookedShapes>()->shapes.empty());
  const physics::World& physics = *world.get<physics::Service>()->world;
  EXPECT_EQ(physics.body_count(), 5u);
  const auto hit = RayDown(physics, 3.0, 4.0);
  ASSERT_TRUE(hit.has_value());
  const worldgen::TerrainChunks& table = *world.get<worldgen::TerrainChunks>();
  for (const kecs::entity& e : Chunks(world)) {
    if (e.get<worldgen::TerrainChunk>()->key != worldgen::ChunkKey(0, 0)) continue;
    EXPECT_EQ(hit->body, static_cast<std::int32_t>(e.get<ChunkCollider>()->body));
    EXPECT_NEAR(hit->point[1], table.Resolve(*e.get<worldgen::TerrainChunk>())->heights[4 * 65 + 3] * 0.01, 1e-3);
  }
}

// A world torn down with its chunks loaded: the bodies go with the chunk entities while the
// physics world still exists, and the erosion cache slot lets go of the world's cache.
TEST(TerrainModule, AWorldWithLoadedChunksTearsDownCleanly) {
  {
    kecs::world world;
    MakeTerrainWorld(world, 42, -30.0, -70.0);
    world.progress();
    world.progress();
    ASSERT_EQ(Chunks(world).size(), 5u);
    EXPECT_EQ(world.get<physics::Service>()->world->body_count(), 5u);
    EXPECT_EQ(worldgen::ErosionCacheSlot().load(), world.get<procgen::CacheService>()->cache);
  }
  EXPECT_EQ(worldgen::ErosionCacheSlot().load(), nullptr);
  {
    // The physics service goes before the chunks: their bodies go with the physics world.
    kecs::world world;
    MakeTerrainWorld(world, 42, 10.0, 10.0);
    world.progress();
    world.progress();
    ASSERT_EQ(Chunks(world).size(), 5u);
    world.remove<physics::Service>();
    world.remove<procgen::CacheService>();
    EXPECT_EQ(worldgen::ErosionCacheSlot().load(), nullptr);
  }
  EXPECT_EQ(worldgen::ErosionCacheSlot().load(), nullptr);
}

TEST(TerrainModule, ACacheServiceSetLaterTakesTheSlotAndAnOtherWorldsEndLeavesIt) {
  kecs::world first;
  MakeTerrainWorld(first, 42, 10.0, 10.0);
  procgen::Cache* first_cache = first.get<procgen::CacheService>()->cache;
  ASSERT_NE(first_cache, nullptr);
  EXPECT_EQ(worldgen::ErosionCacheSlot().load(), first_cache);
  {
    kecs::world second;
    MakeTerrainWorld(second, 42, 10.0, 10.0);
    EXPECT_EQ(worldgen::ErosionCacheSlot().load(), second.get<procgen::CacheService>()->cache);
    first.set(procgen::CacheService{first_cache});
    EXPECT_EQ(worldgen::ErosionCacheSlot().load(), first_cache);
  }
  // The second world's end leaves the slot to the first world's cache.
  EXPECT_EQ(worldgen::ErosionCacheSlot().load(), first_cache);
}

// Run twice: the parent streams chunks of a world whose procedural cache lives under
// LOCALAPPDATA, then starts this test again in a new process that must load the stored
// erosion map through the terrain module without building it.
TEST(TerrainModule, TheErosionMapIsStoredAndASecondProcessLoadsIt) {
  constexpr std::uint64_t kSeed = 0x7E44A1;
  const worldgen::ErosionBuildContext context{&Generator(), ecs::WorldSeed{kSeed, 0}};
  if (const char* expected = std::getenv("KEMLIN_TEST_TERRAIN_EROSION_HASH")) {
    kecs::world world;
    ImportByName(world, "kemlin::physics::PhysicsModule");
    ImportByName(world, "kemlin::procgen::CacheModule");
    ImportByName(world, "kemlin::terrain::Terrain");
    static int builds = 0;
    const auto map = worldgen::SharedErosionMap(
        Generator().Identity(), kSeed, context,
        [](worldgen::ErosionMap& m, const worldgen::TerrainGenerator&, const ecs::WorldSeed&) -> worldgen::ErosionMap& {
          ++builds;
          return m;
        });
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(std::to_string(map->content_hash), expected);
    return;
  }
  const testkit::TempFolder folder("kemlin-terrain-test-");
  const testkit::ScopedEnv local("LOCALAPPDATA", folder.path().string());
  std::uint64_t hash = 0;
  {
    kecs::world world;
    MakeTerrainWorld(world, kSeed, 10.0, 10.0);
    world.progress();
    world.progress();
    ASSERT_EQ(Chunks(world).size(), 5u);
    const procgen::Cache& cache = *world.get<procgen::CacheService>()->cache;
    const std::string pack = cache.PackPath(worldgen::ErosionCacheKey(Generator().Identity(), kSeed));
    EXPECT_EQ(pack.rfind(folder.path().string() + "/Kemlin/procgen/", 0), 0u) << pack;
    EXPECT_TRUE(std::filesystem::is_regular_file(pack)) << pack;
    hash = worldgen::PinnedErosionMap(Generator().Identity(), kSeed, context, worldgen::ComputeErosionMap)->content_hash;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const testkit::ScopedEnv child("KEMLIN_TEST_TERRAIN_EROSION_HASH", std::to_string(hash));
  const std::string err = folder.File("child.txt");
  const std::string command = testkit::ShellQuote(self) +
                              " --gtest_filter=TerrainModule.TheErosionMapIsStoredAndASecondProcessLoadsIt > " +
                              testkit::ShellQuote(err) + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << testkit::ReadFileBytes(err);
}

}  // namespace
}  // namespace kemlin::terrain
