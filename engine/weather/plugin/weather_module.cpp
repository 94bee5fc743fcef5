#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/weather/api/weather.h"
#include "engine/weather/internal/data.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::weather {
namespace {

template <class T, class Trait>
kecs::entity RegisterWith(kecs::world& world) {
  return ecs::AddTrait<Trait>(ecs::Register<T>(world));
}

std::uint64_t SeedOf(const kecs::world& world) {
  const ecs::WorldSeed* seed = ecs::ReadSingleton<ecs::WorldSeed>(world);
  return WeatherSeed(seed != nullptr ? *seed : ecs::WorldSeed{});
}

void RunWeatherSim(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  auto* climate = world.get_mut<Climate>();
  auto* sim = world.get_mut<detail::SimState>();
  auto* forecast = world.get_mut<Forecast>();
  const env::WeatherState* current = ecs::ReadSingleton<env::WeatherState>(world);
  if (climate == nullptr || sim == nullptr || forecast == nullptr || current == nullptr) return;
  const env::WorldClock* clock_ptr = ecs::ReadSingleton<env::WorldClock>(world);
  const env::WorldClock clock = clock_ptr != nullptr ? *clock_ptr : env::WorldClock{};
  env::WeatherState weather = *current;
  SimulateWeather(*climate, SeedOf(world), clock, *sim, *forecast, weather);
  world.set(weather);
}

void RunClimateReload(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  auto* source = world.get_mut<detail::ClimateSource>();
  if (source == nullptr) return;
  const config::Climate* climate = ClimateData();
  if (climate != source->climate) {
    source->climate = climate;
    world.set(CompileClimate(climate));
  }
  const config::WeatherLook* look = WeatherLookData();
  if (look != source->look) {
    source->look = look;
    if (auto* sim = world.get_mut<detail::SimState>()) sim->dynamics = CompileDynamics(look);
    if (auto* fields = world.get_mut<detail::FieldState>()) {
      const detail::FlowLook flow = CompileFieldLook(look);
      fields->wind_cycle_s = flow.wind_cycle_s;
      fields->cloud_cycle_s = flow.cloud_cycle_s;
      fields->cloud_wind_scale = flow.cloud_wind_scale;
      fields->look = flow.look;
    }
  }
}

void RunWeatherFields(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  const detail::FieldState* current = world.get<detail::FieldState>();
  if (current == nullptr) return;
  // Set whole, like the placements: a write through a pointer could land in a stage copy.
  detail::FieldState next = *current;
  detail::FieldState* fields = &next;
  const WeatherSettings* settings = world.get<WeatherSettings>();
  const WeatherInput* input = world.get<WeatherInput>();
  const env::WorldClock* clock = world.get<env::WorldClock>();
  const env::WeatherState* weather = world.get<env::WeatherState>();
  const Forecast* forecast = world.get<Forecast>();
  const Climate* climate = world.get<Climate>();
  const env::CloudWeatherMap* present = world.get<env::CloudWeatherMap>();
  env::WindField wind;
  env::CloudWeatherMap map;  // 1500 and 4000 without a present map
  if (present != nullptr) {
    map.layer_base_m = present->layer_base_m;
    map.layer_top_m = present->layer_top_m;
  }
  UpdateFields(settings != nullptr ? *settings : WeatherSettings{}, weather != nullptr ? *weather : env::WeatherState{},
               forecast != nullptr ? *forecast : Forecast{}, climate != nullptr ? *climate : Climate{},
               input != nullptr ? *input : WeatherInput{}, clock != nullptr ? *clock : env::WorldClock{},
               SeedOf(world), *fields, wind, map);
  world.set(wind);
  world.set(map);
  // The passes' declarations follow these once the render graph records them.
  (void)NoteDeclaredResolutions(*fields, settings != nullptr ? *settings : WeatherSettings{});
  world.set(next);
}

void AddSimStateBlock(kecs::world& world) {
  serialize::StateStore store;
  store.name = kSimStateBlock;
  store.persistent = true;
  store.save = [](const kecs::world& w, std::vector<serialize::StateChunk>& chunks) {
    const detail::SimState* sim = w.get<detail::SimState>();
    if (sim == nullptr) return;
    serialize::StateChunk chunk;
    EncodeSimState(*sim, chunk.bytes);
    chunks.push_back(std::move(chunk));
  };
  store.restore = [](kecs::world& w, std::span<const serialize::StateChunk> chunks) {
    auto* sim = w.get_mut<detail::SimState>();
    if (sim == nullptr) return false;
    if (chunks.empty()) {
      sim->last_s = 0;
      sim->has_last = false;
      return true;
    }
    return chunks.size() == 1 && DecodeSimState(chunks[0].bytes, *sim);
  };
  serialize::AddStateStore(world, std::move(store));
}

}  // namespace

