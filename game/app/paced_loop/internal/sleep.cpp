#include "game/app/paced_loop/api/paced_loop.h"

#include "engine/platform/api/monotonic.h"

namespace kemlin::app {
namespace {

// The sleep wakes this long before the deadline; the spin covers the scheduler's lateness.
constexpr std::int64_t kSpinNs = 1'000'000;

}  // namespace

std::int64_t MonotonicNs() { return platform::MonotonicNs(); }

void SleepUntil(std::int64_t deadline) { platform::SleepUntilNs(deadline, kSpinNs); }

}  // namespace kemlin::app
