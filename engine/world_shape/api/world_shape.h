#pragma once

// The world shape: a square grid around the camera of the highest surface seen in each
// texel (ground, roofs, canopies alike) with how long ago it was last confirmed, rebuilt on
// the GPU every frame from the scene depth and carried over from frame to frame. Readers
// take the placement of the published texture "ShapeHeights" from `HeightField`.

#include <cstdint>

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::world_shape {

// Game world, machine-local: the active row of the quality table.
struct ShapeSettings {
  bool enabled = true;
  std::uint32_t resolution = 256;  // requested texels per side
  float texel_m = 0.5f;            // requested texel size
  std::uint32_t depth_stride = 2;  // one depth pixel of each stride x stride block per frame
  float hold_s = 20.0f;            // seconds a remembered height resists being lowered
  friend bool operator==(const ShapeSettings&, const ShapeSettings&) = default;
};

// Game world, machine-local: the module's copy of the frame view.
struct ShapeInput {
  double position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float fov_y = 1.2f;
  float near_m = 0.05f;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float dt = 1.0f / 60;
};

// Texel (i, j) covers world x from (origin_x + i) * texel_m to (origin_x + i + 1) * texel_m,
// and z likewise with origin_z + j.
struct HeightWindow {
  std::int32_t origin_x = 0;
  std::int32_t origin_z = 0;
  float texel_m = 0;
  std::uint32_t resolution = 0;
  bool valid = false;
  friend bool operator==(const HeightWindow&, const HeightWindow&) = default;
};

// Game world, derived. `published` is what "ShapeHeights" holds this frame (ignore it
// unless valid with a positive size and texel); `pending` is what this frame's passes
// splat and resolve into.
struct HeightField {
  HeightWindow published;
  HeightWindow pending;
  friend bool operator==(const HeightField&, const HeightField&) = default;
};

struct ShapeModule {
  explicit ShapeModule(kecs::world& world);
};

}  // namespace kemlin::world_shape
