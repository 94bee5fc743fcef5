#include <cmath>

#include "engine/procgen/api/cell_key.h"
#include "engine/weather/api/weather.h"

namespace kemlin::weather {

FieldParams detail::StartFieldParams() {
  FieldParams p{};
  p.texelM = 1.0f;
  p.cloudType = 0.5f;
  p.weightA = 1.0f;
  return p;
}

float CloudTypeValue(std::uint8_t type) {
  switch (type) {
    case 2: return 0.0f;
    case 3: return 0.25f;
    case 5: return 1.0f;
    default: return 0.5f;
  }
}

void ReseedLayers(FieldParams& p, std::uint64_t seed, std::uint8_t stream, double t, double cycle_s, double vx,
                  double vz) {
  const double u = std::max(t, 0.0) / cycle_s;
  // A cycle of 0 (or an unreadable time) leaves both stacks at rest on their first seeds.
  const double safe_u = std::isfinite(u) ? std::min(u, 9.0e15) : 0.0;
  const double fa_floor = std::floor(safe_u);
  const double fb_floor = std::floor(safe_u + 0.5);
  const auto na = static_cast<std::uint64_t>(fa_floor);
  const auto nb = static_cast<std::uint64_t>(fb_floor);
  const double fa = safe_u - fa_floor;
  const double fb = safe_u + 0.5 - fb_floor;
  const std::uint64_t s = procgen::Mix64(seed + kPhi);
  const std::uint64_t k = Combine(s, stream);
  p.seedA = static_cast<std::uint32_t>(Combine(Combine(k, na), 0));
  p.seedB = static_cast<std::uint32_t>(Combine(Combine(k, nb), 1));
  p.weightA = static_cast<float>(1.0 - std::abs(2.0 * fa - 1.0));
  const double cycle = std::isfinite(u) ? cycle_s : 0.0;
  p.advAX = static_cast<float>(fa * cycle * vx);
  p.advAZ = static_cast<float>(fa * cycle * vz);
  p.advBX = static_cast<float>(fb * cycle * vx);
  p.advBZ = static_cast<float>(fb * cycle * vz);
}

Placement PlaceField(double view_x, double view_z, std::uint32_t resolution, float extent_m) {
  Placement out;
  out.extent_m = extent_m;
  out.resolution = resolution;
  if (resolution > 0 && extent_m > 0.0f) {
    const double e = extent_m;
    const double texel = e / resolution;
    out.origin_m[0] = std::floor((view_x - e * 0.5) / texel) * texel;
    out.origin_m[2] = std::floor((view_z - e * 0.5) / texel) * texel;
    out.valid = true;
  }
  return out;
}

namespace {

FieldParams BaseBlock(const env::WeatherState& weather, const Placement& placement, const detail::FlowLook& flow) {
  FieldParams p = detail::StartFieldParams();
  p.originX = static_cast<float>(placement.origin_m[0]);
  p.originZ = static_cast<float>(placement.origin_m[2]);
  p.resolution = placement.resolution;
  p.texelM = placement.resolution == 0 ? 1.0f : placement.extent_m / static_cast<float>(placement.resolution);
  p.windX = weather.wind_mps.x;
  p.windZ = weather.wind_mps.z;
  p.gustiness = weather.gustiness;
  p.coverage = weather.coverage;
  p.precipitation = weather.precipitation_rate;
  p.wetness = weather.wetness;
  p.storm = weather.storm;
  p.look = flow.look;
  return p;
}

}  // namespace

FieldParams WindConstants(const env::WeatherState& weather, std::uint64_t seed, double t, const Placement& placement,
                          const detail::FlowLook& flow) {
  FieldParams p = BaseBlock(weather, placement, flow);
  p.cloudType = CloudTypeValue(weather.cloud_type);
  ReseedLayers(p, seed, 1, t, flow.wind_cycle_s, p.windX, p.windZ);
  return p;
}

FieldParams MapConstants(const env::WeatherState& weather, const Climate& climate, const Forecast& forecast,
                         std::uint64_t seed, double t, const Placement& placement, const detail::FlowLook& flow) {
  FieldParams p = BaseBlock(weather, placement, flow);
  const std::uint8_t i = forecast.regime >= kMaxRegimes ? 0 : forecast.regime;
  const std::uint8_t j = forecast.next_regime >= kMaxRegimes ? 0 : forecast.next_regime;
  const float v0 = CloudTypeValue(climate.cloud_type[i]);
  const float v1 = CloudTypeValue(climate.cloud_type[j]);
  p.cloudType = v0 + forecast.blend * (v1 - v0);
  ReseedLayers(p, seed, 2, t, flow.cloud_cycle_s, p.windX * flow.cloud_wind_scale, p.windZ * flow.cloud_wind_scale);
  return p;
}

}  // namespace kemlin::weather

namespace kemlin::weather {

detail::FieldState detail::StartFieldState(const FlowLook& flow) {
  FieldState f;
  f.wind_constants = StartFieldParams();
  f.map_constants = StartFieldParams();
  f.wind_cycle_s = flow.wind_cycle_s;
  f.cloud_cycle_s = flow.cloud_cycle_s;
  f.cloud_wind_scale = flow.cloud_wind_scale;
  f.look = flow.look;
  return f;
}

void UpdateFields(const WeatherSettings& settings, const env::WeatherState& weather, const Forecast& forecast,
                  const Climate& climate, const WeatherInput& input, const env::WorldClock& clock,
                  std::uint64_t seed, detail::FieldState& fields, env::WindField& wind, env::CloudWeatherMap& map) {
  const double x = input.view_position[0];
  const double z = input.view_position[2];
  const double scale = clock.time_scale > 0.0f ? clock.time_scale : 1.0;
  const double t = clock.ut_days * 86400.0 / scale;  // game time counted in real seconds
  const Placement w = PlaceField(x, z, settings.wind_resolution, settings.wind_extent_m);
  const Placement m = PlaceField(x, z, settings.weather_map_resolution, settings.weather_map_extent_m);
  const detail::FlowLook flow{fields.wind_cycle_s, fields.cloud_cycle_s, fields.cloud_wind_scale, fields.look};
  fields.wind_constants = WindConstants(weather, seed, t, w, flow);
  fields.map_constants = MapConstants(weather, climate, forecast, seed, t, m, flow);
  const float base = map.layer_base_m;
  const float top = map.layer_top_m;
  wind = env::WindField{};
  for (int k = 0; k < 3; ++k) wind.origin_m[k] = w.origin_m[k];
  wind.extent_m = w.extent_m;
  wind.resolution = w.resolution;
  wind.valid = w.valid;
  map = env::CloudWeatherMap{};
  for (int k = 0; k < 3; ++k) map.origin_m[k] = m.origin_m[k];
  map.extent_m = m.extent_m;
  map.resolution = m.resolution;
  map.layer_base_m = base;
  map.layer_top_m = top;
  map.valid = m.valid;
}

}  // namespace kemlin::weather

namespace kemlin::weather {

Redeclare NoteDeclaredResolutions(detail::FieldState& fields, const WeatherSettings& settings) {
  Redeclare out;
  if (settings.wind_resolution != fields.wind_resolution_declared) {
    fields.wind_resolution_declared = settings.wind_resolution;
    out.wind = true;
  }
  if (settings.weather_map_resolution != fields.map_resolution_declared) {
    fields.map_resolution_declared = settings.weather_map_resolution;
    out.map = true;
  }
  return out;
}

}  // namespace kemlin::weather
