#pragma once

// The weather: a climate's chain of regimes turned, tick by tick, into the shared
// `env::WeatherState`, and, frame by frame, the placements and constants of the wind
// field and the cloud weather map around the viewer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/env/api/env.h"
#include "engine/weather/api/weather_field_body.h"

namespace kecs {
class world;
}

namespace kemlin::weather {

inline constexpr std::size_t kMaxRegimes = 8;

using FieldLook = shader::FieldLook;
using FieldParams = shader::FieldParams;
static_assert(sizeof(FieldLook) == 48);
static_assert(sizeof(FieldParams) == 128);
static_assert(offsetof(FieldParams, look) == 80);

// The compiled climate (396 bytes, no implicit padding): saved, hashed and sent.
struct Climate {
  float mean_temperature_c = 0;
  float seasonal_amplitude_c = 0;
  float diurnal_amplitude_c = 0;
  float epoch_min_hours = 0;
  float epoch_max_hours = 0;
  float blend_hours = 0;
  float prevailing_wind_deg = 0;
  float wind_scale = 0;
  std::uint8_t transitions[kMaxRegimes * kMaxRegimes] = {};  // row: current, column: next
  float coverage[kMaxRegimes] = {};
  float precipitation_rate[kMaxRegimes] = {};
  float gustiness[kMaxRegimes] = {};
  float haze[kMaxRegimes] = {};
  float fog_density[kMaxRegimes] = {};
  float fog_height_falloff[kMaxRegimes] = {};
  float storm[kMaxRegimes] = {};
  float wind_mps[kMaxRegimes] = {};
  float temperature_offset_c[kMaxRegimes] = {};
  std::uint8_t cloud_type[kMaxRegimes] = {};
  std::uint8_t regime_count = 0;
  std::uint8_t first_regime = 0;
  std::uint8_t padding[2] = {};

