#include "engine/env/api/env.h"

#include <cmath>

#include "engine/math/api/maths.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::env {
namespace {

template <class T>
kecs::entity RegisterDerived(kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world));
}

kecs::entity RegisterState(kecs::entity component) {
  ecs::AddTrait<ecs::trait::Persistent>(component);
  return ecs::SetReplicated(component, ecs::kScopeEveryone);
}

struct QuantRow {
  const char* member;
  double min;
  double max;
  std::uint8_t bits;
};

constexpr QuantRow kWeatherQuant[12] = {
    {"coverage", 0, 1, 8},          {"precipitation_frozen", 0, 1, 8}, {"precipitation_rate", 0, 1, 8},
    {"wetness", 0, 1, 8},           {"snow_cover", 0, 1, 8},           {"wind_mps", -64, 64, 12},
    {"gustiness", 0, 1, 8},         {"haze", 0, 1, 8},                 {"fog_density", 0, 0.1, 12},
    {"fog_height_falloff", 0, 1, 10}, {"storm", 0, 1, 8},              {"temperature_c", -60, 60, 10},
};

constexpr double kDegToRad = 0.017453292519943295;

struct V3 {
  double x, y, z;
};

V3 Normalised(V3 v) {
  const double sq = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(sq > 0.0)) return {0, 0, 0};
  const double len = std::sqrt(sq);
  return {v.x / len, v.y / len, v.z / len};
}

void Store(float (&out)[3], V3 v) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

}  // namespace

kecs::entity RegisterProduced(kecs::world& world) { return RegisterDerived<Produced>(world); }

// The three records the module provides as services live at their service paths.
kecs::entity RegisterWorldClock(kecs::world& world) {
  return RegisterState(ecs::Register<WorldClock>(world, "::kemlin::env::EnvModule::WorldClock"));
}

kecs::entity RegisterWeatherState(kecs::world& world) {
  kecs::entity component = RegisterState(ecs::Register<WeatherState>(world, "::kemlin::env::EnvModule::WeatherState"));
  // Setting a Quant again writes the same value: a second registration adds nothing.
  for (const QuantRow& row : kWeatherQuant) (void)ecs::SetQuant(component, row.member, row.min, row.max, row.bits);
  return component;
}

kecs::entity RegisterCelestialState(kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CelestialState>(world, "::kemlin::env::EnvModule::CelestialState"));
}
kecs::entity RegisterAtmosphereParams(kecs::world& world) { return RegisterDerived<AtmosphereParams>(world); }
kecs::entity RegisterWindField(kecs::world& world) { return RegisterDerived<WindField>(world); }
kecs::entity RegisterCloudWeatherMap(kecs::world& world) { return RegisterDerived<CloudWeatherMap>(world); }
kecs::entity RegisterCloudShadowMap(kecs::world& world) { return RegisterDerived<CloudShadowMap>(world); }
kecs::entity RegisterLightning(kecs::world& world) { return RegisterDerived<Lightning>(world); }
kecs::entity RegisterSkyPanorama(kecs::world& world) { return RegisterDerived<SkyPanorama>(world); }

void MarkProduced(kecs::world& world, kecs::entity_t component) {
  world.entity(component).add(RegisterProduced(world).id());
}

bool IsProduced(const kecs::world& world, kecs::entity_t component) {
  const kecs::entity_t tag = world.lookup("::kemlin::env::Produced").id();
  return tag != 0 && component != 0 && world.entity(component).has(tag);
}

float NightFromElevation(float e) {
  float t = (e + 12.0f) / 12.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return 1.0f - t * t * (3.0f - 2.0f * t);
}

float LocalSolarHours(double ut_days, float longitude_deg) {
  double w = std::fmod(ut_days + 0.5 + static_cast<double>(longitude_deg) / 360.0, 1.0);
  if (w < 0.0) w += 1.0;
  return static_cast<float>(24.0 * w);
}

CelestialState CelestialFromClock(const WorldClock& clock) {
  const double d = clock.ut_days;
  const double phi = static_cast<double>(clock.latitude_deg) * kDegToRad;
  double theta_deg = std::fmod(static_cast<double>(clock.longitude_deg) + 280.46061837 + 360.98564736629 * d, 360.0);
  if (theta_deg < 0.0) theta_deg += 360.0;
  const double theta = theta_deg * kDegToRad;
  const double g = (357.528 + 0.9856003 * d) * kDegToRad;
  const double l_deg = 280.46 + 0.9856474 * d;
  const double eps = (23.439 - 0.0000004 * d) * kDegToRad;
  const double lambda = (l_deg + 1.915 * math::Sin(g) + 0.02 * math::Sin(2.0 * g)) * kDegToRad;
  const V3 q{math::Cos(lambda), math::Cos(eps) * math::Sin(lambda), math::Sin(eps) * math::Sin(lambda)};

  const double st = math::Sin(theta), ct = math::Cos(theta), sp = math::Sin(phi), cp = math::Cos(phi);
  const V3 ax{-st, cp * ct, sp * ct};
  const V3 ay{ct, cp * st, sp * st};
  const V3 az{0.0, sp, -cp};
  const V3 s{q.x * ax.x + q.y * ay.x + q.z * az.x, q.x * ax.y + q.y * ay.y + q.z * az.y,
             q.x * ax.z + q.y * ay.z + q.z * az.z};
  const V3 sun = Normalised(s);

  double y = sun.y;
  constexpr double kOne = 1.0 + 5.9604644775390625e-8;  // 1 + 2^-24
  if (y > kOne) {
    y = 1.0;
  } else if (y < -kOne) {
    y = -1.0;
  } else {
    y = static_cast<double>(static_cast<float>(y));
  }
  const float e = static_cast<float>(math::Asin(y)) * (180.0f / 3.14159265f);

  CelestialState out;
  Store(out.sun_dir, sun);
  Store(out.moon_dir, V3{-sun.x, -sun.y, -sun.z});
  out.moon_illuminance[0] = out.moon_illuminance[1] = out.moon_illuminance[2] = 0.3f;
  out.moon_phase = 0.5f;
  out.moon_lit_fraction = 1.0f;
  out.night = NightFromElevation(e);
  out.local_solar_hour = LocalSolarHours(d, clock.longitude_deg);
  Store(out.equatorial_x, Normalised(ax));
  Store(out.equatorial_y, Normalised(ay));
  Store(out.equatorial_z, Normalised(az));
  return out;
}

WorldClock AdvanceClock(WorldClock clock, float delta_time_s) {
  if (!clock.paused) {
    clock.ut_days += static_cast<double>(clock.time_scale) * static_cast<double>(delta_time_s) / 86400.0;
  }
  return clock;
}

AtmosphereParams AtmosphereFromHaze(float haze, float k) {
  AtmosphereParams params;
  const float h = haze > 1.0f ? 1.0f : (haze > 0.0f ? haze : 0.0f);
  params.mie_scattering = k * h + 0.003996f;
  return params;
}

}  // namespace kemlin::env
