#pragma once

// The shared environment records: the world clock, the weather state, the derived sky
// and atmosphere records, the placements of the GPU weather textures, the lightning
// strike, and the tag by which a module claims to produce one of them. Every one is a
// world singleton. Modules that read or write them register them with the Register*
// functions below (idempotent, same traits whoever comes first) and create them
// set-if-absent.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/traits.h"
#include "engine/math/api/float3.h"

namespace kecs {
class world;
}

namespace kemlin::env {

// Days since J2000.0 (UT) of 2026-06-21 10:00 UT.
inline constexpr double kDefaultUtDays = 9667.916666666666;

struct WorldClock {
  double ut_days = kDefaultUtDays;
  float time_scale = 24.0f;  // game seconds per real second
  float latitude_deg = 45.0f;
  float longitude_deg = 0.0f;
  bool paused = false;

  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::Member<double>("ut_days", offsetof(WorldClock, ut_days)),
            ecs::Member<float>("time_scale", offsetof(WorldClock, time_scale)),
            ecs::Member<float>("latitude_deg", offsetof(WorldClock, latitude_deg)),
            ecs::Member<float>("longitude_deg", offsetof(WorldClock, longitude_deg)),
            ecs::Member<bool>("paused", offsetof(WorldClock, paused))};
  }
};

enum class CloudType : std::uint8_t { kClear = 0, kCirrus, kStratus, kStratocumulus, kCumulus, kCumulonimbus };

struct WeatherState {
  float coverage = 0;
  std::uint8_t cloud_type = 4;  // CloudType
  std::uint8_t pad_[3] = {};  // explicit, so whole-value copies compare byte for byte
  float precipitation_frozen = 0;
  float precipitation_rate = 0;
  float wetness = 0;
  float snow_cover = 0;
  math::Float3 wind_mps;
  float gustiness = 0;
  float haze = 0;
  float fog_density = 0;
  float fog_height_falloff = 0.05f;
  float storm = 0;
  float temperature_c = 18.0f;

  static constexpr std::array<ecs::MemberDecl, 13> Members() {
    return {ecs::Member<float>("coverage", offsetof(WeatherState, coverage)),
            ecs::Member<std::uint8_t>("cloud_type", offsetof(WeatherState, cloud_type)),
            ecs::Member<float>("precipitation_frozen", offsetof(WeatherState, precipitation_frozen)),
            ecs::Member<float>("precipitation_rate", offsetof(WeatherState, precipitation_rate)),
            ecs::Member<float>("wetness", offsetof(WeatherState, wetness)),
            ecs::Member<float>("snow_cover", offsetof(WeatherState, snow_cover)),
            // Three floats, each under the member's Quant.
            ecs::Member<float>("wind_mps", offsetof(WeatherState, wind_mps), 3),
            ecs::Member<float>("gustiness", offsetof(WeatherState, gustiness)),
            ecs::Member<float>("haze", offsetof(WeatherState, haze)),
            ecs::Member<float>("fog_density", offsetof(WeatherState, fog_density)),
            ecs::Member<float>("fog_height_falloff", offsetof(WeatherState, fog_height_falloff)),
            ecs::Member<float>("storm", offsetof(WeatherState, storm)),
            ecs::Member<float>("temperature_c", offsetof(WeatherState, temperature_c))};
  }
};

// Tag on a singleton's component entity: a module computes it, the fallbacks keep off.
struct Produced {};

struct CelestialState {
  float sun_dir[3] = {0, 1, 0};
  float sun_illuminance[3] = {120000, 120000, 120000};  // lux
  float sun_angular_radius = 0.00465f;
  float moon_dir[3] = {0, -1, 0};
  float moon_illuminance[3] = {0, 0, 0};
  float moon_angular_radius = 0.0045f;
  float moon_phase = 0.5f;
  float moon_lit_fraction = 1.0f;
  float night = 0;
  float night_sky_illuminance = 0.001f;
  float local_solar_hour = 12.0f;
  float equatorial_x[3] = {1, 0, 0};
  float equatorial_y[3] = {0, 0, -1};
  float equatorial_z[3] = {0, 1, 0};
  float units_per_lux = 1.0f / 6000.0f;
};
static_assert(sizeof(CelestialState) == 29 * 4);

