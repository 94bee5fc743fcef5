#pragma once

// Render graph components the frame budget reads and writes: the game world's pass
// toggles and each pass entity's measured GPU time.

namespace kemlin::render::graph {

// Game-world singleton; a pass whose toggle is false is left out of the frame.
struct PassToggles {
  bool async_compute = true;
  bool ambient_occlusion = true;
  bool global_illumination = true;
  bool reflections = true;
  bool temporal_aa = true;
  bool auto_exposure = true;
  bool bloom = true;
  bool shadows = true;
  bool cloud_shadows = true;
  bool clouds = true;
  bool sky = true;
  bool subsurface = true;
  bool vfx = true;
};

// On a pass entity of the render world: its GPU milliseconds.
struct PassGpuTime {
  float ms = 0.0f;
};

}  // namespace kemlin::render::graph
