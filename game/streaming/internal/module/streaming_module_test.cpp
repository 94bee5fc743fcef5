#include "game/streaming/api/streaming_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "game/streaming/api/chunk_streamer.h"
#include "game/streaming/api/cook_batch.h"
#include "game/streaming/api/settings.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::streaming {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

// A world with jobs, a seed, one viewer and the streaming module, run in lockstep.
class StreamingWorld : public ::testing::Test {
 public:
  void Start(const Config& config, double x, double z, std::int32_t threads = 5) {
    world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world.set(jobs::PoolSettings{threads, nullptr, true});
    ImportByName(world, "kemlin::ecs::Core");
    ImportByName(world, "kemlin::jobs::JobsModule");
    const auto def = worldgen::BuiltinWorldgenDefinition();
    const auto generator =
        worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
    ASSERT_TRUE(generator.has_value());
    world.set(ecs::WorldSeed{42, static_cast<std::uint32_t>(generator->GeneratorVersion())});
    world.set(config);
    ImportByName(world, "kemlin::streaming::Streaming");
    viewer = world.entity().set(ecs::Position{x, 0.0, z}).add<worldgen::Viewer>();
  }
  std::vector<std::uint64_t> Keys() {
    std::vector<std::uint64_t> keys;
    world.each<const ecs::ChunkCoord, const worldgen::TerrainChunk>(
        [&](kecs::entity, const ecs::ChunkCoord& c, const worldgen::TerrainChunk& t) {
          EXPECT_EQ(t.key, ecs::ChunkKey(c));
          keys.push_back(t.key);
        });
    return keys;
  }
  kecs::world world;
  kecs::entity viewer;
};

TEST_F(StreamingWorld, LoadsTheDiscNearestFirstAndReleasesWhenTheViewerLeaves) {
  Start(Config{1, 1, 16, 4, true}, 10.0, 10.0);
  world.progress();  // launches
  world.progress();  // commits four
  auto keys = Keys();
  ASSERT_EQ(keys.size(), 4u);
  world.progress();
  keys = Keys();
  ASSERT_EQ(keys.size(), 5u);
  const worldgen::TerrainChunks* chunks = world.get<worldgen::TerrainChunks>();
  ASSERT_NE(chunks, nullptr);
  EXPECT_EQ(chunks->chunks.size(), 5u);
  // Far away: every chunk goes and its slot is freed.
  viewer.set(ecs::Position{64.0 * 100, 0.0, 0.0});
  world.progress();
  for (std::uint64_t key : Keys()) EXPECT_GT(ecs::ChunkCoordOfKey(key).x, 90);
  EXPECT_EQ(world.get<worldgen::TerrainChunks>()->free.size(), 5u);
}