// Per-kilometre coefficients; the defaults are the clear atmosphere.
struct AtmosphereParams {
  float bottom_km = 6360;
  float top_km = 6460;
  float rayleigh_scattering[3] = {0.005802f, 0.013558f, 0.0331f};
  float rayleigh_scale_km = 8;
  float mie_scattering = 0.003996f;
  float mie_absorption = 0.000444f;
  float mie_scale_km = 1.2f;
  float mie_g = 0.8f;
  float ozone_absorption[3] = {0.00065f, 0.001881f, 0.000085f};
  float ozone_center_km = 25;
  float ozone_width_km = 30;
  float ground_albedo[3] = {0.3f, 0.3f, 0.3f};
};
static_assert(sizeof(AtmosphereParams) == 18 * 4);


struct WindField {
  double origin_m[3] = {0, 0, 0};  // lower corner; y 0
  float extent_m = 0;
  std::uint32_t resolution = 0;
  bool valid = false;
  std::uint8_t pad_[7] = {};
};

struct CloudWeatherMap {
  double origin_m[3] = {0, 0, 0};
  float extent_m = 0;
  std::uint32_t resolution = 0;
  float layer_base_m = 1500;
  float layer_top_m = 4000;
  bool valid = false;
  std::uint8_t pad_[7] = {};
};

struct CloudShadowMap {
  double origin_m[3] = {0, 0, 0};
  float extent_m = 0;
  std::uint32_t resolution = 0;
  float layer_bottom_m = 1500;
  float a = 0;
  float b = 1;
  std::int32_t c = 0;
  bool valid = false;
  std::uint8_t pad_[7] = {};
};

struct Lightning {
  std::uint32_t strike = 0;
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;
  std::uint8_t pad_[2] = {};
  double ground_m[3] = {0, 0, 0};
  float cloud_base_m = 1500;
  float values[3] = {0, 0, 0};
};

struct SkyPanorama {
  std::uint32_t words[4] = {0, 0, 0, 0};
};

// Registration with the traits every module agrees on; each is idempotent.
kecs::entity RegisterProduced(kecs::world& world);
kecs::entity RegisterWorldClock(kecs::world& world);    // reflected, Persistent, Replicated 2
kecs::entity RegisterWeatherState(kecs::world& world);  // + the twelve Quant rows
kecs::entity RegisterCelestialState(kecs::world& world);
kecs::entity RegisterAtmosphereParams(kecs::world& world);
kecs::entity RegisterWindField(kecs::world& world);
kecs::entity RegisterCloudWeatherMap(kecs::world& world);
kecs::entity RegisterCloudShadowMap(kecs::world& world);
kecs::entity RegisterLightning(kecs::world& world);
kecs::entity RegisterSkyPanorama(kecs::world& world);

// Tags the singleton component of T as produced by the calling module.
void MarkProduced(kecs::world& world, kecs::entity_t component);
bool IsProduced(const kecs::world& world, kecs::entity_t component);

// The fallback sun and moon of a clock: a low-precision solar position, the moon opposite.
CelestialState CelestialFromClock(const WorldClock& clock);
// 1 at -12 degrees of sun elevation and below, 0 at the horizon and above, smooth between.
float NightFromElevation(float elevation_deg);
// Local mean solar time in hours, [0, 24).
float LocalSolarHours(double ut_days, float longitude_deg);

// Game days one tick adds to the clock (unchanged when paused).
WorldClock AdvanceClock(WorldClock clock, float delta_time_s);
// The atmosphere with the weather's haze under a look's `haze_mie_scattering` k.
AtmosphereParams AtmosphereFromHaze(float haze, float k);

// The module: the records with their defaults, the clock's tunables, and the systems
// `AdvanceWorldClock` (PreSim) and `EnvFallbacks` (PostSim).
class EnvModule {
 public:
  explicit EnvModule(kecs::world& world);
};

}  // namespace kemlin::env
