#include "game/app/paced_loop/api/paced_loop.h"

#include <time.h>

#include <cerrno>

namespace kemlin::app {
namespace {

// The sleep wakes this long before the deadline; the spin covers the scheduler's lateness.
constexpr std::int64_t kSpinNs = 1'000'000;

std::int64_t ToNs(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(time.tv_nsec);
}

inline void PauseHint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return ToNs(now);
}

void SleepUntil(std::int64_t deadline) {
  const std::int64_t wake = deadline - kSpinNs;
  if (wake > MonotonicNs()) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(wake / 1'000'000'000);
    until.tv_nsec = static_cast<long>(wake % 1'000'000'000);
    // A signal cuts the sleep short; sleep again toward the same absolute time.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  while (MonotonicNs() < deadline) PauseHint();
}

}  // namespace kemlin::app
