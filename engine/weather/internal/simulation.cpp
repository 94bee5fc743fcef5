#include <algorithm>
#include <cmath>

#include "engine/math/api/maths.h"
#include "engine/procgen/api/cell_key.h"
#include "engine/weather/api/weather.h"

namespace kemlin::weather {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 3.141592653589793 / 180.0;
// The last day the regime walk goes to: a later or unreadable clock would make the walk
// from J2000.0 run for ever.
constexpr double kMaxRegimeSeconds = 35893.0 * 86400.0;

float Lerp(float a, float b, float blend) { return (b - a) * blend + a; }

std::uint8_t Slot(std::uint8_t regime) { return regime >= kMaxRegimes ? 0 : regime; }

// Smooth value noise over the lattice of one salt.
float ValueNoise(std::uint64_t stream, std::uint64_t salt, double x) {
  // Keeps the lattice index a defined integer for any clock a peer may send.
  if (std::isnan(x)) x = 0.0;
  x = std::clamp(x, -4.0e18, 4.0e18);
  const double fk = std::floor(x);
  const auto k = static_cast<std::int64_t>(fk);
  const float f = static_cast<float>(x - fk);
  const std::uint64_t lattice = Combine(stream, salt);
  const float v0 = 2.0f * UnitDraw(Combine(lattice, static_cast<std::uint64_t>(k))) - 1.0f;
  const float v1 = 2.0f * UnitDraw(Combine(lattice, static_cast<std::uint64_t>(k + 1))) - 1.0f;
  const float q = f * f * f * (f * (6.0f * f - 15.0f) + 10.0f);
  return v0 + (v1 - v0) * q;
}

}  // namespace

std::uint64_t Combine(std::uint64_t k, std::uint64_t n) { return procgen::Mix64(k ^ procgen::Mix64(n + kPhi)); }

float UnitDraw(std::uint64_t h) { return static_cast<float>(h >> 40) * (1.0f / 16777216.0f); }

std::uint64_t WeatherSeed(const ecs::WorldSeed& seed) {
  procgen::CellKey key;
  key.domain = 4;
  key.generator = 1;
  return procgen::CellSeed(seed.seed, key);
}

double EpochSeconds(const Climate& climate, std::uint64_t stream, std::uint64_t epoch) {
  const float lo = std::max(0.05f, climate.epoch_min_hours);
  const float hi = std::max(lo, climate.epoch_max_hours);
  const float u = UnitDraw(Combine(Combine(stream, epoch), 1));
  const float hours = u * (hi - lo) + lo;
  return static_cast<double>(hours) * 3600.0;
}

std::uint8_t PickRegime(const Climate& climate, std::uint8_t current, std::uint32_t draw) {
  const std::uint32_t n = std::min<std::uint32_t>(climate.regime_count, kMaxRegimes);
  if (current >= n) return 0;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total += climate.transitions[current * kMaxRegimes + i];
  if (total == 0) return 0;
  std::uint64_t p = (total * draw) >> 32;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t weight = climate.transitions[current * kMaxRegimes + i];
    if (p < weight) return static_cast<std::uint8_t>(i);
    p -= weight;
  }
  return 0;
}

void AdvanceRegimes(const Climate& climate, std::uint64_t weather_seed, double t, Forecast& f) {
  const std::uint64_t stream = procgen::Mix64(weather_seed + kPhi);
  // Not a number counts as J2000.0; beyond the last day the walk stops there.
  const double t0 = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, kMaxRegimeSeconds);
  const auto draw = [&](std::uint64_t epoch) {
    return static_cast<std::uint32_t>(Combine(Combine(stream, epoch), 2) >> 32);
  };
  if (!(f.epoch_start_s < f.epoch_end_s) || f.epoch_start_s > t0) {
    f.epoch = 0;
    f.epoch_start_s = 0;
    f.epoch_end_s = EpochSeconds(climate, stream, 0);
    f.regime = climate.first_regime < climate.regime_count ? climate.first_regime : 0;
    f.next_regime = PickRegime(climate, f.regime, draw(1));
  }
  while (t0 >= f.epoch_end_s) {
    f.epoch += 1;
    f.epoch_start_s = f.epoch_end_s;
    f.epoch_end_s = f.epoch_start_s + EpochSeconds(climate, stream, f.epoch);
    f.regime = f.next_regime;
    f.next_regime = PickRegime(climate, f.regime, draw(f.epoch + 1));
  }
  const double b = std::min(f.epoch_end_s - f.epoch_start_s, std::max(0.0, static_cast<double>(climate.blend_hours)) * 3600.0);
  if (b > 0.0) {
    const double x = (t0 - (f.epoch_end_s - b)) / b;
    const float h = static_cast<float>(std::clamp(x, 0.0, 1.0));
    f.blend = h * h * (3.0f - 2.0f * h);
  } else {
    f.blend = 0.0f;
  }
}