WeatherModule::WeatherModule(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  world.module<WeatherModule>();

  kecs::entity climate = ecs::Register<Climate>(world);
  ecs::AddTrait<ecs::trait::Persistent>(climate);
  ecs::SetReplicated(climate, ecs::kScopeEveryone);
  ecs::SetSingleton(climate);
  RegisterWith<WeatherSettings, ecs::trait::Derived>(world);
  RegisterWith<WeatherInput, ecs::trait::Local>(world);
  RegisterWith<Forecast, ecs::trait::Derived>(world);
  RegisterWith<detail::ClimateSource, ecs::trait::Local>(world);
  ecs::SetSingleton(RegisterWith<detail::SimState, ecs::trait::Derived>(world));
  ecs::SetSingleton(RegisterWith<detail::FieldState, ecs::trait::Local>(world));

  ecs::RegisterWorldSeed(world);
  env::RegisterWorldClock(world);
  env::RegisterWeatherState(world);
  env::RegisterWindField(world);
  env::RegisterCloudWeatherMap(world);
  env::RegisterProduced(world);
  env::MarkProduced(world, world.id<env::WeatherState>());
  env::MarkProduced(world, world.id<env::WindField>());
  env::MarkProduced(world, world.id<env::CloudWeatherMap>());

  if (!world.has<Climate>()) world.set(CompileClimate());
  if (!world.has<WeatherSettings>()) world.set(WeatherSettingsForTier(quality::kMedium));
  if (!world.has<env::WeatherState>()) world.set(env::WeatherState{});
  world.set(Forecast{});
  detail::SimState sim;
  sim.dynamics = CompileDynamics();
  world.set(sim);
  world.set(detail::StartFieldState(CompileFieldLook()));
  world.set(env::WindField{});
  world.set(env::CloudWeatherMap{});

  ecs::Register<quality::ActiveTier>(world);
  world.observer<const quality::ActiveTier>("WeatherFollowTier")
      .event(kecs::OnSet)
      .yield_existing()
      .each([](kecs::entity e, const quality::ActiveTier& tier) { e.world().set(WeatherSettingsForTier(tier.tier)); });

  world.set(detail::ClimateSource{ClimateData(), WeatherLookData()});

  ecs::SystemKind<ecs::phase::FrameBegin>(world.system("WeatherClimateReload")).run(RunClimateReload);
  const kecs::entity sim_system = ecs::SystemKind<ecs::phase::Sim>(world.system("WeatherSim")).run(RunWeatherSim);
  ecs::SystemReads<Climate>(sim_system);
  ecs::SystemReads<env::WorldClock>(sim_system);
  ecs::SystemReads<ecs::WorldSeed>(sim_system);
  ecs::SystemWrites<detail::SimState>(sim_system);
  ecs::SystemWrites<Forecast>(sim_system);
  ecs::SystemWrites<env::WeatherState>(sim_system);

  ecs::SystemKind<ecs::phase::Cull>(world.system("WeatherFields")).run(RunWeatherFields);
  AddSimStateBlock(world);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::weather::WeatherModule",
                                               [](kecs::world& world) { world.import<WeatherModule>(); });

}  // namespace
}  // namespace kemlin::weather
