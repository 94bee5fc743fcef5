#include <algorithm>
#include <cmath>

#include "engine/render/volumetrics/api/fog_medium.h"
#include "game/mist/api/mist.h"
#include "game/mist/internal/mist_look_data_file.h"

namespace kemlin::mist {

MistLookValues ReadMistLook() {
  const config::MistLook& t = *CurrentMistLook();
  return MistLookValues{t.dusk_hour(),         t.build_start_h(),  t.build_full_h(),   t.gone_start_h(),
                        t.gone_full_h(),       t.burn_start(),     t.burn_full(),      t.wind_start_mps(),
                        t.wind_full_mps(),     t.cloud_start(),    t.cloud_full(),     t.cloud_thinning(),
                        t.dry_factor(),        t.wet_gain(),       t.precipitation_min(), t.strength_min(),
                        t.peak_density(),      t.height_falloff(), t.albedo(),         t.pool_radius_m(),
                        t.density_time_s(),    t.pool_time_s()};
}

float SmoothRamp(float v, float a, float b) {
  float r;
  if (a == b) {
    r = v >= b ? 1.0f : 0.0f;
  } else {
    r = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  }
  return r * r * (3.0f - 2.0f * r);
}

MistInputs GatherMistInputs(const env::WeatherState& weather, const env::WorldClock& clock,
                            const env::CelestialState& celestial) {
  MistInputs in;
  const double u = clock.ut_days + 0.5;
  const double x = static_cast<double>(clock.longitude_deg) / 15.0 + 24.0 * (u - std::floor(u));
  double h = std::fmod(x, 24.0);
  if (h < 0.0) h += 24.0;
  in.local_hour = static_cast<float>(h);
  in.sun_sine = celestial.sun_dir[1];
  in.wind_speed_mps =
      static_cast<float>(std::hypot(static_cast<double>(weather.wind_mps.x), static_cast<double>(weather.wind_mps.z)));
  in.cloud_cover = weather.coverage;
  in.ground_wetness = weather.wetness;
  in.precipitating = weather.precipitation_rate > ReadMistLook().precipitation_min;
  return in;
}

float MistStrength(const MistInputs& in) {
  if (in.precipitating) return 0.0f;
  const MistLookValues look = ReadMistLook();
  const float t = std::fmod(24.0f - look.dusk_hour + in.local_hour, 24.0f);
  const float build = SmoothRamp(t, look.build_start_h, look.build_full_h);
  const float gone = SmoothRamp(t, look.gone_start_h, look.gone_full_h);
  const float burn = SmoothRamp(in.sun_sine, look.burn_start, look.burn_full);
  const float lift = SmoothRamp(in.wind_speed_mps, look.wind_start_mps, look.wind_full_mps);
  const float overcast = SmoothRamp(in.cloud_cover, look.cloud_start, look.cloud_full);
  const float ground = look.dry_factor + look.wet_gain * std::clamp(in.ground_wetness, 0.0f, 1.0f);
  float strength = build * (1.0f - gone);
  strength = strength * (1.0f - burn);
  strength = strength * (1.0f - lift);
  strength = strength * (1.0f - look.cloud_thinning * overcast);
  strength = strength * ground;
  return strength < look.strength_min ? 0.0f : strength;
}

float LowestCellMean(const worldgen::TerrainChunkData& chunk) {
  float lowest = 1e30f;
  for (int ci = 0; ci < 8; ++ci) {
    for (int cj = 0; cj < 8; ++cj) {
      double sum = 0.0;
      for (int row = 8 * ci; row < 8 * ci + 8; ++row) {
        for (int col = 8 * cj; col < 8 * cj + 8; ++col) {
          sum += static_cast<double>(chunk.heights[row * worldgen::kChunkSamples + col]);
        }
      }
      lowest = std::min(lowest, static_cast<float>(sum * 0.015625 / 100.0));
    }
  }
  return lowest;
}

namespace {

// value + (target − value) · (1 − e^(−dt / time)); the previous value when the exponent is
// not a number (a settling time of 0 with a step of 0).
float Ease(float value, float target, float dt, float time) {
  const float exponent = -dt / time;
  if (std::isnan(exponent)) return value;
  const float k = 1.0f - static_cast<float>(std::exp(static_cast<double>(exponent)));
  return value + (target - value) * k;
}

}  // namespace

void StepMist(const MistLookValues& look, const MistInputs& inputs, const std::vector<ChunkLow>& chunks,
              double camera_x, double camera_z, float time_step_s, MistState& state,
              render::volumetrics::FogMedium& fog) {
  state.strength = MistStrength(inputs);
  const double radius = static_cast<double>(look.pool_radius_m);
  bool has_target = false;
  float target = 0.0f;
  for (const ChunkLow& c : chunks) {
    const double dx = c.center_x_m - camera_x;
    const double dz = c.center_z_m - camera_z;
    if (dx * dx + dz * dz <= radius * radius && (!has_target || c.low_m < target)) {
      target = c.low_m;
      has_target = true;
    }
  }
  const float dt = std::clamp(time_step_s, 0.0f, 0.25f);
  const float d0 = state.density;
  float density = 0.0f;
  if (has_target) {
    state.pool_height_m = d0 > 0.0f ? Ease(state.pool_height_m, target, dt, look.pool_time_s) : target;
    const float goal = look.peak_density * state.strength;
    density = d0 > 0.0f && goal > 0.0f ? Ease(d0, goal, dt, look.density_time_s) : goal;
  }
  if (density < 0.0001f) density = 0.0f;
  state.density = density;
  fog.density = density;
  fog.height_falloff = look.height_falloff;
  fog.base_height = state.pool_height_m;
  fog.albedo_r = look.albedo;
  fog.albedo_g = look.albedo;
  fog.albedo_b = look.albedo;
}

}  // namespace kemlin::mist
