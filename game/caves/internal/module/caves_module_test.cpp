#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string_view>

#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/vfx/api/surface_material.h"
#include "game/caves/api/caves.h"
#include "game/terrain/api/terrain.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::caves {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::uint64_t Fnv(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

class CavesModuleTest : public ::testing::Test {
 protected:
  // `pool_threads` > 0 imports the jobs module with that many threads (and lockstep).
  void Build(std::int32_t pool_threads = 0, bool lockstep = false, bool physics = false) {
    if (pool_threads > 0) {
      world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
      world.set(jobs::PoolSettings{pool_threads, nullptr, lockstep});
    }
    ImportByName(world, "kemlin::ecs::Core");
    if (pool_threads > 0) ImportByName(world, "kemlin::jobs::JobsModule");
    if (physics) ImportByName(world, "kemlin::physics::PhysicsModule");
    world.import<CavesModule>();
    world.observer<const terrain::ChunkHoles>("CountHoleSets").event(kecs::OnSet).each(
        [this](kecs::entity e, const terrain::ChunkHoles&) { ++hole_sets[e.id()]; });
  }

  kecs::entity LoadChunk(std::int32_t cx, std::int32_t cz, std::int32_t height_cm = 1250) {
    if (!world.has<worldgen::TerrainChunks>()) world.set(worldgen::TerrainChunks{});
    auto data = std::make_unique<worldgen::TerrainChunkData>();
    data->key = worldgen::ChunkKey(cx, cz);
    for (std::int32_t& h : data->heights) h = height_cm;
    const worldgen::TerrainChunk handle = world.get_mut<worldgen::TerrainChunks>()->Store({}, *data);
    kecs::entity e = world.entity();
    e.set(handle);
    chunks[{cx, cz}] = e.id();
    return e;
  }

  void UnloadChunk(std::int32_t cx, std::int32_t cz) {
    kecs::entity e = world.entity(chunks.at({cx, cz}));
    world.get_mut<worldgen::TerrainChunks>()->Release(*e.get<worldgen::TerrainChunk>());
    e.destruct();
    chunks.erase({cx, cz});
  }

  // Every chunk the demo cave at (50, 67) needs, and one beyond.
  void LoadDemoGround() {
    for (std::int32_t cz = -1; cz <= 3; ++cz) {
      for (std::int32_t cx = -1; cx <= 3; ++cx) LoadChunk(cx, cz);
    }
  }

  kecs::entity AddSite(double x, double z, std::uint64_t seed = 0xc4fe5eed) {
    return world.entity().set(CaveSite{x, z, seed, 135.0f, 0.0f, 0.0f});
  }

  terrain::HoleSpan Holes(std::int32_t cx, std::int32_t cz) {
    return terrain::ChunkHoleSpan(world.entity(chunks.at({cx, cz})));
  }

  kecs::world world;
  std::map<std::pair<std::int32_t, std::int32_t>, kecs::entity_t> chunks;
  std::map<kecs::entity_t, int> hole_sets;
};

TEST_F(CavesModuleTest, AWorldWithoutSitesDoesNothing) {
  Build();
  LoadDemoGround();
  Tick(world);
  Tick(world);
  EXPECT_TRUE(world.get<CaveColumns>()->columns.empty());
  EXPECT_TRUE(hole_sets.empty());
}

TEST_F(CavesModuleTest, WithoutPoolsOrPhysicsTheCaveLandsInTheRunThatFindsItsGround) {
  Build();
  LoadDemoGround();
  kecs::entity site = AddSite(50.4, 66.6);
  Tick(world);
  const CaveBuilt* built = site.get<CaveBuilt>();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->x, 50.0);
  EXPECT_EQ(built->z, 67.0);
  EXPECT_EQ(built->y, 12.5);
  EXPECT_EQ(built->body, 0xFFFFFFFFu);
  EXPECT_GT(built->triangles, 1000u);
  EXPECT_GT(built->holes, 0u);
  EXPECT_FALSE(Holes(0, 1).empty());
  EXPECT_FALSE(world.get<CaveColumns>()->columns.empty());
  EXPECT_EQ(world.query<const vfx::SurfaceMaterial>().count(), 0);

  // Never built again, even when its site is set anew.
  const std::size_t columns = world.get<CaveColumns>()->columns.size();
  site.set(CaveSite{50.0, 67.0, 1, 0.0f, 0.0f, 0.0f});
  Tick(world);
  EXPECT_EQ(world.get<CaveColumns>()->columns.size(), columns);
}

