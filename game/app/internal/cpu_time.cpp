#include "game/app/api/cpu_time.h"

#include <time.h>

namespace kemlin::app {

namespace {

double ClockMs(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

double ProcessCpuMs() { return ClockMs(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuMs() { return ClockMs(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace kemlin::app
