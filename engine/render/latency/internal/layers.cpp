#include "engine/render/latency/internal/layers.h"

#include <utility>

#include "engine/platform/api/monotonic.h"

namespace kemlin::render {
namespace {

constexpr double kSpinMs = 0.3;
constexpr double kWakeMarginMs = 1.0;
constexpr double kSmoothing = 0.1;

GpuFenceFactory g_vulkan_fence = nullptr;

}  // namespace

double SteadyMs() { return static_cast<double>(platform::MonotonicNs()) / 1'000'000.0; }

double SteadyClock::Now() { return SteadyMs(); }

std::unique_ptr<PacingClock> MakeSteadyClock() { return std::make_unique<SteadyClock>(); }

void SteadyClock::WaitUntil(double deadline) {
  const std::int64_t deadline_ns = static_cast<std::int64_t>(deadline * 1'000'000.0);
  platform::SleepUntilNs(deadline_ns, static_cast<std::int64_t>(kSpinMs * 1'000'000.0));
  while (Now() < deadline) {
  }
}

Metered::Metered(std::unique_ptr<LowLatency> inner, std::unique_ptr<GpuClock> clock, PacingClock* now)
    : inner_(std::move(inner)), clock_(std::move(clock)), now_(now) {}

// Samples first, then the clock, then the reducer.
Metered::~Metered() {
  samples_.clear();
  clock_.reset();
  inner_.reset();
}

LatencyMode Metered::Mode() { return inner_ != nullptr ? inner_->Mode() : LatencyMode::None; }

std::uint64_t Metered::Sleep() { return inner_ != nullptr ? inner_->Sleep() : own_counter_.fetch_add(1) + 1; }

std::uint64_t Metered::CurrentFrame() { return inner_ != nullptr ? inner_->CurrentFrame() : own_counter_.load(); }

void Metered::Mark(std::uint64_t frame, LatencyMarker marker) {
  if (inner_ != nullptr) inner_->Mark(frame, marker);
  if (frame == 0 || clock_ == nullptr) return;
  if (marker == LatencyMarker::PresentEnd) {
    clock_->Stamp(frame);
    clock_->Collect([this](std::uint64_t landed, double ms) { Landed(landed, ms); });
  } else if (marker == LatencyMarker::InputSample) {
    const std::size_t slot = frame % input_times_.size();
    input_times_[slot].store(now_ != nullptr ? now_->Now() : SteadyMs());
    input_frames_[slot].store(frame);
  }
}

void Metered::Landed(std::uint64_t frame, double ms) {
  const std::size_t slot = frame % input_times_.size();
  // A slot taken over by a later frame has lost this frame's input time.
  if (input_frames_[slot].load() != frame) return;
  const double latency = ms - input_times_[slot].load();
  std::lock_guard lock(samples_lock_);
  if (samples_.size() < kMaxLatencySamples) samples_.push_back(latency);
}

bool Metered::SetFrameInterval(std::uint32_t microseconds) {
  return inner_ != nullptr && inner_->SetFrameInterval(microseconds);
}

std::vector<double> Metered::TakeSamples() {
  std::lock_guard lock(samples_lock_);
  return std::exchange(samples_, {});
}

DisplayWait::DisplayWait(std::unique_ptr<LowLatency> inner, PresentWait wait, void* context)
    : inner_(std::move(inner)), wait_(wait), context_(context) {}

std::uint64_t DisplayWait::Sleep() {
  wait_(context_, inner_->CurrentFrame() + 1);
  return inner_->Sleep();
}

Pacing::Pacing(std::unique_ptr<GpuFence> fence, PacingClock* clock) : fence_(std::move(fence)), clock_(clock) {
  if (clock_ == nullptr) {
    own_clock_ = std::make_unique<SteadyClock>();
    clock_ = own_clock_.get();
  }
}

// The clock goes first, then the fence.
Pacing::~Pacing() {
  own_clock_.reset();
  fence_.reset();
}

std::uint64_t Pacing::Sleep() {
  const std::uint64_t next = counter_.load() + 1;
  if (next >= 3) {
    // The GPU must have finished frame next - 2 before frame next starts.
    const std::uint64_t awaited = next - 2;
    if (fence_->Wait(awaited)) {
      const double now = clock_->Now();
      if (last_observed_ != 0 && awaited > last_observed_) {
        const double interval = (now - last_observed_at_) / static_cast<double>(awaited - last_observed_);
        // Falls at once, rises by a tenth of the gap.
        gpu_interval_ = gpu_interval_ == 0.0 || interval <= gpu_interval_
                            ? interval
                            : gpu_interval_ + kSmoothing * (interval - gpu_interval_);
      }
      last_observed_ = awaited;
      last_observed_at_ = now;
      const double submit = submit_cost_.load();
      if (submit > 0.0 && gpu_interval_ > 0.0) {
        // Start the frame so that its submission lands just before the GPU needs it.
        const double wake = now + gpu_interval_ - submit - kWakeMarginMs;
        if (wake > now) clock_->WaitUntil(wake);
      }
    } else {
      last_observed_ = 0;
    }
  }
  begin_times_[next % begin_times_.size()].store(clock_->Now());
  counter_.store(next);
  return next;
}

void Pacing::Mark(std::uint64_t frame, LatencyMarker marker) {
  if (frame == 0) return;
  if (marker == LatencyMarker::PresentEnd) {
    fence_->Signal(frame);
  } else if (marker == LatencyMarker::RenderSubmitEnd) {
    const double cost = clock_->Now() - begin_times_[frame % begin_times_.size()].load();
    const double current = submit_cost_.load();
    // Rises at once, falls by a tenth of the gap.
    submit_cost_.store(current == 0.0 || cost >= current ? cost : current + kSmoothing * (cost - current));
  }
}

void SetVulkanFenceFactory(GpuFenceFactory factory) { g_vulkan_fence = factory; }

std::unique_ptr<GpuFence> CreateGpuFence(const NativeHandles& handles) {
  if (handles.api == 2 && g_vulkan_fence != nullptr) return g_vulkan_fence(handles);
  return nullptr;  // no GPU API, or Direct3D 12 (not built here)
}

std::unique_ptr<GpuClock> CreateGpuClock(const NativeHandles&) { return nullptr; }

}  // namespace kemlin::render

namespace kemlin::render {

std::string_view LatencyModeName(std::uint8_t mode) {
  constexpr std::string_view kNames[] = {"none", "pacing", "xell", "antilag2", "reflex"};
  return mode < std::size(kNames) ? kNames[mode] : "?";
}

}  // namespace kemlin::render