  static constexpr std::array<ecs::MemberDecl, 22> Members() {
    using ecs::Member;
    return {Member<float>("mean_temperature_c", offsetof(Climate, mean_temperature_c)),
            Member<float>("seasonal_amplitude_c", offsetof(Climate, seasonal_amplitude_c)),
            Member<float>("diurnal_amplitude_c", offsetof(Climate, diurnal_amplitude_c)),
            Member<float>("epoch_min_hours", offsetof(Climate, epoch_min_hours)),
            Member<float>("epoch_max_hours", offsetof(Climate, epoch_max_hours)),
            Member<float>("blend_hours", offsetof(Climate, blend_hours)),
            Member<float>("prevailing_wind_deg", offsetof(Climate, prevailing_wind_deg)),
            Member<float>("wind_scale", offsetof(Climate, wind_scale)),
            Member<std::uint8_t>("transitions", offsetof(Climate, transitions), 64),
            Member<float>("coverage", offsetof(Climate, coverage), 8),
            Member<float>("precipitation_rate", offsetof(Climate, precipitation_rate), 8),
            Member<float>("gustiness", offsetof(Climate, gustiness), 8),
            Member<float>("haze", offsetof(Climate, haze), 8),
            Member<float>("fog_density", offsetof(Climate, fog_density), 8),
            Member<float>("fog_height_falloff", offsetof(Climate, fog_height_falloff), 8),
            Member<float>("storm", offsetof(Climate, storm), 8),
            Member<float>("wind_mps", offsetof(Climate, wind_mps), 8),
            Member<float>("temperature_offset_c", offsetof(Climate, temperature_offset_c), 8),
            Member<std::uint8_t>("cloud_type", offsetof(Climate, cloud_type), 8),
            Member<std::uint8_t>("regime_count", offsetof(Climate, regime_count)),
            Member<std::uint8_t>("first_regime", offsetof(Climate, first_regime)),
            Member<std::uint8_t>("padding", offsetof(Climate, padding), 2)};
  }
};
static_assert(sizeof(Climate) == 396);
static_assert(offsetof(Climate, cloud_type) == 384);

// One quality row.
struct WeatherSettings {
  std::uint32_t wind_resolution = 128;
  float wind_extent_m = 512;
  std::uint32_t weather_map_resolution = 256;
  float weather_map_extent_m = 40000;
};

struct WeatherInput {
  double view_position[3] = {0, 0, 0};
};

// The cached regime walk. Empty (rebuilt on the next run) while epoch_start_s is not below
// epoch_end_s.
struct Forecast {
  std::uint64_t epoch = 0;
  double epoch_start_s = 0;
  double epoch_end_s = 0;
  std::uint8_t regime = 0;
  std::uint8_t next_regime = 0;
  float blend = 0;
};

namespace detail {

// The Dynamics table of weather_look.json, in schema order and widths.
struct Dynamics {
  double seasonal_peak_day = 0;
  float seasonal_full_latitude_deg = 0;
  double diurnal_peak_hour = 0;
  float cloud_damping = 0;
  float precipitation_min = 0;
  float sleet_below_c = 0;
  double wind_veer_deg = 0;
  double wind_veer_hours = 0;
  float wind_breath = 0;
  double wind_breath_minutes = 0;
  double wet_minutes = 0;
  double dry_hours = 0;
  double dry_per_c = 0;
  double dry_per_mps = 0;
  double dry_cloud = 0;
  double dry_fog = 0;
  double dry_fog_max = 0;
  double snow_cover_hours = 0;
  double melt_degree_hours = 0;
  double rain_melt_hours = 0;
  double melt_wet_minutes = 0;
};

// The simulation's memory between runs. `last_s` and `has_last` are saved with the world
// (a state block), so a restored world integrates exactly as the saved one would have.
struct SimState {
  double last_s = 0;
  bool has_last = false;
  Dynamics dynamics;
};

// The flow and look record of weather_look.json.
struct FlowLook {
  double wind_cycle_s = 0;
  double cloud_cycle_s = 0;
  float cloud_wind_scale = 0;
  FieldLook look = {};
};

struct FieldState {
  FieldParams wind_constants = {};
  FieldParams map_constants = {};
  double wind_cycle_s = 0;
  double cloud_cycle_s = 0;
  float cloud_wind_scale = 0;
  FieldLook look = {};
  const void* shader_service = nullptr;
  std::uint32_t wind_kernel = 0;
  std::uint32_t map_kernel = 0;
  std::uint32_t wind_resolution_declared = 0;
  std::uint32_t map_resolution_declared = 0;
};

// Which data-file roots were last applied; comparing roots says whether the data changed.
struct ClimateSource {
  const void* climate = nullptr;
  const void* look = nullptr;
};

// The start value of FieldState: both blocks at StartFieldParams, flow and look given.
FieldState StartFieldState(const FlowLook& flow);

// The start value of both blocks: every member 0 except texelM 1, cloudType 0.5, weightA 1.
FieldParams StartFieldParams();

}  // namespace detail

// The stateless random source.
inline constexpr std::uint64_t kPhi = 0x9E3779B97F4A7C15ull;
std::uint64_t Combine(std::uint64_t k, std::uint64_t n);
// Unit draw of a hash: its top 24 bits, [0, 1).
float UnitDraw(std::uint64_t h);
// CellSeed of the world seed and the weather's cell key {4, 1, 0, 0, 0}.
std::uint64_t WeatherSeed(const ecs::WorldSeed& seed);

// Game seconds of epoch e.
double EpochSeconds(const Climate& climate, std::uint64_t stream, std::uint64_t epoch);
// The regime that follows `current` for a 32-bit draw.
std::uint8_t PickRegime(const Climate& climate, std::uint8_t current, std::uint32_t draw);
// Walks the forecast to the epoch that holds t (seconds since J2000.0, clamped to
// [0, 35893 days]; not a number counts as 0) and sets its blend.
void AdvanceRegimes(const Climate& climate, std::uint64_t weather_seed, double t, Forecast& forecast);
// The new weather before the surface integration.
env::WeatherState ComposeWeather(const Climate& climate, std::uint64_t weather_seed, const Forecast& forecast,
                                 const env::WorldClock& clock, double t, const env::WeatherState& current,
                                 const detail::Dynamics& dynamics);
// Integrates wetness and snow cover over dt game seconds (at most two days).
void StepWetnessAndSnow(env::WeatherState& state, double dt, const detail::Dynamics& dynamics);
// One run of the simulation over plain values (what WeatherSim does with the singletons).
void SimulateWeather(const Climate& climate, std::uint64_t weather_seed, const env::WorldClock& clock,
                     detail::SimState& sim, Forecast& forecast, env::WeatherState& weather);

// The cloud-type value the fields blend: stratus 0, stratocumulus 0.25, cumulus 0.5,
// cumulonimbus 1, anything else 0.5.
float CloudTypeValue(std::uint8_t type);
// Sets seedA .. advBZ of a block: two noise stacks half a cycle apart, each drifting with
// the velocity for one cycle and then reseeded while its weight is 0.
void ReseedLayers(FieldParams& params, std::uint64_t seed, std::uint8_t stream, double t, double cycle_s, double vx,
                  double vz);

// Where a field lies: the square of `extent` around (x, z), snapped to whole texels.
struct Placement {
  double origin_m[3] = {0, 0, 0};
  float extent_m = 0;
  std::uint32_t resolution = 0;
  bool valid = false;
};
Placement PlaceField(double view_x, double view_z, std::uint32_t resolution, float extent_m);

FieldParams WindConstants(const env::WeatherState& weather, std::uint64_t seed, double t, const Placement& placement,
                          const detail::FlowLook& flow);
FieldParams MapConstants(const env::WeatherState& weather, const Climate& climate, const Forecast& forecast,
                         std::uint64_t seed, double t, const Placement& placement, const detail::FlowLook& flow);

// One frame of the fields over plain values: places both squares around the view,
// builds both blocks, keeps the map's layer heights from `map`. Kernels and declarations
// are the GPU side's.
void UpdateFields(const WeatherSettings& settings, const env::WeatherState& weather, const Forecast& forecast,
                  const Climate& climate, const WeatherInput& input, const env::WorldClock& clock,
                  std::uint64_t seed, detail::FieldState& fields, env::WindField& wind, env::CloudWeatherMap& map);

// Which field textures must be declared again: a resolution that differs from the one
// last declared (0 at start) is stored and reported once.
struct Redeclare {
  bool wind = false;
  bool map = false;
};
Redeclare NoteDeclaredResolutions(detail::FieldState& fields, const WeatherSettings& settings);

// The saved part of SimState: last_s (8 bytes, little-endian IEEE) then has_last (1 byte).
inline constexpr const char* kSimStateBlock = "::kemlin::weather::SimState";
void EncodeSimState(const detail::SimState& sim, std::vector<std::uint8_t>& bytes);
// False, with `sim` unchanged, unless the bytes are exactly one such record.
bool DecodeSimState(std::span<const std::uint8_t> bytes, detail::SimState& sim);

// One quality row: the tier's row of the current quality.json, missing fields defaulted.
WeatherSettings WeatherSettingsForTier(std::uint8_t tier);

// The module: see README.md.
class WeatherModule {
 public:
  explicit WeatherModule(kecs::world& world);
};

}  // namespace kemlin::weather
