#pragma once

// The vendor latency reducers' factories and the PC latency statistics layer. No vendor
// SDK exists on this platform, so each factory checks what its Part of the handles needs
// and refuses with its reason; the SDK calls themselves are not built.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/render/api/records.h"
#include "engine/render/latency/api/low_latency.h"

namespace kemlin::render {

// Each returns a reducer, or null with one line (no line feed) in `error`.
std::unique_ptr<LowLatency> CreateXell(const NativeHandles& handles, std::string& error);
std::unique_ptr<LowLatency> CreateReflex(const NativeHandles& handles, std::string& error);
std::unique_ptr<LowLatency> CreateAntiLag2(const NativeHandles& handles, std::string& error);

// The name of an XeLL result; "unrecognised result" for codes it does not list.
std::string_view XellResultName(std::int32_t result);
// Marker values as the SDKs receive them: NVAPI and VK_NV_low_latency2 get 0xFFFFFFFF for
// values above 6, XeLL gets 7.
std::uint32_t NvidiaMarker(LatencyMarker marker);
std::uint32_t XellMarker(LatencyMarker marker);
// Anti-Lag's frame-rate limit for a minimum frame interval (60 for 16666 us; 0 for 0).
std::uint32_t AntiLagFrameLimit(std::uint32_t microseconds);

// Where the statistics layer writes its events ("PCLStatsInit", "PCLStatsEvent" with a
// marker and a frame id, "PCLStatsShutdown"). Event Tracing for Windows does not exist
// here: without a sink nothing is recorded.
class PclEventSink {
 public:
  virtual ~PclEventSink() = default;
  virtual void Init() = 0;
  virtual void Event(std::uint32_t marker, std::uint64_t frame) = 0;
  virtual void Shutdown() = 0;
};
// Process-wide; null: no sink.
void SetPclEventSink(PclEventSink* sink);
// What the ping message's hook does when the input thread takes the message.
void RaisePclPing();

inline constexpr std::uint32_t kPclPingMarker = 8;

// The outermost layer: statistics events for every marker, then the inner layer. Null
// only for a null inner.
std::unique_ptr<LowLatency> CreatePclStats(std::unique_ptr<LowLatency> inner);

}  // namespace kemlin::render
