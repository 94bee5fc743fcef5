#include "game/app/paced_loop/internal/pacing.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/log/api/log.h"

namespace kemlin::app {

const char* LatencyKindName(std::int32_t kind) {
  switch (kind) {
    case 0:
      return "none";
    case 1:
      return "pacing";
    case 2:
      return "xell";
    case 3:
      return "antilag2";
    case 4:
      return "reflex";
    default:
      return "?";
  }
}

Pacing ChoosePacing(double rate, PresentIntervals* frame_driver, LatencyReducer* latency) {
  Pacing pacing;
  if (latency != nullptr && latency->LimitFrameInterval(kReducerIntervalUs)) {
    if (frame_driver != nullptr) frame_driver->SetPresentInterval(1);
    pacing.wait = false;
    pacing.line = fmt::format("pacing: {:.2f} Hz display, 60 fps by the latency SDK ({})", rate,
                              LatencyKindName(latency->Kind()));
    return pacing;
  }
  // Rounded in floating point, so no display rate can overflow an integer.
  const double multiple = rate / 60.0;
  const double n = std::floor(multiple + 0.5);
  bool by_vblank =
      rate > 0.0 && n >= 1.0 && n <= 4.0 && std::fabs(multiple - n) <= 0.005 * multiple;
  if (by_vblank) {
    pacing.present_interval = static_cast<std::uint32_t>(n);
    // 95 % of the present period, so a frame that lands early on the blank is not held
    // for a whole period more.
    pacing.frame_min = static_cast<std::int64_t>(n * 950'000'000.0 / rate);
  }
  const bool accepted =
      frame_driver != nullptr && frame_driver->SetPresentInterval(pacing.present_interval);
  if (pacing.present_interval >= 2 && !accepted) {
    by_vblank = false;
    pacing.present_interval = 1;
    pacing.frame_min = kLimiterFrameNs;
  }
  pacing.line = fmt::format(
      "pacing: {:.2f} Hz display, 60 fps by the {} (present interval {}, frames at least {:.2f} "
      "ms)",
      rate, by_vblank ? "vblank" : "limiter", pacing.present_interval,
      static_cast<double>(pacing.frame_min) / 1e6);
  return pacing;
}

Pacing ApplyPacing(double rate, PresentIntervals* frame_driver, LatencyReducer* latency) {
  Pacing pacing = ChoosePacing(rate, frame_driver, latency);
  KEMLIN_LOG_INFO("{}", pacing.line);
  return pacing;
}

}  // namespace kemlin::app
