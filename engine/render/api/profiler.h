#pragma once

// The render profiler: the timing sink that publishes each pass's GPU time as PassGpuTime
// on its entity, the frame's times as FrameTimes, and every 300 pass hand-overs one report
// on standard error. It registers itself at program start; its accumulators live in
// TimingLog of the world it is handed.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/render/api/timing.h"

namespace kemlin::render {

// Render-world singleton, written only by the profiler.
struct FrameTimes {
  std::uint64_t frame = 0;
  float gpu_frame_ms = 0.0f;
  float begin_end_ms = 0.0f;
  float worker_wait_ms = 0.0f;
};

}  // namespace kemlin::render

namespace kemlin::render::profiler {

inline constexpr std::uint32_t kReportFrames = 300;

struct PassTiming {
  double gpu_ms_sum = 0.0;
  double cpu_ms_sum = 0.0;
  std::uint32_t gpu_samples = 0;
  std::uint32_t cpu_samples = 0;
  float published_gpu_ms = 0.0f;  // last value written to PassGpuTime
};

struct TimingLog {
  std::vector<PassTiming> passes;  // one per position of the renderer's timer table
  double build_ms_sum = 0.0;
  double record_ms_sum = 0.0;
  std::uint32_t frames = 0;
  double wait_slot_ms_sum = 0.0;
  double begin_end_ms_sum = 0.0;
  double submit_ms_sum = 0.0;
  double present_ms_sum = 0.0;
  std::uint32_t cpu_samples = 0;
};

void OnPassTimings(kecs::world& world, std::span<const GpuTimerSample> samples, const double* graph_ms);
void OnFrameTimings(kecs::world& world, const FrameTimingSample* sample);

}  // namespace kemlin::render::profiler
