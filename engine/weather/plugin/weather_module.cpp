#include <memory>
#include <string>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/passes.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/weather/api/field_passes.h"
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

// The two pass entities WeatherFields re-declares, in the render world.
struct FieldPasses {
  kecs::world render;
  kecs::entity_t wind = 0;
  kecs::entity_t map = 0;
};

void RunWeatherFields(kecs::iter& it, const FieldPasses& passes) {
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
  const render::ShaderService* service = world.get<render::ShaderService>();
  FollowShaderLibrary(*fields, service != nullptr ? service->shaders : nullptr);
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
  const WeatherSettings row = settings != nullptr ? *settings : WeatherSettings{};
  const Redeclare redeclare = NoteDeclaredResolutions(*fields, row);
  if (redeclare.wind) passes.render.entity(passes.wind).set(FieldDeclaration(FieldKind::kWind, row.wind_resolution));
  if (redeclare.map) {
    passes.render.entity(passes.map).set(FieldDeclaration(FieldKind::kMap, row.weather_map_resolution));
  }
  world.set(next);
}

// Where the passes read FieldState: the render world's copy, made by an extract step each
// frame when the render world is a world of its own.
void ExtractFieldState(kecs::world& game, kecs::world* render) {
  if (render == nullptr) return;
  ecs::RegisterTraits(*render);
  ecs::SetSingleton(RegisterWith<detail::FieldState, ecs::trait::Local>(*render));
  const kecs::entity component = render->component<detail::FieldState>(kecs::root);
  if (render::AddExtract(game, &render::CopySingleton<detail::FieldState>, component.id())) {
    render::CopySingleton<detail::FieldState>(game, *render);
  }
}

// A field pass in the render world: declared 1 x 1 until the first frame's sizes, recorded
// from the render world's FieldState.
kecs::entity_t DeclareFieldPass(const kecs::world& render, FieldKind kind) {
  // From the root: the constructor runs inside the module's scope.
  kecs::entity pass = render.entity("::" + std::string(kind == FieldKind::kWind ? kWindPass : kMapPass));
  pass.set(FieldDeclaration(kind, 1));
  const kecs::world view = render;
  pass.set(render::pass::Record{render::pass::AddRecordCallback([view, kind](render::pass::Recorder& recorder) {
    RecordFieldPass(recorder, view.get<detail::FieldState>(), kind);
  })});
  return pass.id();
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
  RegisterWith<render::ShaderService, ecs::trait::Derived>(world);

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

  // The fields centre on the view; when one event carries several views the last wins.
  render::RegisterFrameView(world);
  world.observer<const render::FrameView>("WeatherInputFromView")
      .event(kecs::OnSet)
      .each([](kecs::entity e, const render::FrameView& view) {
        e.world().set(WeatherInput{{view.position[0], view.position[1], view.position[2]}});
      });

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

  kecs::world* separate = render::SeparateRenderWorld(world);
  if (separate != nullptr && separate->impl() == world.impl()) separate = nullptr;
  ExtractFieldState(world, separate);
  render::MirrorSingleton<env::CloudWeatherMap>(world);
  // A view: the render world is kept by the game world, never by its own passes.
  const kecs::world render_world = (separate != nullptr ? *separate : world).get_world();
  // The pass framework owns the record slots and derives the graph passes whenever a
  // declaration is set.
  world.import<render::pass::Passes>();
  auto passes = std::make_shared<FieldPasses>();
  passes->render = render_world;
  passes->wind = DeclareFieldPass(render_world, FieldKind::kWind);
  passes->map = DeclareFieldPass(render_world, FieldKind::kMap);

  ecs::SystemKind<ecs::phase::Cull>(world.system("WeatherFields")).run([passes](kecs::iter& it) {
    RunWeatherFields(it, *passes);
  });
  AddSimStateBlock(world);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::weather::WeatherModule",
                                               [](kecs::world& world) { world.import<WeatherModule>(); });

}  // namespace
}  // namespace kemlin::weather
