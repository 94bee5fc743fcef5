#pragma once

// The choice of how frames are paced for a display rate: by a latency reducer that takes
// the job, by the vertical blank when the rate is 1 to 4 times 60 Hz within 0.5 %, else
// by a frame limiter.

#include <cstdint>
#include <string>

#include "game/app/paced_loop/internal/loop_services.h"

namespace kemlin::app {

inline constexpr std::int64_t kLimiterFrameNs = 16'666'667;
inline constexpr std::uint32_t kReducerIntervalUs = 16'666;

struct Pacing {
  std::int64_t frame_min = kLimiterFrameNs;  // least time between frame starts
  std::uint32_t present_interval = 1;
  bool wait = true;  // false: the latency reducer holds frames, the loop never waits
  std::string line;  // what the log says about the choice
};

// "none", "pacing", "xell", "antilag2", "reflex", or "?" for any other kind.
const char* LatencyKindName(std::int32_t kind);

// Chooses the pacing for `rate` Hz, asking the reducer and the renderer (either may be
// null) as it goes. Pure apart from those calls; ApplyPacing also logs the line.
Pacing ChoosePacing(double rate, PresentIntervals* frame_driver, LatencyReducer* latency);
Pacing ApplyPacing(double rate, PresentIntervals* frame_driver, LatencyReducer* latency);

}  // namespace kemlin::app
