#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/landing.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/plugin/api/import.h"
#include "engine/water/api/water_module.h"
#include "game/water/api/water_producer.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::game_water {
namespace detail {

// The generator and the pending "water field" job. Dropping the landing waits for its job,
// so the result it writes is alive until the job has finished; the landing goes before the
// generator.
struct State {
  std::shared_ptr<const worldgen::TerrainGenerator> generator;
  std::unique_ptr<jobs::Landing<water::WaterGridRef>> job;
};

// Keeps the state alive as long as the world.
struct Runtime {
  std::shared_ptr<State> state;
};

}  // namespace detail

namespace {

void StartBuild(kecs::world& world, detail::State& state, kecs::entity_t land, const ecs::WorldSeed& seed) {
  const jobs::Lane lane = jobs::ModuleLane(world.get<jobs::Jobs>(), world.get<jobs::Background>());
  // The pending job's result is thrown away.
  state.job.reset();
  if (lane.scheduler == nullptr) {
    water::PublishWaterField(world, BuildWaterGrid(*state.generator, seed));
    return;
  }
  state.job = std::make_unique<jobs::Landing<water::WaterGridRef>>();
  const std::shared_ptr<const worldgen::TerrainGenerator> generator = state.generator;
  state.job->Submit(lane, "water field", [generator, seed]() -> water::WaterGridRef {
    return BuildWaterGrid(*generator, seed);
  });
  world.entity(land).enable();
}

void Land(kecs::world& world, detail::State& state, kecs::entity_t system) {
  if (!state.job) return;
  {
    // Expected: the field lands at this tick however long it took.
    jobs::SuppressFrameWaits quiet;
    state.job->Wait();
  }
  // A job its lane cancelled stored nothing: nothing is published.
  if (water::WaterGridRef* result = state.job->Result(); result != nullptr) {
    water::PublishWaterField(world, std::move(*result));
  }
  state.job.reset();
  world.entity(system).disable();
}

}  // namespace

WaterProducer::WaterProducer(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<WaterProducer>();
  ecs::RegisterWorldSeed(world);
  water::RegisterWaterField(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Jobs>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Background>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<detail::Runtime>(world)));

  const auto definition = worldgen::BuiltinWorldgenDefinition();
  std::optional<worldgen::TerrainGenerator> made = worldgen::MakeTerrainGenerator(
      reinterpret_cast<const std::uint8_t*>(definition.data()), definition.size(), 0);
  if (!made) std::abort();  // the built-in worldgen data is broken
  auto state = std::make_shared<detail::State>();
  state->generator = std::make_shared<const worldgen::TerrainGenerator>(std::move(*made));
  world.set(detail::Runtime{state});

  const kecs::entity land =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("WaterFieldLand")).run([state](kecs::iter& it) {
        while (it.next()) {
        }
        kecs::world w = it.world();
        Land(w, *state, it.system());
      });
  const kecs::entity_t land_id = land.id();
  world.entity(land_id).disable();
  world.observer<const ecs::WorldSeed>("WaterFieldSeed")
      .event(kecs::OnSet)
      .yield_existing()
      .each([state, land_id](kecs::entity e, const ecs::WorldSeed& seed) {
        kecs::world w = e.world();
        StartBuild(w, *state, land_id, seed);
      });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::game_water::WaterProducer",
                                               [](kecs::world& world) { world.import<WaterProducer>(); });

}  // namespace
}  // namespace kemlin::game_water
