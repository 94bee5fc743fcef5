#pragma once

// The layers of the latency chain built here: Metered (measures input to GPU-done with a
// GPU clock), DisplayWait (waits for the display before the inner Sleep), Pacing (the
// fall-back reducer over a GPU fence), and the steady clock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/render/latency/api/low_latency.h"
#include "engine/render/latency/api/pacing.h"

namespace kemlin::render {

// CLOCK_MONOTONIC in milliseconds.
double SteadyMs();

// Sleeps to 0.3 ms before the deadline, then spins.
class SteadyClock final : public PacingClock {
 public:
  double Now() override;
  void WaitUntil(double deadline) override;
};

// GPU timestamps tied to frames, in steady milliseconds.
class GpuClock {
 public:
  virtual ~GpuClock() = default;
  virtual void Stamp(std::uint64_t frame) = 0;
  virtual void Collect(const std::function<void(std::uint64_t frame, double ms)>& landed) = 0;
};

inline constexpr std::size_t kMaxLatencySamples = 65536;

class Metered final : public LowLatency {
 public:
  // `now` reads the input sample's time; the steady clock when null.
  Metered(std::unique_ptr<LowLatency> inner, std::unique_ptr<GpuClock> clock, PacingClock* now = nullptr);
  ~Metered() override;
  LatencyMode Mode() override;
  std::uint64_t Sleep() override;
  std::uint64_t CurrentFrame() override;
  void Mark(std::uint64_t frame, LatencyMarker marker) override;
  bool SetFrameInterval(std::uint32_t microseconds) override;
  std::vector<double> TakeSamples() override;

 private:
  void Landed(std::uint64_t frame, double ms);

  std::unique_ptr<LowLatency> inner_;
  std::unique_ptr<GpuClock> clock_;
  PacingClock* now_;
  std::atomic<std::uint64_t> own_counter_{0};
  std::array<std::atomic<double>, 16> input_times_{};
  std::array<std::atomic<std::uint64_t>, 16> input_frames_{};
  std::mutex samples_lock_;
  std::vector<double> samples_;
};

class DisplayWait final : public LowLatency {
 public:
  DisplayWait(std::unique_ptr<LowLatency> inner, PresentWait wait, void* context);
  LatencyMode Mode() override { return inner_->Mode(); }
  std::uint64_t Sleep() override;
  std::uint64_t CurrentFrame() override { return inner_->CurrentFrame(); }
  void Mark(std::uint64_t frame, LatencyMarker marker) override { inner_->Mark(frame, marker); }
  bool SetFrameInterval(std::uint32_t microseconds) override { return inner_->SetFrameInterval(microseconds); }
  std::vector<double> TakeSamples() override { return inner_->TakeSamples(); }

 private:
  std::unique_ptr<LowLatency> inner_;
  PresentWait wait_;
  void* context_;
};

class Pacing final : public LowLatency {
 public:
  // Without a clock it makes and owns a steady one.
  Pacing(std::unique_ptr<GpuFence> fence, PacingClock* clock = nullptr);
  ~Pacing() override;
  LatencyMode Mode() override { return LatencyMode::Pacing; }
  std::uint64_t Sleep() override;
  std::uint64_t CurrentFrame() override { return counter_.load(); }
  void Mark(std::uint64_t frame, LatencyMarker marker) override;

  double GpuInterval() const { return gpu_interval_; }
  double SubmitCost() const { return submit_cost_.load(); }

 private:
  std::unique_ptr<GpuFence> fence_;
  std::unique_ptr<PacingClock> own_clock_;
  PacingClock* clock_;
  std::atomic<std::uint64_t> counter_{0};
  double gpu_interval_ = 0.0;
  std::uint64_t last_observed_ = 0;
  double last_observed_at_ = 0.0;
  std::atomic<double> submit_cost_{0.0};
  std::array<std::atomic<double>, 4> begin_times_{};
};

// The GPU fence of the context's API; null for no GPU API and where none can be made.
std::unique_ptr<GpuFence> CreateGpuFence(const NativeHandles& handles);
// GPU timestamps exist only on Direct3D 12, which is not built here: always null.
std::unique_ptr<GpuClock> CreateGpuClock(const NativeHandles& handles);

}  // namespace kemlin::render
