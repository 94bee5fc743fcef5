#pragma once

// The one interface of everything that cuts or measures input latency: a vendor reducer,
// frame pacing, the measuring and display-wait layers around them. Frame ids are counted
// by the reducer in use from 1; 0 means no frame and every layer ignores markers for it.
//
// Per frame, in this order: the frame hook calls Sleep and marks 6 then 0; the renderer
// reads CurrentFrame at its frame's begin and marks 1 to 5; the paced loop calls
// SetFrameInterval when the display rate is known; the bench tool drains TakeSamples.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::render {

enum class LatencyMode : std::uint8_t { None = 0, Pacing = 1, Xell = 2, AntiLag2 = 3, Reflex = 4 };

// "none", "pacing", "xell", "antilag2", "reflex"; "?" above 4.
std::string_view LatencyModeName(std::uint8_t mode);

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

// ECS singleton (Derived): the outermost layer of the chain the latency module built. It
// does not own the chain; it exists only when a chain was built.
struct LatencyService {
  LowLatency* latency = nullptr;
};

// What the GPU context's native handles carry as untyped pointers (NativeHandles).
using SwapchainGetter = std::uint64_t (*)(void* context);  // the swapchain in use now, or 0
// Waits until the display can take another frame (Vulkan: the present of next - 2).
using PresentWait = bool (*)(void* context, std::uint64_t next_frame);

}  // namespace kemlin::render

namespace kemlin::render::latency {

// Chooses a reducer by the GPU's vendor and the setting "render.latency", wraps it in the
// measuring, display-wait and statistics layers, hands the chain to the renderer and
// publishes LatencyService.
struct LatencyModule {
  explicit LatencyModule(kecs::world& world);
};

}  // namespace kemlin::render::latency
