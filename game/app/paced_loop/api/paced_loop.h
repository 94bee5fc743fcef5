#pragma once

// The paced loop: the loop driver of the interactive game. Importing the module installs
// it as the world's loop driver, which Run hands the loop to in windowed runs that no
// tool drives.

#include <cstdint>

namespace kecs {
class world;
}

namespace kemlin::app {

class PacedLoop {
 public:
  explicit PacedLoop(kecs::world& world);
};

// The monotonic clock in nanoseconds, the one frame pacing runs on.
std::int64_t MonotonicNs();

// Waits until MonotonicNs() reaches `deadline`: sleeps until a millisecond before it,
// then spins. A deadline already past returns at once. Any thread may call it.
void SleepUntil(std::int64_t deadline);

}  // namespace kemlin::app
