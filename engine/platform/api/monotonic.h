#pragma once

// The monotonic clock in nanoseconds and a precise wait to an absolute deadline on it:
// the scheduler sleep ends `spin_ns` early and the rest is spun, since a sleeping thread
// wakes late by the scheduler's granularity.

#include <cstdint>

namespace kemlin::platform {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t MonotonicNs();

// Returns once MonotonicNs() >= deadline_ns; sleeps (absolute, restarted after signals)
// until deadline_ns - spin_ns, then spins.
void SleepUntilNs(std::int64_t deadline_ns, std::int64_t spin_ns);

}  // namespace kemlin::platform
