#pragma once

// The renderer's timing records and the process-wide list of timing sinks that receive
// them: once per render frame one sample per measured pass, once per begin-frame one
// frame sample. Sinks are appended during static initialisation and never removed; the
// list does not change while frames run, so walking it takes no lock.

#include <cstdint>
#include <span>
#include <vector>

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render {

struct GpuTimerSample {
  const char* name = nullptr;  // valid during the call only
  std::uint64_t name_length = 0;
  std::uint64_t entity = 0;  // the pass entity
  std::uint8_t begun_this_frame = 0;
  std::uint8_t gpu_fresh = 0;  // a new GPU time was read since the last hand-over
  float gpu_ms = 0.0f;
  double cpu_ms_total = 0.0;  // CPU recording milliseconds since the last hand-over
  std::uint32_t cpu_count = 0;
};

struct FrameTimingSample {
  std::uint64_t frames = 0;
  float frame_gpu_ms = 0.0f;  // the "(frame)" timer
  double frame_cpu_ms = 0.0;  // begin frame up to its submission
  double render_wait_ms = 0.0;
  std::uint8_t frame_cpu_valid = 0;
  double begin_wait_ms = 0.0;
  double submit_ms = 0.0;
  double present_ms = 0.0;
};

// graph_ms: {graph build, graph execute}.
using PassTimingsCallback = void (*)(kecs::world& render_world, std::span<const GpuTimerSample> samples,
                                     const double* graph_ms);
using FrameTimingsCallback = void (*)(kecs::world& render_world, const FrameTimingSample* sample);

// Either pointer may be null.
struct TimingSink {
  PassTimingsCallback on_pass = nullptr;
  FrameTimingsCallback on_frame = nullptr;
};

// The process-wide list.
const std::vector<TimingSink>& TimingSinks();
// Appends a sink; true, so static initialisers can keep the result.
bool AddTimingSink(TimingSink sink);

// What the renderer calls: every sink's pass or frame callback, in list order.
void PublishPassTimings(kecs::world& render_world, std::span<const GpuTimerSample> samples, double build_ms,
                        double execute_ms);
void PublishFrameTiming(kecs::world& render_world, const FrameTimingSample& sample);

}  // namespace kemlin::render
