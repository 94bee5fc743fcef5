#pragma once

// Record time stamps. Where the kernel itself keeps time with the processor's time-stamp
// counter (so it runs at one rate and agrees across cores), a statement reads the counter,
// which costs a few cycles against tens of nanoseconds for the real-time clock; the
// backend turns counts into wall-clock time. Elsewhere stamps are real-time nanoseconds.

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace kemlin::log::internal {

// Chooses the stamp source; called once, before the first statement.
void ChooseStampSource();
bool StampsAreTicks();

std::int64_t RealTimeNs();
std::int64_t MonotonicNs();

inline std::int64_t ReadStamp(bool ticks) {
#if defined(__x86_64__)
  if (ticks) return static_cast<std::int64_t>(__rdtsc());
#else
  static_cast<void>(ticks);
#endif
  return RealTimeNs();
}

// Backend side: converts stamps to nanoseconds since the epoch. Anchor at the start of a
// pass pairs the counter with both clocks; a stamp is placed before the anchor by its
// distance in counts times the rate measured since the source was chosen. Stamps are
// never older than that origin, so the rate's error stays below the clocks' own jitter.
class StampConverter {
 public:
  void Anchor();
  std::int64_t ToRealTimeNs(std::int64_t stamp) const;

 private:
  bool ticks_ = false;
  std::int64_t anchor_tick_ = 0;
  std::int64_t anchor_real_ = 0;
  double ns_per_tick_ = 0.0;
};

}  // namespace kemlin::log::internal
