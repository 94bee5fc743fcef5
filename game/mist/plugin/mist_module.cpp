#include <memory>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/volumetrics/api/fog_medium.h"
#include "game/mist/api/mist.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::mist {
namespace {

template <class T>
kecs::entity RegisterDerived(const kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world));
}

// The context of "Mist": the chunk query and the list it refills each frame (its storage kept).
struct MistContext {
  kecs::typed_query<const ecs::ChunkCoord, const ChunkLowGround> chunks;
  std::shared_ptr<std::vector<ChunkLow>> list;
};

void SetLowGround(kecs::entity e, const worldgen::TerrainChunk& handle) {
  const worldgen::TerrainChunks* store = e.world().get<worldgen::TerrainChunks>();
  const worldgen::TerrainChunkData* chunk = store != nullptr ? store->Resolve(handle) : nullptr;
  if (chunk != nullptr) e.set(ChunkLowGround{LowestCellMean(*chunk)});
}

void RunMist(kecs::world world, MistContext& context) {
  MistState* state = world.get_mut<MistState>();
  render::volumetrics::FogMedium* fog = world.get_mut<render::volumetrics::FogMedium>();
  const render::FrameView* view = world.get<render::FrameView>();
  if (state == nullptr || fog == nullptr || view == nullptr) return;
  const MistLookValues look = ReadMistLook();
  const env::CelestialState* celestial = world.get<env::CelestialState>();
  const env::WorldClock* clock = world.get<env::WorldClock>();
  const env::WeatherState* weather = world.get<env::WeatherState>();
  const MistInputs inputs =
      GatherMistInputs(weather != nullptr ? *weather : env::WeatherState{}, clock != nullptr ? *clock : env::WorldClock{},
                       celestial != nullptr ? *celestial : env::CelestialState{});
  std::vector<ChunkLow>& list = *context.list;
  list.clear();
  context.chunks.each([&](kecs::entity, const ecs::ChunkCoord& coord, const ChunkLowGround& low) {
    // Centimetres in 32 bits, as the chunk coordinates are stored.
    const auto x_cm = static_cast<std::int32_t>(static_cast<std::uint32_t>(coord.x) * 6400u);
    const auto z_cm = static_cast<std::int32_t>(static_cast<std::uint32_t>(coord.z) * 6400u);
    list.push_back(ChunkLow{static_cast<double>(x_cm) / 100.0 + 32.0, static_cast<double>(z_cm) / 100.0 + 32.0,
                            low.height_m});
  });
  StepMist(look, inputs, list, view->position[0], view->position[2], view->frame_seconds, *state, *fog);
}

}  // namespace

MistModule::MistModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<MistModule>();
  RegisterDerived<ecs::ChunkCoord>(world);
  RegisterDerived<worldgen::TerrainChunk>(world);
  env::RegisterWeatherState(world);
  env::RegisterWorldClock(world);
  env::RegisterCelestialState(world);
  ecs::SetSingleton(RegisterDerived<MistState>(world));
  RegisterDerived<ChunkLowGround>(world);
  ecs::SetSingleton(RegisterDerived<worldgen::TerrainChunks>(world));
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Local>(world.component<render::volumetrics::FogMedium>());
  render::RegisterFrameView(world);
  if (!world.has<MistState>()) world.set(MistState{});

  world.observer<const worldgen::TerrainChunk>("MistLowGround")
      .event(kecs::OnSet)
      .yield_existing()
      .each([](kecs::entity e, const worldgen::TerrainChunk& handle) { SetLowGround(e, handle); });

  auto context = std::make_shared<MistContext>(
      MistContext{world.query_cached<const ecs::ChunkCoord, const ChunkLowGround>(),
                  std::make_shared<std::vector<ChunkLow>>()});
  const kecs::entity system =
      ecs::SystemKind<ecs::phase::FrameBegin>(world.system("Mist")).run([context](kecs::iter& it) {
        while (it.next()) {
        }
        RunMist(it.world(), *context);
      });
  ecs::SystemWrites<MistState>(system);
  ecs::SystemWrites<render::volumetrics::FogMedium>(system);
  ecs::SystemReads<render::FrameView>(system);
  ecs::SystemReads<env::WeatherState>(system);
  ecs::SystemReads<env::WorldClock>(system);
  ecs::SystemReads<env::CelestialState>(system);
  ecs::SystemReads<ecs::ChunkCoord>(system);
  ecs::SystemReads<ChunkLowGround>(system);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::mist::MistModule",
                                               [](kecs::world& world) { world.import<MistModule>(); });

}  // namespace
}  // namespace kemlin::mist