env::WeatherState ComposeWeather(const Climate& c, std::uint64_t weather_seed, const Forecast& forecast,
                                 const env::WorldClock& clock, double t, const env::WeatherState& current,
                                 const detail::Dynamics& d) {
  const std::uint8_t i = Slot(forecast.regime);
  const std::uint8_t j = Slot(forecast.next_regime);
  const float blend = forecast.blend;
  env::WeatherState s;
  s.coverage = 0;
  s.cloud_type = 0;
  s.fog_height_falloff = 0;
  s.temperature_c = 0;
  s.wetness = current.wetness;
  s.snow_cover = current.snow_cover;

  s.coverage = Lerp(c.coverage[i], c.coverage[j], blend);
  s.cloud_type = blend < 0.5f ? c.cloud_type[i] : c.cloud_type[j];
  s.gustiness = Lerp(c.gustiness[i], c.gustiness[j], blend);
  s.haze = Lerp(c.haze[i], c.haze[j], blend);
  s.fog_density = Lerp(c.fog_density[i], c.fog_density[j], blend);
  s.fog_height_falloff = Lerp(c.fog_height_falloff[i], c.fog_height_falloff[j], blend);
  s.storm = Lerp(c.storm[i], c.storm[j], blend);

  const double l = clock.ut_days;
  const double day = l - std::floor(l / 365.25) * 365.25;
  const auto cs = static_cast<float>(math::Cos((day - d.seasonal_peak_day) * kTwoPi / 365.25));
  const float p = std::clamp(clock.latitude_deg / d.seasonal_full_latitude_deg, -1.0f, 1.0f);
  const double x = l + 0.5 + static_cast<double>(clock.longitude_deg) / 360.0;
  const double hour = (x - std::floor(x)) * 24.0;
  const auto cd = static_cast<float>(math::Cos((hour - d.diurnal_peak_hour) * kTwoPi / 24.0));
  s.temperature_c = Lerp(c.temperature_offset_c[i], c.temperature_offset_c[j], blend) +
                    ((1.0f - s.coverage * d.cloud_damping) * c.diurnal_amplitude_c * cd +
                     (p * c.seasonal_amplitude_c * cs + c.mean_temperature_c));

  float rate = Lerp(c.precipitation_rate[i], c.precipitation_rate[j], blend);
  if (rate < d.precipitation_min) rate = 0.0f;
  s.precipitation_rate = rate;
  s.precipitation_frozen = s.temperature_c <= 0.0f ? 1.0f : (s.temperature_c < d.sleet_below_c ? 0.5f : 0.0f);

  const std::uint64_t stream = procgen::Mix64(weather_seed + kPhi);
  const float base = Lerp(c.wind_mps[i], c.wind_mps[j], blend) * c.wind_scale;
  const float veer = ValueNoise(stream, 3, t / (d.wind_veer_hours * 3600.0));
  const float breath = ValueNoise(stream, 4, t / (d.wind_breath_minutes * 60.0));
  const double angle = (static_cast<double>(c.prevailing_wind_deg) + veer * d.wind_veer_deg) * kDegToRad;
  const float speed = base * (1.0f + breath * d.wind_breath);
  s.wind_mps.x = static_cast<float>(math::Cos(angle) * speed);
  s.wind_mps.y = 0.0f;
  s.wind_mps.z = static_cast<float>(math::Sin(angle) * speed);
  return s;
}

void StepWetnessAndSnow(env::WeatherState& s, double dt, const detail::Dynamics& d) {
  if (!(dt > 0.0)) return;
  double remaining = std::min(dt, 172800.0);
  const double pf = std::clamp(static_cast<double>(s.precipitation_frozen), 0.0, 1.0);
  const double rain = (1.0 - pf) * s.precipitation_rate;
  const double snowfall = pf * s.precipitation_rate;
  const double warm = std::max(0.0, static_cast<double>(s.temperature_c));
  const double wind = std::sqrt(static_cast<double>(s.wind_mps.x) * s.wind_mps.x +
                                static_cast<double>(s.wind_mps.z) * s.wind_mps.z);
  const double soak_rate = rain / (d.wet_minutes * 60.0);
  const double dry_rate = (1.0 + warm * d.dry_per_c + wind * d.dry_per_mps) * (1.0 - s.coverage * d.dry_cloud) *
                          (1.0 - std::min(s.fog_density * d.dry_fog, d.dry_fog_max)) / (d.dry_hours * 3600.0);
  const double snow_rate = snowfall / (d.snow_cover_hours * 3600.0);
  const double melt_rate = warm / (d.melt_degree_hours * 3600.0) + rain / (d.rain_melt_hours * 3600.0);
  const double melt_soak_rate = 1.0 / (d.melt_wet_minutes * 60.0);
  while (remaining > 0.0) {
    const double step = std::min(600.0, remaining);
    const double melt = std::min(melt_rate * step, static_cast<double>(s.snow_cover));
    if (rain > 0.0 || static_cast<float>(melt) > 0.0f) {
      const double r = soak_rate + (melt > 0.0 ? melt_soak_rate : 0.0);
      if (r > 0.0) s.wetness = (s.wetness - 1.0f) * static_cast<float>(math::Exp(-r * step)) + 1.0f;
    } else if (dry_rate > 0.0) {
      s.wetness = s.wetness * static_cast<float>(math::Exp(-dry_rate * step));
    }
    s.snow_cover = std::clamp(static_cast<float>((step * snow_rate) + s.snow_cover - melt), 0.0f, 1.0f);
    remaining -= step;
  }
  s.wetness = std::clamp(s.wetness, 0.0f, 1.0f);
}

void SimulateWeather(const Climate& climate, std::uint64_t weather_seed, const env::WorldClock& clock,
                     detail::SimState& sim, Forecast& forecast, env::WeatherState& weather) {
  const double t = clock.ut_days * 86400.0;
  AdvanceRegimes(climate, weather_seed, t, forecast);
  env::WeatherState state = ComposeWeather(climate, weather_seed, forecast, clock, t, weather, sim.dynamics);
  if (sim.has_last) StepWetnessAndSnow(state, t - sim.last_s, sim.dynamics);
  sim.last_s = t;
  sim.has_last = true;
  weather = state;
}

}  // namespace kemlin::weather
