#pragma once

// GPU timers per pass name (and the whole frame's "(frame)"): a ring of four timer queries
// each, read back when the ring comes round again, with the CPU recording time summed
// between hand-overs to the timing sinks.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/render/api/timing.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// Reads a timer query: false while the GPU has not finished it, else its time in seconds.
// The device's poll and time by default; tests inject their results.
using TimerQueryReader = std::function<bool(krhi::IDevice& device, const krhi::TimerQueryHandle& query, float& seconds)>;
// (timer name, frame index when it was begun, GPU milliseconds)
using TimerCallback = std::function<void(std::string_view name, std::uint32_t frame, double gpu_ms)>;

inline constexpr std::string_view kFrameTimerName = "(frame)";

class GpuTimers {
 public:
  // Disabled timers do nothing at all (software rasterisers have no useful timestamps).
  GpuTimers(krhi::IDevice* device, bool enabled);
  bool Enabled() const { return enabled_; }
  void SetReader(TimerQueryReader reader);
  void SetOnTimer(TimerCallback on_timer);

  // `frame` is the renderer's frame index (picks the ring slot), `begin_frame` the index
  // the frame had when it began (stamped on the query).
  void Begin(std::string_view name, std::uint64_t entity, krhi::ICommandList* list, std::uint32_t frame,
             std::uint32_t begin_frame);
  void End(std::string_view name, krhi::ICommandList* list);
  // One sample per timer in order of first use; `ResetAfterPublish` then clears the fresh
  // flags and CPU sums.
  std::vector<GpuTimerSample> TakeSamples(std::uint32_t frame);
  void ResetAfterPublish();
  // Every ended query the GPU has finished is read (reported, not published).
  void DrainPending();
  // The "(frame)" timer's latest GPU time (0 without it).
  float FrameGpuMs();
  std::size_t Count() const;

 private:
  struct Timer {
    std::string name;
    std::array<krhi::TimerQueryHandle, 4> queries;
    std::array<std::uint8_t, 4> pending{};
    std::array<std::uint32_t, 4> frame_ids{};
    krhi::TimerQueryHandle current;
    std::uint32_t current_slot = 0;
    std::int64_t start_ns = 0;
    double cpu_ms_total = 0.0;
    std::uint32_t cpu_count = 0;
    std::uint64_t entity = 0;
    float gpu_ms = 0.0f;
    std::uint8_t gpu_fresh = 0;
    std::uint32_t last_frame = 0;
  };
  bool Read(const krhi::TimerQueryHandle& query, float& seconds);

  krhi::IDevice* device_;
  bool enabled_;
  TimerQueryReader reader_;
  TimerCallback on_timer_;
  mutable std::mutex mutex_;
  std::vector<Timer> timers_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t frame_timer_ = SIZE_MAX;
  bool queries_refused_ = false;
};

}  // namespace kemlin::render
