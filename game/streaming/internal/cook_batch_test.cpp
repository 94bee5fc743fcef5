#include "game/streaming/api/cook_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "game/streaming/api/chunk_streamer.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::streaming {
namespace {

const worldgen::TerrainGenerator& Builtin() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

ecs::WorldSeed Seed() { return {42, static_cast<std::uint32_t>(Builtin().GeneratorVersion())}; }

// A world with the jobs module imported; its background pool has threads − 1 workers.
class JobsWorld {
 public:
  explicit JobsWorld(std::int32_t threads) {
    world_.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world_.set(jobs::PoolSettings{threads, nullptr, false});
    const plugin::ImportFunction import = plugin::FindImport("kemlin::jobs::JobsModule");
    EXPECT_NE(import, nullptr);
    if (import != nullptr) import(world_);
  }
  jobs::Lane lane() const {
    return jobs::ModuleLane(world_.get<jobs::Jobs>(), world_.get<jobs::Background>());
  }

 private:
  kecs::world world_;
};

// The streamer's run loop with synchronous waits: commit the finished prefix, then launch
// the next nearest chunks once the batch is complete. Returns the keys committed per run.
std::vector<std::vector<std::uint64_t>> StreamRuns(jobs::Lane lane, int runs, const ChunkCooks* cooks) {
  CookBatch batch(lane, &Builtin());
  const ViewerChunk viewers[] = {*ChunkOfViewer({10.0, 0.0, 10.0})};
  std::set<std::uint64_t> loaded;
  KnownChunks known;
  std::vector<std::uint64_t> candidates;
  std::vector<std::vector<std::uint64_t>> log;
  for (int run = 0; run < runs; ++run) {
    log.emplace_back();
    known.Clear();
    for (std::uint64_t key : loaded) known.Insert(key);
    if (batch.Launched()) batch.WaitQuietly();
    const bool complete = batch.CommitPass(4, known, [&](CookSlot& slot, std::vector<CommitAction>& actions) {
      if (!slot.ok || OutOfReach(slot.key, viewers, 5)) return false;
      for (CommitAction& action : actions) {
        if (action) action(kecs::entity{});
      }
      EXPECT_EQ(slot.data.key, slot.key);
      loaded.insert(slot.key);
      log.back().push_back(slot.key);
      return true;
    });
    if (!complete || (batch.Launched() && !batch.Landed())) continue;
    batch.Reset();
    CollectCandidates(viewers, 3, known, candidates);
    const std::size_t n = std::min<std::size_t>(candidates.size(), 16);
    if (n == 0) continue;
    std::vector<ecs::ChunkCoord> chunks;
    for (std::size_t i = 0; i < n; ++i) chunks.push_back(ecs::ChunkCoordOfKey(candidates[i]));
    batch.Launch(chunks, Seed(), cooks);
  }
  return log;
}

TEST(CookBatch, LockstepRunsCommitTheSameKeysWhateverTheWorkers) {
  JobsWorld two(3), sixteen(17);  // 2 and 16 background workers
  const auto a = StreamRuns(two.lane(), 12, nullptr);
  const auto b = StreamRuns(sixteen.lane(), 12, nullptr);
  EXPECT_EQ(a, b);
  // Run 0 launches; runs 1-4 commit four each; the next batch starts in run 4.
  ASSERT_GE(a.size(), 12u);
  EXPECT_TRUE(a[0].empty());
  for (int run = 1; run <= 4; ++run) EXPECT_EQ(a[run].size(), 4u) << run;
  std::set<std::uint64_t> all;
  for (const auto& run : a) all.insert(run.begin(), run.end());
  EXPECT_EQ(all.size(), 29u);  // the radius-3 disc, each once
  EXPECT_EQ(a[1].front(), ecs::ChunkKey({0, 0}));
}

TEST(CookBatch, StepsRunInNameOrderAndTheirActionsAtCommit) {
  JobsWorld pool(5);
  std::vector<std::string> order;
  std::atomic<int> cooked{0};
  ChunkCooks cooks;
  cooks.steps["terrain.b"] = [&](const worldgen::TerrainChunkData&) -> CommitAction {
    ++cooked;
    return [&](kecs::entity) { order.push_back("terrain.b"); };
  };
  cooks.steps["terrain.a"] = [&](const worldgen::TerrainChunkData&) -> CommitAction {
    return [&](kecs::entity) { order.push_back("terrain.a"); };
  };
  cooks.steps["terrain.empty"] = CookStep{};
  const auto log = StreamRuns(pool.lane(), 2, &cooks);
  ASSERT_EQ(log[1].size(), 4u);
  EXPECT_EQ(cooked.load(), 16);
  ASSERT_EQ(order.size(), 8u);
  for (std::size_t i = 0; i < order.size(); i += 2) {
    EXPECT_EQ(order[i], "terrain.a");
    EXPECT_EQ(order[i + 1], "terrain.b");
  }
}

TEST(CookBatch, FinishedSlotsWaitBehindAnUnfinishedOne) {
  JobsWorld pool(5);
  CookBatch batch(pool.lane(), &Builtin());
  std::atomic<bool> release{false};
  ChunkCooks cooks;
  cooks.steps["hold.first"] = [&](const worldgen::TerrainChunkData& data) -> CommitAction {
    if (data.key == ecs::ChunkKey({0, 0})) {
      while (!release.load()) std::this_thread::yield();
    }
    return {};
  };
  const std::vector<ecs::ChunkCoord> chunks = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  batch.Launch(chunks, Seed(), &cooks);
  KnownChunks known;
  std::vector<std::uint64_t> committed;
  auto commit = [&](CookSlot& slot, std::vector<CommitAction>&) {
    committed.push_back(slot.key);
    return true;
  };
  // Give the other workers time to finish their four chunks.
  for (int i = 0; i < 200 && committed.empty(); ++i) {
    EXPECT_FALSE(batch.CommitPass(16, known, commit));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(committed.empty());
  EXPECT_EQ(known.size(), 5u);
  release.store(true);
  batch.WaitQuietly();
  EXPECT_TRUE(batch.CommitPass(16, known, commit));
  std::vector<std::uint64_t> expected;
  for (const auto& c : chunks) expected.push_back(ecs::ChunkKey(c));
  EXPECT_EQ(committed, expected);
}

TEST(CookBatch, AStoppedLaneLeavesSlotsNotDone) {
  JobsWorld pool(5);
  std::atomic<bool> stop{true};
  CookBatch batch(jobs::Lane{pool.lane().scheduler, &stop}, &Builtin());
  const std::vector<ecs::ChunkCoord> chunks = {{0, 0}, {1, 0}, {2, 0}};
  batch.Launch(chunks, Seed(), nullptr);
  batch.WaitQuietly();
  EXPECT_TRUE(batch.Landed());
  KnownChunks known;
  int committed = 0;
  EXPECT_FALSE(batch.CommitPass(16, known, [&](CookSlot&, std::vector<CommitAction>&) { return ++committed > 0; }));
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(known.size(), 3u);
}

TEST(CookBatch, FailedCooksCompleteWithoutEntities) {
  JobsWorld pool(5);
  CookBatch batch(pool.lane(), &Builtin());
  const std::vector<ecs::ChunkCoord> chunks = {{0, 0}, {1, 0}};
  ecs::WorldSeed other = Seed();
  other.generator_version += 1;
  batch.Launch(chunks, other, nullptr);
  batch.WaitQuietly();
  KnownChunks known;
  int ok = 0;
  // Failed chunks do not count toward the cap of one.
  EXPECT_TRUE(batch.CommitPass(1, known, [&](CookSlot& slot, std::vector<CommitAction>&) {
    ok += slot.ok ? 1 : 0;
    return false;
  }));
  EXPECT_EQ(ok, 0);
}

}  // namespace
}  // namespace kemlin::streaming