TEST_F(CavesModuleTest, WaitsForEveryChunkUnderTheGroundRectangle) {
  Build();
  LoadDemoGround();
  UnloadChunk(1, 1);
  kecs::entity site = AddSite(50, 67);
  Tick(world);
  Tick(world);
  EXPECT_FALSE(site.has<CaveBuilt>());
  LoadChunk(1, 1);
  Tick(world);
  EXPECT_TRUE(site.has<CaveBuilt>());
}

TEST_F(CavesModuleTest, ChunksGetTheCutsWhenTheyLoadAgainAndReloadsWithTheSameHolesSetNothing) {
  Build();
  LoadDemoGround();
  kecs::entity site = AddSite(50, 67);
  Tick(world);
  ASSERT_TRUE(site.has<CaveBuilt>());
  const std::vector<std::uint64_t> cut(Holes(0, 1).begin(), Holes(0, 1).end());
  ASSERT_FALSE(cut.empty());

  // Stream out and in: a new entity, cut again.
  UnloadChunk(0, 1);
  kecs::entity again = LoadChunk(0, 1);
  const terrain::HoleSpan holes = Holes(0, 1);
  EXPECT_TRUE(std::equal(holes.begin(), holes.end(), cut.begin(), cut.end()));
  EXPECT_EQ(hole_sets[again.id()], 1);

  // The same entity committed again while it holds exactly the cuts is not set again.
  again.set(*again.get<worldgen::TerrainChunk>());
  EXPECT_EQ(hole_sets[again.id()], 1);

  // A chunk the caves never cut gets no holes.
  const kecs::entity plain = LoadChunk(9, 9);
  EXPECT_FALSE(plain.has<terrain::ChunkHoles>());
}

TEST_F(CavesModuleTest, ACaveLandedWhileAChunkIsUnloadedCutsItWhenItLoads) {
  Build(4, true);
  LoadDemoGround();
  kecs::entity site = AddSite(50, 67);
  Tick(world);  // the build starts with every chunk loaded
  UnloadChunk(0, 1);
  Tick(world);  // and lands while the entrance's chunk is away
  ASSERT_TRUE(site.has<CaveBuilt>());
  EXPECT_FALSE(Holes(0, 0).empty());
  const kecs::entity e = LoadChunk(0, 1);
  EXPECT_TRUE(e.has<terrain::ChunkHoles>());
  EXPECT_FALSE(Holes(0, 1).empty());
}

TEST_F(CavesModuleTest, TwoCavesCuttingOneChunkLeaveTheUnion) {
  Build();
  LoadDemoGround();
  const kecs::entity a = AddSite(50, 67);
  Tick(world);
  ASSERT_TRUE(a.has<CaveBuilt>());
  const std::vector<std::uint64_t> first(Holes(0, 1).begin(), Holes(0, 1).end());
  const kecs::entity b = AddSite(58, 75, 99);
  Tick(world);
  ASSERT_TRUE(b.has<CaveBuilt>());
  const terrain::HoleSpan both = Holes(0, 1);
  ASSERT_EQ(both.size(), first.size());
  bool grew = false;
  for (std::size_t w = 0; w < both.size(); ++w) {
    EXPECT_EQ(both[w] & first[w], first[w]) << w;
    grew = grew || both[w] != first[w];
  }
  EXPECT_TRUE(grew);
  // Columns of both caves, in order, the earlier cave's first on shared columns.
  const auto& columns = world.get<CaveColumns>()->columns;
  for (std::size_t i = 1; i < columns.size(); ++i) {
    EXPECT_TRUE(columns[i - 1].z < columns[i].z || (columns[i - 1].z == columns[i].z && columns[i - 1].x <= columns[i].x));
  }
}

TEST_F(CavesModuleTest, InLockstepABuildStartedInOneRunLandsInTheNext) {
  Build(4, true);
  ASSERT_TRUE(world.has<jobs::Lockstep>());
  LoadDemoGround();
  kecs::entity site = AddSite(50, 67);
  jobs::MarkGameThread();
  jobs::EnableFrameWaitStats(true);
  const std::uint64_t waits = jobs::GameThreadWaits();
  Tick(world);
  EXPECT_FALSE(site.has<CaveBuilt>());
  Tick(world);
  EXPECT_TRUE(site.has<CaveBuilt>());
  // The lock-step wait for the build is not a frame wait.
  EXPECT_EQ(jobs::GameThreadWaits(), waits);
  jobs::EnableFrameWaitStats(false);
}

