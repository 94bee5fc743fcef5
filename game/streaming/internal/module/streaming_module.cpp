#include "game/streaming/api/streaming_module.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "game/streaming/api/chunk_streamer.h"
#include "game/streaming/api/cook_batch.h"
#include "game/streaming/api/settings.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace kemlin::streaming {
namespace internal {

struct State {
  std::optional<worldgen::TerrainGenerator> generator;
  std::unique_ptr<CookBatch> batch;
  std::vector<ViewerChunk> viewers;
  std::vector<kecs::entity_t> release_list;
  std::vector<std::uint64_t> candidates;
  std::vector<ecs::ChunkCoord> launch;
  KnownChunks known;
  ~State() { batch.reset(); }  // waits for the cooks before the generator goes
};

struct Runtime {
  std::shared_ptr<State> state;
};

}  // namespace internal
namespace {

using internal::Runtime;
using internal::State;

void Tick(kecs::world world, State& state) {
  const ecs::WorldSeed* seed = world.get<ecs::WorldSeed>();
  if (seed == nullptr) return;
  const ecs::WorldSeed world_seed = *seed;
  const Config* set = world.get<Config>();
  const Config settings = set != nullptr ? *set : DefaultConfig();

  state.viewers.clear();
  world.query_builder_of<const ecs::Position>().with<worldgen::Viewer>().build_typed<const ecs::Position>().each(
      [&](const ecs::Position& p) {
        if (auto chunk = ChunkOfViewer({p.x, p.y, p.z})) state.viewers.push_back(*chunk);
      });
  state.known.Clear();
  state.release_list.clear();
  world.each<const ecs::ChunkCoord, const worldgen::TerrainChunk>(
      [&](kecs::entity e, const ecs::ChunkCoord& coord, const worldgen::TerrainChunk&) {
        const std::uint64_t key = ecs::ChunkKey(coord);
        if (OutOfReach(key, state.viewers, settings.unload_radius_chunks)) {
          state.release_list.push_back(e.id());
        } else {
          state.known.Insert(key);
        }
      });
  for (kecs::entity_t e : state.release_list) world.entity(e).destruct();

  CookBatch& batch = *state.batch;
  if ((settings.synchronous || world.has<jobs::Lockstep>()) && batch.Launched()) batch.WaitQuietly();
  const bool complete = batch.CommitPass(
      settings.max_commits_per_tick, state.known, [&](CookSlot& slot, std::vector<CommitAction>& actions) {
        if (!slot.ok || OutOfReach(slot.key, state.viewers, settings.unload_radius_chunks)) return false;
        kecs::entity e = world.entity();
        e.set(ecs::ChunkCoordOfKey(slot.key));
        for (CommitAction& action : actions) {
          if (action) action(e);
        }
        if (!world.has<worldgen::TerrainChunks>()) world.set(worldgen::TerrainChunks{});
        const worldgen::TerrainChunk handle = world.get_mut<worldgen::TerrainChunks>()->Store({}, slot.data);
        e.set(handle);
        return true;
      });
  if (!complete) return;
  if (batch.Launched() && !batch.Landed()) return;
  batch.Reset();
  CollectCandidates(state.viewers, settings.load_radius_chunks, state.known, state.candidates);
  const std::size_t n = std::min<std::size_t>(state.candidates.size(), settings.max_in_flight);
  if (n == 0) return;
  state.launch.clear();
  for (std::size_t i = 0; i < n; ++i) state.launch.push_back(ecs::ChunkCoordOfKey(state.candidates[i]));
  batch.Launch(state.launch, world_seed, world.get<ChunkCooks>());
}

}  // namespace

Streaming::Streaming(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Streaming>();
  ecs::AddTrait<ecs::trait::Derived>(ecs::ReflectMembers<Config>(world.component<Config>(kecs::root)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<ChunkCooks>(kecs::root)));
  ecs::AddTrait<ecs::trait::Derived>(world.component<worldgen::TerrainChunk>(kecs::root));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<worldgen::TerrainChunks>(kecs::root)));
  world.component<worldgen::Viewer>(kecs::root);
  if (!world.has<worldgen::TerrainChunks>()) world.set(worldgen::TerrainChunks{});
  world.observer<const worldgen::TerrainChunk>("ReleaseTerrainChunk")
      .event(kecs::OnRemove)
      .each([](kecs::entity e, const worldgen::TerrainChunk& handle) {
        if (auto* chunks = e.world().get_mut<worldgen::TerrainChunks>()) chunks->Release(handle);
      });
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<Runtime>(kecs::root)));
  if (!world.has<Config>()) world.set(DefaultConfig());
  quality::FollowTier(world, "Streaming", [world](quality::Tier tier) mutable {
    Config config = world.has<Config>() ? *world.get<Config>() : DefaultConfig();
    ApplyLoadRadius(config, TierLoadRadius(tier));
    world.set(config);
  });

  const jobs::Jobs* jobs = world.get<jobs::Jobs>();
  if (jobs == nullptr || jobs->scheduler == nullptr) {
    kecs::os::log(kecs::os::kLogError, "game/streaming/internal/module", 90,
                  "streaming: no jobs::Jobs singleton set before import; chunk streaming is off");
    return;
  }
  auto state = std::make_shared<State>();
  const auto def = worldgen::BuiltinWorldgenDefinition();
  state->generator = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  if (!state->generator) std::abort();
  state->batch = std::make_unique<CookBatch>(jobs::ModuleLane(jobs, world.get<jobs::Background>()), &*state->generator);
  world.set(Runtime{state});

  const kecs::entity system =
      world.system_builder("StreamChunks").kind(kecs::PreUpdate).immediate().run([](kecs::iter& it) {
        while (it.next()) {
        }
        const kecs::world w = it.world();
        const Runtime* runtime = w.get<Runtime>();
        if (runtime != nullptr && runtime->state != nullptr) Tick(w, *runtime->state);
      });
  ecs::SystemWrites<Runtime>(system);
  ecs::SystemReads<ecs::WorldSeed>(system);
  ecs::SystemReads<Config>(system);
  ecs::SystemReads<jobs::Lockstep>(system);
  ecs::SystemReads<ecs::Position>(system);
  ecs::SystemWrites<ecs::ChunkCoord>(system);
  ecs::SystemWrites<worldgen::TerrainChunk>(system);
  ecs::SystemWrites<worldgen::TerrainChunks>(system);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::streaming::Streaming",
                                               [](kecs::world& world) { world.import<Streaming>(); });

}  // namespace
}  // namespace kemlin::streaming
