// The demo cave in a world with the real job pools, physics, streaming and terrain, in
// lock-step: it lands once, identically for any worker count, and its cuts come back when
// its chunks stream out and in again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "engine/vfx/api/surface_material.h"
#include "game/caves/api/caves.h"
#include "game/streaming/api/settings.h"
#include "game/terrain/api/terrain.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::caves {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::uint32_t GeneratorVersion() {
  const auto def = worldgen::BuiltinWorldgenDefinition();
  return static_cast<std::uint32_t>(
      worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0)
          ->GeneratorVersion());
}

struct Outcome {
  std::string line;
  std::vector<std::uint64_t> entrance_holes;
};

void MakeWorld(kecs::world& world, std::int32_t threads) {
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{threads, nullptr, true});
  ImportByName(world, "kemlin::ecs::Core");
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  ImportByName(world, "kemlin::procgen::CacheModule");
  world.set(ecs::WorldSeed{12345, GeneratorVersion()});
  world.set(streaming::Config{3, 4, 16, 16, false});
  ImportByName(world, "kemlin::streaming::Streaming");
  ImportByName(world, "kemlin::terrain::Terrain");
  ImportByName(world, "kemlin::caves::CavesModule");
  ImportByName(world, "kemlin::app::CaveDemo");
}

kecs::entity ChunkEntity(const kecs::world& world, std::int32_t cx, std::int32_t cz) {
  kecs::entity found;
  world.each<const worldgen::TerrainChunk>([&](kecs::entity e, const worldgen::TerrainChunk& chunk) {
    if (chunk.key == worldgen::ChunkKey(cx, cz)) found = e;
  });
  return found;
}

Outcome RunDemo(std::int32_t threads) {
  const testkit::TempFolder folder("kemlin-caves-");
  const testkit::ScopedEnv appdata("LOCALAPPDATA", folder.path().string());
  Outcome out;
  kecs::world world;
  MakeWorld(world, threads);
  kecs::entity viewer = world.entity("viewer").set(ecs::Position{32.0, 0.0, 32.0}).add<worldgen::Viewer>();
  const kecs::entity site = world.lookup("DemoCave");
  EXPECT_NE(site.id(), 0u);
  int ticks = 0;
  while (!site.has<CaveBuilt>() && ticks < 600) {
    Tick(world);
    ++ticks;
  }
  const CaveBuilt* built = site.get<CaveBuilt>();
  EXPECT_NE(built, nullptr) << "after " << ticks << " ticks";
  if (built == nullptr) return out;
  char line[160];
  std::snprintf(line, sizeof line, "cave at (%.0f, %.1f, %.0f) landed: %u triangles, %u terrain samples cut",
                built->x, built->y, built->z, built->triangles, built->holes);
  out.line = line;
  EXPECT_EQ(built->x, 50.0);
  EXPECT_EQ(built->z, 67.0);
  EXPECT_NE(built->body, 0xFFFFFFFFu);
  EXPECT_GT(built->triangles, 0u);
  EXPECT_GT(built->holes, 0u);
  for (int i = 0; i < 20; ++i) Tick(world);
  EXPECT_EQ(world.query<const vfx::SurfaceMaterial>().count(), 1) << "landed more than once";

  const kecs::entity entrance = ChunkEntity(world, 0, 1);
  EXPECT_NE(entrance.id(), 0u);
  const terrain::HoleSpan holes = terrain::ChunkHoleSpan(entrance);
  out.entrance_holes.assign(holes.begin(), holes.end());
  EXPECT_FALSE(out.entrance_holes.empty());

  // Away and back: the entrance's chunk unloads, loads again and gets the same cuts.
  viewer.set(ecs::Position{32.0 + 64.0 * 20, 0.0, 32.0});
  for (int i = 0; i < 60 && ChunkEntity(world, 0, 1).id() != 0; ++i) Tick(world);
  EXPECT_EQ(ChunkEntity(world, 0, 1).id(), 0u) << "the entrance's chunk did not unload";
  viewer.set(ecs::Position{32.0, 0.0, 32.0});
  for (int i = 0; i < 200 && ChunkEntity(world, 0, 1).id() == 0; ++i) Tick(world);
  const kecs::entity back = ChunkEntity(world, 0, 1);
  EXPECT_NE(back.id(), 0u);
  const terrain::HoleSpan again = terrain::ChunkHoleSpan(back);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), out.entrance_holes.begin(), out.entrance_holes.end()));
  return out;
}

TEST(DemoCaveWorld, LandsOnceTheSameForAnyWorkerCountAndCutsReloadedChunks) {
  const Outcome two = RunDemo(2);
  const Outcome sixteen = RunDemo(16);
  const Outcome again = RunDemo(2);
  EXPECT_FALSE(two.line.empty());
  EXPECT_EQ(two.line, sixteen.line);
  EXPECT_EQ(two.line, again.line);
  EXPECT_EQ(two.entrance_holes, sixteen.entrance_holes);
  std::printf("caves: %s\n", two.line.c_str());
}

}  // namespace
}  // namespace kemlin::caves