TEST_F(CavesModuleTest, TheSynchronousFlagLandsWithinTheRunEvenWithAPool) {
  Build(4, false);
  world.set(CavesSettings{true});
  LoadDemoGround();
  kecs::entity site = AddSite(50, 67);
  Tick(world);
  EXPECT_TRUE(site.has<CaveBuilt>());
}

TEST_F(CavesModuleTest, WithPhysicsTheCaveGetsAStaticBodyAndASurfaceMaterial) {
  Build(0, false, true);
  LoadDemoGround();
  kecs::entity site = AddSite(50, 67);
  Tick(world);
  const CaveBuilt* built = site.get<CaveBuilt>();
  ASSERT_NE(built, nullptr);
  EXPECT_NE(built->body, 0xFFFFFFFFu);
  int materials = 0;
  world.each<const vfx::SurfaceMaterial>([&](const vfx::SurfaceMaterial& m) {
    ++materials;
    EXPECT_EQ(m.body, built->body);
    EXPECT_EQ(m.matter_key, Fnv("limestone"));
    EXPECT_EQ(m.flags, 0);
  });
  EXPECT_EQ(materials, 1);
}

TEST(CaveHoleMasks, SlotsGenerationsAndStaleHandles) {
  terrain::HoleMasks pool;
  terrain::HoleMask mask{};
  mask[0] = 1;
  struct Step {
    const char* what;
    int release;  // slot to release first, -1 none
    std::uint32_t slot, generation;
  } steps[] = {
      {"first mask", -1, 0, 1}, {"second", -1, 1, 1}, {"third", -1, 2, 1}, {"fourth", -1, 3, 1},
      {"fifth", -1, 4, 1},      {"sixth", -1, 5, 1},  {"reuse 3", 3, 3, 2}, {"reuse 0", 0, 0, 2},
  };
  std::vector<terrain::ChunkHoles> handles;
  for (const Step& s : steps) {
    if (s.release >= 0) pool.Release(handles[static_cast<std::size_t>(s.release)]);
    const terrain::ChunkHoles h = pool.Add(mask);
    EXPECT_EQ(h.slot, s.slot) << s.what;
    EXPECT_EQ(h.generation, s.generation) << s.what;
    if (s.release < 0) handles.push_back(h);
  }
  EXPECT_FALSE(pool.Valid(handles[3]));  // stale after its slot was freed
  // Freeing 3 and then 5 gives 5 first, then 3.
  terrain::HoleMasks two;
  std::vector<terrain::ChunkHoles> six;
  for (int i = 0; i < 6; ++i) six.push_back(two.Add(mask));
  two.Release(six[3]);
  two.Release(six[5]);
  EXPECT_EQ(two.Add(mask).slot, 5u);
  EXPECT_EQ(two.Add(mask).slot, 3u);
}

TEST_F(CavesModuleTest, AStaleHandleGetsANewSlotAndAMissingPoolIsMade) {
  Build();
  kecs::entity chunk = LoadChunk(0, 0);
  terrain::HoleMask mask{};
  mask[1] = 4;
  world.remove<terrain::HoleMasks>();
  terrain::SetChunkHoleMask(chunk, mask);
  ASSERT_TRUE(world.has<terrain::HoleMasks>());
  const terrain::ChunkHoles first = *chunk.get<terrain::ChunkHoles>();
  EXPECT_EQ(first.slot, 0u);
  EXPECT_EQ(first.generation, 1u);
  // Another chunk takes the slot after it is freed; the first chunk's old handle is stale.
  world.get_mut<terrain::HoleMasks>()->Release(first);
  kecs::entity other = LoadChunk(1, 0);
  terrain::SetChunkHoleMask(other, mask);
  EXPECT_EQ(other.get<terrain::ChunkHoles>()->slot, 0u);
  terrain::HoleMask mine{};
  mine[2] = 8;
  terrain::SetChunkHoleMask(chunk, mine);
  EXPECT_NE(chunk.get<terrain::ChunkHoles>()->slot, 0u);
  EXPECT_EQ(terrain::ChunkHoleSpan(other)[1], 4u);
}

}  // namespace
}  // namespace kemlin::caves
