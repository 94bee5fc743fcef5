#pragma once

// Ground mist: the radiation fog that pools in low ground on calm, clear nights. Each
// chunk gets its low ground once when its terrain arrives; each frame "Mist" turns the
// clock, the weather, the sun and the low ground around the camera into a strength, a
// settled density and pool height, and the first six members of the fog medium.

#include <cstdint>
#include <vector>

#include "engine/env/api/env.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::volumetrics {
struct FogMedium;
}

namespace kemlin::mist {

// World singleton (Derived).
struct MistState {
  float strength = 0;       // this frame's; 0 no mist
  float density = 0;        // settled extinction per metre at the pool's height; exactly 0 without mist
  float pool_height_m = 0;  // settled height of the pool, the densest level
};

// On a chunk entity (Derived): the lowest 8 m × 8 m cell mean of its ground, metres.
struct ChunkLowGround {
  float height_m = 0;
};

// One entry of the per-frame list of chunk low grounds.
struct ChunkLow {
  double center_x_m = 0;
  double center_z_m = 0;
  float low_m = 0;
};

struct MistInputs {
  float local_hour = 0;  // [0, 24)
  float sun_sine = 0;
  float wind_speed_mps = 0;
  float cloud_cover = 0;
  float ground_wetness = 0;
  bool precipitating = false;
};

// The look's 22 fields in the data file's order.
struct MistLookValues {
  float dusk_hour, build_start_h, build_full_h, gone_start_h, gone_full_h, burn_start, burn_full,
      wind_start_mps, wind_full_mps, cloud_start, cloud_full, cloud_thinning, dry_factor, wet_gain,
      precipitation_min, strength_min, peak_density, height_falloff, albedo, pool_radius_m, density_time_s,
      pool_time_s;
};

// The look in force (the built-in default until a file is applied).
MistLookValues ReadMistLook();

// Smooth ramp of v from a to b; a ramp whose ends are equal is a step, 1 at and above b.
float SmoothRamp(float v, float a, float b);
MistInputs GatherMistInputs(const env::WeatherState& weather, const env::WorldClock& clock,
                            const env::CelestialState& celestial);
float MistStrength(const MistInputs& inputs);

// The lowest of the chunk's 64 cell means (8 × 8 samples each; row and column 64 unread), m.
float LowestCellMean(const worldgen::TerrainChunkData& chunk);

// The frame's step from `state` with this frame's inputs: strength, pool target from
// `chunks` around the camera, settled density and pool height; writes the fog medium's
// first six members.
void StepMist(const MistLookValues& look, const MistInputs& inputs, const std::vector<ChunkLow>& chunks,
              double camera_x, double camera_z, float time_step_s, MistState& state,
              render::volumetrics::FogMedium& fog);

// Client only: observer "MistLowGround" and the FrameBegin system "Mist".
class MistModule {
 public:
  explicit MistModule(kecs::world& world);
};

}  // namespace kemlin::mist
