#include "engine/log/internal/stamp.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>

namespace kemlin::log::internal {

namespace {

std::atomic<bool> g_ticks{false};
std::atomic<std::int64_t> g_origin_tick{0};
std::atomic<std::int64_t> g_origin_monotonic{0};

std::int64_t ClockNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t RealTimeNs() { return ClockNs(CLOCK_REALTIME); }
std::int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

void ChooseStampSource() {
#if defined(__x86_64__)
  std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  const bool ticks = static_cast<bool>(source >> name) && name == "tsc";
  if (ticks) {
    g_origin_monotonic.store(MonotonicNs(), std::memory_order_relaxed);
    g_origin_tick.store(static_cast<std::int64_t>(__rdtsc()), std::memory_order_relaxed);
  }
  g_ticks.store(ticks, std::memory_order_release);
#endif
}

bool StampsAreTicks() { return g_ticks.load(std::memory_order_relaxed); }

void StampConverter::Anchor() {
  ticks_ = g_ticks.load(std::memory_order_acquire);
  if (!ticks_) return;
  const std::int64_t monotonic = MonotonicNs();
  anchor_real_ = RealTimeNs();
  anchor_tick_ = ReadStamp(true);
  const std::int64_t ticks = anchor_tick_ - g_origin_tick.load(std::memory_order_relaxed);
  const std::int64_t elapsed = monotonic - g_origin_monotonic.load(std::memory_order_relaxed);
  if (ticks > 0 && elapsed > 0) ns_per_tick_ = static_cast<double>(elapsed) / static_cast<double>(ticks);
}

std::int64_t StampConverter::ToRealTimeNs(std::int64_t stamp) const {
  if (!ticks_) return stamp;
  return anchor_real_ - std::llround(static_cast<double>(anchor_tick_ - stamp) * ns_per_tick_);
}

}  // namespace kemlin::log::internal
