#pragma once

// The interface of everything that cuts or measures input latency: a vendor reducer,
// frame pacing, the measuring and display-wait layers around them. It lives with the
// renderer because the renderer marks the stages of its frames on it; the latency module
// (which depends on the renderer) implements it. Frame ids are counted by the reducer in
// use from 1; 0 means no frame and every layer ignores markers for it.
//
// Per frame, in this order: the frame hook calls Sleep and marks 6 then 0; the renderer
// reads CurrentFrame at its frame's begin and marks 1 to 5; the paced loop calls
// SetFrameInterval when the display rate is known; the bench tool drains TakeSamples.

#include <cstdint>
#include <vector>

namespace kemlin::render {

enum class LatencyMode : std::uint8_t { None = 0, Pacing = 1, Xell = 2, AntiLag2 = 3, Reflex = 4 };

enum class LatencyMarker : std::uint8_t {
  SimulationStart = 0,
  SimulationEnd = 1,
  RenderSubmitStart = 2,
  RenderSubmitEnd = 3,
  PresentStart = 4,
  PresentEnd = 5,
  InputSample = 6,
};

class LowLatency {
 public:
  virtual ~LowLatency() = default;
  virtual LatencyMode Mode() = 0;
  // The id of the frame that begins now, after any wait the technique makes.
  virtual std::uint64_t Sleep() = 0;
  // The id the last Sleep returned; 0 before the first.
  virtual std::uint64_t CurrentFrame() = 0;
  virtual void Mark(std::uint64_t /*frame*/, LatencyMarker /*marker*/) {}
  // True when the reducer itself now holds frames to at least this interval.
  virtual bool SetFrameInterval(std::uint32_t /*microseconds*/) { return false; }
  // Measured latencies in milliseconds since the last call, moved out.
  virtual std::vector<double> TakeSamples() { return {}; }
};

}  // namespace kemlin::render
