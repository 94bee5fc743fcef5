#pragma once

// Render-world singletons the renderer sets for pass modules (the frame's camera position
// and the display the frame is presented on) and the one it reads (the render resolution).

#include <cstdint>
#include <span>

namespace kemlin::render {

// This frame's camera position in world metres.
struct FrameCamera {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The display the frame is presented on.
struct DisplayOutput {
  bool hdr10 = false;
  float paper_white_nits = 80.0f;
  float peak_nits = 80.0f;
  float black_nits = 0.0f;
};

// The size the scene renders at and its sub-pixel offset, kept in the game world and the
// render world by the temporal module (its only writer); all zero until written. The frame
// driver renders at `render_size` when both sides are non-zero (else at the scaled back
// buffer) and shifts that frame's projection by `jitter_clip`.
struct RenderResolution {
  std::int32_t render_size[2] = {};
  float jitter_clip[2] = {};
  std::int32_t output_size[2] = {};
};

// The camera of a frame's constants: high part plus low part, axis by axis in double
// precision.
inline FrameCamera CameraFromSplit(std::span<const float, 3> hi, std::span<const float, 3> lo) {
  const auto axis = [&](int i) { return static_cast<double>(hi[i]) + static_cast<double>(lo[i]); };
  return {axis(0), axis(1), axis(2)};
}

}  // namespace kemlin::render
