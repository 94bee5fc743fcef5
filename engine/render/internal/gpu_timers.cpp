#include "engine/render/internal/gpu_timers.h"

#include <chrono>

namespace kemlin::render {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

GpuTimers::GpuTimers(krhi::IDevice* device, bool enabled) : device_(device), enabled_(enabled && device != nullptr) {}

void GpuTimers::SetReader(TimerQueryReader reader) {
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
}

void GpuTimers::SetOnTimer(TimerCallback on_timer) {
  std::lock_guard lock(mutex_);
  on_timer_ = std::move(on_timer);
}

bool GpuTimers::Read(const krhi::TimerQueryHandle& query, float& seconds) {
  if (reader_) return reader_(*device_, query, seconds);
  if (!device_->PollTimerQuery(query)) return false;
  seconds = device_->GetTimerQueryTime(query);
  return true;
}

void GpuTimers::Begin(std::string_view name, std::uint64_t entity, krhi::ICommandList* list, std::uint32_t frame,
                      std::uint32_t begin_frame) {
  if (!enabled_ || list == nullptr) return;
  std::lock_guard lock(mutex_);
  auto found = index_.find(std::string(name));
  if (found == index_.end()) {
    found = index_.emplace(std::string(name), timers_.size()).first;
    timers_.push_back(Timer{});
    timers_.back().name = std::string(name);
  }
  Timer& t = timers_[found->second];
  t.entity = entity;
  t.last_frame = frame;
  const std::uint32_t s = frame % 4;
  t.current.reset();
  if (!t.queries[s]) {
    // A device that refuses one timer query refuses them all: stop asking.
    if (!queries_refused_) {
      t.queries[s] = device_->CreateTimerQuery();
      if (t.queries[s]) t.current = t.queries[s];
      queries_refused_ = !t.queries[s];
    }
  } else if (t.pending[s] != 0) {
    float seconds = 0.0f;
    if (Read(t.queries[s], seconds)) {
      t.gpu_ms = seconds * 1000.0f;
      t.gpu_fresh = 1;
      if (on_timer_) on_timer_(t.name, t.frame_ids[s], static_cast<double>(seconds) * 1000.0);
      device_->ResetTimerQuery(t.queries[s]);
      t.pending[s] = 0;
      t.current = t.queries[s];
    }
  } else {
    t.current = t.queries[s];
  }
  if (t.current) {
    t.current_slot = s;
    t.frame_ids[s] = begin_frame;
    list->BeginTimerQuery(t.current);
  }
  t.start_ns = NowNs();
}

void GpuTimers::End(std::string_view name, krhi::ICommandList* list) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  const auto found = index_.find(std::string(name));
  if (found == index_.end()) return;
  Timer& t = timers_[found->second];
  t.cpu_ms_total += static_cast<double>(NowNs() - t.start_ns) / 1e6;
  t.cpu_count += 1;
  if (t.current && list != nullptr) {
    list->EndTimerQuery(t.current);
    t.pending[t.current_slot] = 1;
  }
  t.current.reset();
}

std::vector<GpuTimerSample> GpuTimers::TakeSamples(std::uint32_t frame) {
  std::lock_guard lock(mutex_);
  std::vector<GpuTimerSample> samples;
  samples.reserve(timers_.size());
  for (const Timer& t : timers_) {
    samples.push_back({t.name.c_str(), t.name.size(), t.entity, static_cast<std::uint8_t>(t.last_frame == frame),
                       t.gpu_fresh, t.gpu_ms, t.cpu_ms_total, t.cpu_count});
  }
  return samples;
}

void GpuTimers::ResetAfterPublish() {
  std::lock_guard lock(mutex_);
  for (Timer& t : timers_) {
    t.gpu_fresh = 0;
    t.cpu_ms_total = 0.0;
    t.cpu_count = 0;
  }
}

void GpuTimers::DrainPending() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  for (Timer& t : timers_) {
    for (std::uint32_t s = 0; s < 4; ++s) {
      float seconds = 0.0f;
      if (t.pending[s] == 0 || !Read(t.queries[s], seconds)) continue;
      if (on_timer_) on_timer_(t.name, t.frame_ids[s], static_cast<double>(seconds) * 1000.0);
      device_->ResetTimerQuery(t.queries[s]);
      t.pending[s] = 0;
    }
  }
}

float GpuTimers::FrameGpuMs() {
  std::lock_guard lock(mutex_);
  if (frame_timer_ >= timers_.size() || timers_[frame_timer_].name != kFrameTimerName) {
    const auto found = index_.find(std::string(kFrameTimerName));
    if (found == index_.end()) return 0.0f;
    frame_timer_ = found->second;
  }
  return timers_[frame_timer_].gpu_ms;
}

std::size_t GpuTimers::Count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace kemlin::render