TEST_F(StreamingWorld, RadiusTwelveLoads441Chunks) {
  Start(Config{12, 12, 1000, 1000, true}, 10.0, 10.0);
  for (int i = 0; i < 3; ++i) world.progress();
  const auto keys = Keys();
  EXPECT_EQ(keys.size(), 441u);
  std::vector<std::uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(StreamingWorld, ChunkMinusOneLoadsOnce) {
  Start(Config{0, 0, 16, 4, true}, -10.0, -10.0);
  for (int i = 0; i < 5; ++i) world.progress();
  EXPECT_EQ(Keys(), std::vector<std::uint64_t>{ecs::ChunkKey({-1, -1})});
}

TEST_F(StreamingWorld, WithoutViewersEverythingGoesAndNothingLaunches) {
  Start(Config{1, 1, 16, 16, false}, 10.0, 10.0);
  world.progress();
  world.progress();
  ASSERT_EQ(Keys().size(), 5u);
  viewer.destruct();
  for (int i = 0; i < 3; ++i) world.progress();
  EXPECT_TRUE(Keys().empty());
}

TEST_F(StreamingWorld, AViewerLeavingWhileABatchCooksGetsNoEntities) {
  Start(Config{1, 1, 16, 16, true}, 10.0, 10.0);
  world.progress();  // launches the five chunks around (0, 0)
  viewer.set(ecs::Position{6400.0, 0.0, 6400.0});
  world.progress();  // the batch completes without entities; the next one starts
  EXPECT_TRUE(Keys().empty());
  EXPECT_TRUE(world.get<worldgen::TerrainChunks>()->chunks.empty());
  world.progress();
  const auto keys = Keys();
  EXPECT_EQ(keys.size(), 5u);
  for (std::uint64_t key : keys) EXPECT_GE(ecs::ChunkCoordOfKey(key).x, 99);
}

TEST_F(StreamingWorld, ChunksOnTheUnloadRadiusStay) {
  Start(Config{2, 2, 16, 16, true}, 10.0, 10.0);
  for (int i = 0; i < 3; ++i) world.progress();
  ASSERT_EQ(Keys().size(), 13u);
  // One chunk east: (−1, 0) is exactly 2 away and stays; (−2, 0), (0, ±2) and (−1, ±1)
  // are farther and go.
  viewer.set(ecs::Position{74.0, 0.0, 10.0});
  world.progress();
  for (std::uint64_t key : Keys()) {
    const ecs::ChunkCoord c = ecs::ChunkCoordOfKey(key);
    const std::int64_t dx = c.x - 1, dz = c.z;
    EXPECT_LE(dx * dx + dz * dz, 4) << c.x << ", " << c.z;
  }
  const auto keys = Keys();
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_TRUE(std::find(keys.begin(), keys.end(), ecs::ChunkKey({-1, 0})) != keys.end());
}

TEST_F(StreamingWorld, CookStepActionsRunOnTheNewEntityInNameOrder) {
  struct Marks {
    std::vector<int> order;
  };
  world.component<Marks>();
  ChunkCooks cooks;
  cooks.steps["z.last"] = [](const worldgen::TerrainChunkData&) -> CommitAction {
    return [](kecs::entity e) {
      Marks marks = e.has<Marks>() ? *e.get<Marks>() : Marks{};
      marks.order.push_back(2);
      e.set(marks);
    };
  };
  cooks.steps["a.first"] = [](const worldgen::TerrainChunkData&) -> CommitAction {
    return [](kecs::entity e) { e.set(Marks{{1}}); };
  };
  Start(Config{0, 0, 16, 4, true}, 10.0, 10.0);
  world.set(std::move(cooks));
  world.progress();
  world.progress();
  int seen = 0;
  world.each<const worldgen::TerrainChunk, const Marks>([&](kecs::entity, const worldgen::TerrainChunk&, const Marks& m) {
    ++seen;
    EXPECT_EQ(m.order, (std::vector<int>{1, 2}));
  });
  EXPECT_EQ(seen, 1);
}

TEST_F(StreamingWorld, NoCommitsPerRunNeverCompletesABatch) {
  Start(Config{1, 1, 2, 0, true}, 10.0, 10.0);
  for (int i = 0; i < 4; ++i) world.progress();
  EXPECT_TRUE(Keys().empty());
}

TEST_F(StreamingWorld, NoBatchSizeLaunchesNothing) {
  Start(Config{1, 1, 0, 4, false}, 10.0, 10.0);
  for (int i = 0; i < 3; ++i) world.progress();
  EXPECT_TRUE(Keys().empty());
}

// The keys that appear in each of `runs` runs of a lockstep world whose background pool
// has threads − 1 workers.
std::vector<std::vector<std::uint64_t>> LockstepRuns(std::int32_t threads, int runs) {
  struct Run : StreamingWorld {
    void TestBody() override {}
  } w;
  w.Start(Config{3, 4, 7, 3, false}, 100.0, -30.0, threads);
  std::vector<std::uint64_t> seen;
  std::vector<std::vector<std::uint64_t>> out;
  for (int i = 0; i < runs; ++i) {
    w.world.progress();
    out.emplace_back();
    for (std::uint64_t key : w.Keys()) {
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        seen.push_back(key);
        out.back().push_back(key);
      }
    }
    std::sort(out.back().begin(), out.back().end());
  }
  return out;
}

TEST(StreamingLockstep, TwoAndSixteenWorkersCommitTheSameKeysInTheSameRuns) {
  const auto two = LockstepRuns(3, 16);
  const auto sixteen = LockstepRuns(17, 16);
  EXPECT_EQ(two, sixteen);
  std::size_t total = 0;
  for (const auto& run : two) {
    EXPECT_LE(run.size(), 3u);
    total += run.size();
  }
  EXPECT_EQ(total, 29u);
}

TEST_F(StreamingWorld, TierSetsTheRadii) {
  Start(DefaultConfig(), 10.0, 10.0);
  world.set(quality::ActiveTier{quality::kMedium});
  const Config* config = world.get<Config>();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->load_radius_chunks, 9);
  EXPECT_EQ(config->unload_radius_chunks, 11);
}

}  // namespace
}  // namespace kemlin::streaming
