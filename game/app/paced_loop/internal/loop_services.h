#pragma once

// What the paced loop uses of other modules, reached through small interfaces so that a
// run can be scripted: the window, the renderer's present interval, the latency reducer,
// the audio engine's inactive flag and whether a person plays. A null member is a world
// without that service.

#include <atomic>
#include <cstdint>

namespace kecs {
class world;
}

namespace kemlin::platform {
class Window;
}

namespace kemlin::app {

class PresentIntervals {
 public:
  virtual ~PresentIntervals() = default;
  // Vertical blanks per present, 1 to 4; false when refused.
  virtual bool SetPresentInterval(std::uint32_t interval) = 0;
};

class LatencyReducer {
 public:
  virtual ~LatencyReducer() = default;
  // 0 "none", 1 "pacing", 2 "xell", 3 "antilag2", 4 "reflex".
  virtual std::int32_t Kind() = 0;
  // True when the reducer itself holds frames to the interval.
  virtual bool LimitFrameInterval(std::uint32_t microseconds) = 0;
};

struct LoopServices {
  platform::Window* window = nullptr;
  PresentIntervals* frame_driver = nullptr;
  LatencyReducer* latency = nullptr;
  std::atomic<bool>* audio_inactive = nullptr;
  bool interactive = false;
};

// The services as the world holds them now, each found by component path and size.
LoopServices FindLoopServices(const kecs::world& world);

// The time the loop runs on: monotonic nanoseconds and a precise wait.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual std::int64_t Now() = 0;
  virtual void SleepUntil(std::int64_t deadline) = 0;
};

// MonotonicNs and SleepUntil.
LoopClock& SystemClock();

}  // namespace kemlin::app
