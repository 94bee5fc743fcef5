#pragma once

// The price's arithmetic, without the world: the tuning as read each frame, one frame's
// inputs, the loop's memory, and the step.

#include <cstdint>
#include <string>

#include "engine/gpu_price/api/price.h"

namespace kemlin::gpu_price {

namespace config {
struct GpuPriceTuning;
}

inline constexpr int kMaxResolutionPoints = 16;

struct ResolutionPoint {
  float scale = 1.0f;
  float loss = 0.0f;
};

struct PriceTuning {
  float min_per_ms = 0.05f;
  float max_per_ms = 1000.0f;
  float follow_s = 2.0f;
  float rise_per_s = 0.7f;
  float fall_per_s = 0.35f;
  float headroom = 0.8f;
  float floor_fill = 0.9f;
  float calm_s = 5.0f;
  float max_calm_s = 80.0f;
  float thrash_s = 30.0f;
  float warmup_s = 10.0f;
  float pixel_fraction = 0.8f;
  float probe_s = 1.0f;
  float probe_blend = 0.3f;
  float probe_price = 0.1f;
  ResolutionPoint points[kMaxResolutionPoints];
  int point_count = 0;
};

// The fifteen scalars and at most the first 16 resolution points.
PriceTuning ReadTuning(const config::GpuPriceTuning& root);

struct PriceInputs {
  float dt = 0.0f;
  bool enabled = true;
  bool timed = false;  // gpu_ms > 0
  float gpu_ms = 0.0f;
  float target_gpu_ms = 0.0f;
  float min_scale = 0.5f;
  float scale = 1.0f;
};

namespace loop {
// The system's own state.
struct Memory {
  float last_scale = 0.0f;
  float step_scale = 0.0f;
  float step_gpu_ms = 0.0f;
  float step_per_ms = 0.0f;
  float probe_left_s = -1.0f;  // negative: no measurement pending
  float room_s = 0.0f;
  float calm_now_s = 0.0f;  // 0: the tuning's calm_s applies
  float since_fall_s = 1.0e9f;
};
}  // namespace loop

// The new Price fields from per_ms to pixel_ms (switch_margin is passed through).
Price StepPrice(Price price, loop::Memory& memory, const PriceTuning& tuning, const PriceInputs& inputs);

// Milli-FLIP per GPU ms that resolution is worth at `scale` with pixel cost `pixel_ms`.
float ResolutionValue(const ResolutionPoint* points, int count, float scale, float pixel_ms);

// The periodic log line, into a fixed buffer (the frame loop allocates nothing).
using PriceText = char[200];
void FormatPrice(const Price& price, PriceText& out);
std::string DescribePrice(const Price& price);

}  // namespace kemlin::gpu_price
