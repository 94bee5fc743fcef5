#pragma once

// What the temporal module shares with the frame budget: dynamic resolution (its governor,
// "TemporalDynamicResolution" in FrameBegin, writes it before Interpolate) and the
// temporal frame ("TemporalFrame" in Cull). Readers never write either.

#include <cstdint>

namespace kemlin::render::temporal {

struct DynamicResolution {
  bool enabled = true;          // off: render at the preset's size
  float target_gpu_ms = 14.5f;  // GPU frame time to stay under
  float min_scale = 0.5f;       // smallest render size, per axis
  float scale = 1.0f;           // render size per axis (the governor's output)
  // Smoothed GPU frame time at the current scale; 0 or less while none is known. A scale
  // step multiplies it by new^2 / old^2 on the frame of the step.
  float gpu_ms = 0.0f;
  float calm_s = 0.0f;
  float settle_s = 0.0f;
};

struct Size {
  std::int32_t width = 1;
  std::int32_t height = 1;
};

struct TemporalFrame {
  Size render;
  Size display;
};

}  // namespace kemlin::render::temporal
