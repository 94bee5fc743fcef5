// Chunks streamed per second: batches of 16 cooked on a background pool of 16 workers and
// committed in order, beside the same chunks cooked one after another on one thread (the
// baseline). The figure to compare with is the commit ceiling of 4 entities per run at
// 64 runs a second, 256 chunks/s, shown as the counter "commit_ceiling".

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "game/streaming/api/chunk_streamer.h"
#include "game/streaming/api/cook_batch.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::streaming {
namespace {

constexpr double kCommitCeiling = 256.0;

const worldgen::TerrainGenerator& Builtin() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

const ecs::WorldSeed& Seed() {
  static const ecs::WorldSeed seed{7, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
  return seed;
}

std::vector<ecs::ChunkCoord> Batch(std::int32_t k) {
  std::vector<ecs::ChunkCoord> chunks;
  for (std::int32_t i = 0; i < 16; ++i) chunks.push_back({(k * 16 + i) % 32 - 16, (k * 16 + i) / 32 % 32 - 16});
  return chunks;
}

void BM_StreamChunks16Workers(benchmark::State& state) {
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{17, nullptr, false});  // 16 background workers
  plugin::FindImport("kemlin::jobs::JobsModule")(world);
  CookBatch batch(jobs::ModuleLane(world.get<jobs::Jobs>(), world.get<jobs::Background>()), &Builtin());
  auto warm = std::make_unique<worldgen::TerrainChunkData>();
  worldgen::CookTerrainChunk(Builtin(), Seed(), 0, *warm);  // the erosion map, once
  KnownChunks known;
  std::int64_t committed = 0;
  std::int32_t k = 0;
  for (auto _ : state) {
    batch.Launch(Batch(k++), Seed(), nullptr);
    batch.WaitQuietly();
    known.Clear();
    batch.CommitPass(16, known, [&](CookSlot& slot, std::vector<CommitAction>&) {
      committed += slot.ok ? 1 : 0;
      return true;
    });
    batch.Reset();
  }
  state.SetItemsProcessed(committed);
  state.counters["commit_ceiling"] = kCommitCeiling;
}
BENCHMARK(BM_StreamChunks16Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_CookOneThread(benchmark::State& state) {
  auto chunk = std::make_unique<worldgen::TerrainChunkData>();
  worldgen::CookTerrainChunk(Builtin(), Seed(), 0, *chunk);
  std::int64_t cooked = 0;
  std::int32_t k = 0;
  for (auto _ : state) {
    for (const ecs::ChunkCoord& c : Batch(k++)) {
      cooked += worldgen::CookTerrainChunk(Builtin(), Seed(), ecs::ChunkKey(c), *chunk) ? 1 : 0;
    }
    benchmark::DoNotOptimize(chunk->hash);
  }
  state.SetItemsProcessed(cooked);
  state.counters["commit_ceiling"] = kCommitCeiling;
}
BENCHMARK(BM_Baseline_CookOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::streaming
