#include "engine/ecs/api/phases.h"
#include "engine/env/api/env.h"
#include "engine/env/internal/atmosphere_look_data_file.h"
#include "engine/plugin/api/import.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::env {
namespace {

template <class T>
void SetIfAbsent(kecs::world& world, const T& value) {
  if (!world.has<T>()) world.set(value);
}

void RunAdvanceWorldClock(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  const WorldClock* clock = ecs::ReadSingleton<WorldClock>(world);
  if (clock == nullptr) return;
  // Set also when paused: the clock is marked modified every tick.
  world.set(AdvanceClock(*clock, it.delta_time()));
}

void RunEnvFallbacks(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  const WorldClock* clock = ecs::ReadSingleton<WorldClock>(world);
  if (clock != nullptr && !IsProduced(world, world.id<CelestialState>())) world.set(CelestialFromClock(*clock));
  const WeatherState* weather = ecs::ReadSingleton<WeatherState>(world);
  if (weather != nullptr && !IsProduced(world, world.id<AtmosphereParams>())) {
    world.set(AtmosphereFromHaze(weather->haze, AtmosphereLookRoot()->haze_mie_scattering()));
  }
}

}  // namespace

EnvModule::EnvModule(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  world.module<EnvModule>();

  RegisterProduced(world);
  kecs::entity clock = RegisterWorldClock(world);
  SetIfAbsent(world, WorldClock{});
  tune::RegisterTypes(world);
  clock.add<tune::Tunable>();
  tune::DescribeTunable(clock, "ut_days", {0, 35893, 1.0 / 24.0}, "Days since J2000.0 (UT); a step is one hour.");
  tune::DescribeTunable(clock, "time_scale", {0, 3600, 1}, "Game seconds per real second (24: a one-hour day).");
  tune::DescribeTunable(clock, "latitude_deg", {-90, 90, 0.5}, "Where the map is on Earth.");
  tune::DescribeTunable(clock, "longitude_deg", {-180, 180, 0.5}, "East positive; 0: local solar time is UT.");
  tune::DescribeTunable(clock, "paused", {}, "Stops the clock.");

  RegisterWeatherState(world);
  SetIfAbsent(world, WeatherState{});
  RegisterAtmosphereParams(world);
  SetIfAbsent(world, AtmosphereParams{});
  RegisterWindField(world);
  SetIfAbsent(world, WindField{});
  RegisterCloudWeatherMap(world);
  SetIfAbsent(world, CloudWeatherMap{});
  RegisterCloudShadowMap(world);
  SetIfAbsent(world, CloudShadowMap{});
  RegisterSkyPanorama(world);
  SetIfAbsent(world, SkyPanorama{});
  RegisterLightning(world);
  SetIfAbsent(world, Lightning{});
  RegisterCelestialState(world);
  if (!world.has<CelestialState>()) world.set(CelestialFromClock(*world.get<WorldClock>()));

  const kecs::entity advance =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("AdvanceWorldClock")).run(RunAdvanceWorldClock);
  ecs::SystemWrites<WorldClock>(advance);
  const kecs::entity fallbacks =
      ecs::SystemKind<ecs::phase::PostSim>(world.system("EnvFallbacks")).run(RunEnvFallbacks);
  ecs::SystemReads<WorldClock>(fallbacks);
  ecs::SystemReads<WeatherState>(fallbacks);
  ecs::SystemWrites<CelestialState>(fallbacks);
  ecs::SystemWrites<AtmosphereParams>(fallbacks);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::env::EnvModule",
                                               [](kecs::world& world) { world.import<EnvModule>(); });

}  // namespace
}  // namespace kemlin::env
