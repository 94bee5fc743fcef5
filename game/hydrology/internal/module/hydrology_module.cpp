#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/landing.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/log/api/log.h"
#include "engine/matter/flow/api/liquids.h"
#include "engine/plugin/api/import.h"
#include "game/hydrology/api/hydrology.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::hydrology {
namespace {

using SeedRef = std::shared_ptr<const matter::flow::BasinSeed>;

// The key of the last basin build and the build in flight. Dropping the landing waits for
// its job, so a result cell is never freed under a running job.
struct Basins {
  std::optional<ecs::WorldSeed> key;
  std::unique_ptr<jobs::Landing<SeedRef>> landing;
};

// Hands a built seed to the flow and says so once per build; a refused tree (null) was
// reported where it was refused.
void Publish(const kecs::world& world, matter::flow::LiquidBasinSeed* published, const ecs::WorldSeed& key,
             SeedRef built) {
  if (published == nullptr) return;
  if (built != nullptr) {
    KEMLIN_LOG_INFO("hydrology: basins of world seed {} published in tick {}: {} basins", key.seed,
                    world.info().frame_count_total + 1, built->basins.size());
  }
  published->seed = std::move(built);
}

void RunBasins(const kecs::world& world, Basins& basins, const std::shared_ptr<const worldgen::TerrainGenerator>& generator) {
  const ecs::WorldSeed* stored = world.get<ecs::WorldSeed>();
  const ecs::WorldSeed seed = stored != nullptr ? *stored : ecs::WorldSeed{};
  matter::flow::LiquidBasinSeed* published = world.get_mut<matter::flow::LiquidBasinSeed>();
  if (!basins.key || basins.key->seed != seed.seed || basins.key->generator_version != seed.generator_version) {
    basins.key = seed;
    const jobs::Lane lane = jobs::ModuleLane(world.get<jobs::Jobs>(), world.get<jobs::Background>());
    basins.landing.reset();
    if (lane.scheduler == nullptr) {
      Publish(world, published, seed, ConvertedBasins(*generator, seed));
      return;
    }
    basins.landing = std::make_unique<jobs::Landing<SeedRef>>();
    basins.landing->Submit(lane, "hydrology basins", [generator, seed] { return ConvertedBasins(*generator, seed); });
  }
  if (!basins.landing) return;
  if (world.has<jobs::Lockstep>()) {
    jobs::SuppressFrameWaits quiet;
    basins.landing->Wait();
  }
  if (!basins.landing->Ready()) return;
  // A job cancelled by its lane's stop flag landed without a value: the previous seed stays.
  if (SeedRef* result = basins.landing->Result(); result != nullptr) {
    Publish(world, published, *basins.key, std::move(*result));
  }
  basins.landing.reset();
}

void RunGround(const kecs::world& world, const kecs::typed_query<const worldgen::TerrainChunk>& chunks) {
  const matter::flow::GroundRequests* requests = world.get<matter::flow::GroundRequests>();
  if (requests == nullptr || requests->tiles.empty()) return;
  const worldgen::TerrainChunks* store = world.get<worldgen::TerrainChunks>();
  matter::flow::GroundPatches* patches = world.get_mut<matter::flow::GroundPatches>();
  if (store == nullptr || patches == nullptr) return;
  const std::int32_t budget = CurrentHydrologySettings().ground_tiles_per_tick;
  if (budget < 1) return;
  AnswerGroundRequests(
      requests->tiles,
      [&](std::int32_t cx, std::int32_t cz) {
        const worldgen::TerrainChunkData* found = nullptr;
        const std::uint64_t key = worldgen::ChunkKey(cx, cz);
        chunks.each([&](kecs::entity, const worldgen::TerrainChunk& handle) {
          if (found == nullptr && handle.key == key) found = store->Resolve(handle);
        });
        return found;
      },
      budget, patches->patches);
}

void RunWeather(const kecs::world& world) {
  matter::flow::LiquidWeather* weather = world.get_mut<matter::flow::LiquidWeather>();
  if (weather == nullptr) return;
  *weather = WeatherRates(CurrentHydrologySettings(), world.get<env::WeatherState>(), world.get<env::WorldClock>());
}

template <class T>
void RegisterDerivedSingleton(kecs::world& world) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world)));
}

}  // namespace

Hydrology::Hydrology(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Hydrology>();
  ecs::RegisterWorldSeed(world);
  env::RegisterWeatherState(world);
  env::RegisterWorldClock(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Jobs>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Background>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Lockstep>(world));
  RegisterDerivedSingleton<matter::flow::LiquidBasinSeed>(world);
  RegisterDerivedSingleton<matter::flow::LiquidWeather>(world);
  RegisterDerivedSingleton<matter::flow::GroundPatches>(world);
  RegisterDerivedSingleton<matter::flow::GroundRequests>(world);
  RegisterDerivedSingleton<worldgen::TerrainChunks>(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunk>(world));

  const auto definition = worldgen::BuiltinWorldgenDefinition();
  std::optional<worldgen::TerrainGenerator> made = worldgen::MakeTerrainGenerator(
      reinterpret_cast<const std::uint8_t*>(definition.data()), definition.size(), 0);
  if (!made) std::abort();  // the built-in worldgen data is broken
  auto generator = std::make_shared<const worldgen::TerrainGenerator>(std::move(*made));
  auto basins = std::make_shared<Basins>();
  const kecs::entity basins_system = ecs::SystemKind<ecs::phase::PostSim>(world.system("HydrologyBasins"))
                                         .run([basins, generator](kecs::iter& it) {
                                           while (it.next()) {
                                           }
                                           RunBasins(it.world(), *basins, generator);
                                         });
  ecs::SystemReads<ecs::WorldSeed>(basins_system);
  ecs::SystemReads<jobs::Jobs>(basins_system);
  ecs::SystemReads<jobs::Background>(basins_system);
  ecs::SystemReads<jobs::Lockstep>(basins_system);
  ecs::SystemWrites<matter::flow::LiquidBasinSeed>(basins_system);

  const auto chunks = world.query_cached<const worldgen::TerrainChunk>();
  const kecs::entity ground =
      ecs::SystemKind<ecs::phase::PostSim>(world.system("HydrologyGround")).run([chunks](kecs::iter& it) {
        while (it.next()) {
        }
        RunGround(it.world(), chunks);
      });
  ecs::SystemReads<matter::flow::GroundRequests>(ground);
  ecs::SystemReads<worldgen::TerrainChunks>(ground);
  ecs::SystemReads<worldgen::TerrainChunk>(ground);
  ecs::SystemWrites<matter::flow::GroundPatches>(ground);

  const kecs::entity weather =
      ecs::SystemKind<ecs::phase::PostSim>(world.system("HydrologyWeather")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        RunWeather(it.world());
      });
  ecs::SystemReads<env::WeatherState>(weather);
  ecs::SystemReads<env::WorldClock>(weather);
  ecs::SystemWrites<matter::flow::LiquidWeather>(weather);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::hydrology::Hydrology",
                                               [](kecs::world& world) { world.import<Hydrology>(); });

}  // namespace
}  // namespace kemlin::hydrology
