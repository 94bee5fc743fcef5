#pragma once

// The volumetric fog's medium: what the fog passes draw each frame. The volumetrics module
// puts it into the world; other modules (the ground mist) overwrite parts of it per frame.

namespace kemlin::render::volumetrics {

struct FogMedium {
  float density = 0;         // extinction per metre at the base height
  float height_falloff = 0;  // per metre above the base height
  float base_height = 0;     // metres on the world's vertical axis
  float albedo_r = 0.9f;
  float albedo_g = 0.9f;
  float albedo_b = 0.9f;
  float anisotropy = 0.6f;   // the fog clamps it to [-0.95, 0.95]
  float ambient = 1.0f;      // the fog clamps it to [0, 1]
};
static_assert(sizeof(FogMedium) == 8 * sizeof(float));

}  // namespace kemlin::render::volumetrics
