#pragma once

// The frame's view: what the application's render module writes once per frame and every
// pass module copies into its own input through an observer ("<Module>InputFromView").
// It begins with the camera pose (position, rotation, vertical field of view, near plane),
// which camera code may take directly; the rest describes the frame.

#include <cstdint>

#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

struct FrameView {
  double position[3] = {0, 0, 0};      // world metres, y up
  float rotation[4] = {0, 0, 0, 1};    // unit quaternion x, y, z, w
  float vertical_fov = 1.0f;           // radians, full angle, after the aspect correction
  float near_plane = 0.1f;             // metres
  std::uint32_t output_extent[2] = {0, 0};
  std::uint32_t render_extent[2] = {0, 0};
  float sun_direction[3] = {0, 1, 0};  // unit vector toward the sun
  float sun_radiance[3] = {0, 0, 0};
  float sun_angular_radius = 0;        // radians
  float frame_seconds = 0;             // real duration of this frame
  std::uint32_t frame_number = 0;      // low 32 bits of the frame counter
  float elapsed_seconds = 0;           // summed frame seconds before this frame
};

// Registers FrameView under "::kemlin::render::FrameView" as local state (never saved or
// replicated); returns the component. Any module may call it; registering twice is harmless.
kecs::entity RegisterFrameView(const kecs::world& world);

}  // namespace kemlin::render
