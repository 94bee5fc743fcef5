#pragma once

// What the bench tool reads of the renderer, the latency reducer and the motion check,
// as small interfaces looked up in the world at the moment of use. A reading whose
// service is missing is left out; tests hand the tool fakes. The capture, frames and
// flicker tools read frames back through the same lookup.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/app/tools/internal/gpu_pass_stats.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

// The renderer's CPU timeline of its last ended frame; -1: no value.
struct FrameTimeline {
  std::uint64_t frame = 0;
  double build_ms = 0.0;
  double record_ms = 0.0;
  double submit_ms = 0.0;
  std::int64_t pipelines_after_first_frame = -1;
  std::int64_t pipelines_by_first_frame = -1;
  std::int64_t gpu_memory_peak_bytes = -1;
};

using PassTimeCallback = std::function<void(std::string_view pass, std::uint32_t frame, double ms)>;
using PipelineStatsCallback =
    std::function<void(std::string_view pass, std::uint32_t frame, const PipelineStats& stats)>;
using ShaderStatsCallback = std::function<void(std::string_view pass, std::string_view shaders, std::uint32_t frame,
                                               const PipelineStats& stats)>;

struct OutputExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class BenchDevice {
 public:
  virtual ~BenchDevice() = default;
  virtual std::string AdapterName() = 0;
  virtual bool MeshShaders() = 0;
  // Waits for the render frame in flight and the GPU; delivers pending pass callbacks.
  virtual void WaitIdle() = 0;
};

class BenchFrames {
 public:
  virtual ~BenchFrames() = default;
  virtual bool Pipelined() = 0;
  // Milliseconds waited for the render frame in flight.
  virtual double WaitRenderThread() = 0;
  // The output's width and height, once a pipelined render frame in flight has landed.
  virtual OutputExtent OutputSize() { return {}; }
};

class BenchTimeline {
 public:
  virtual ~BenchTimeline() = default;
  virtual FrameTimeline CpuTimeline() = 0;
};

class BenchDiagnostics {
 public:
  virtual ~BenchDiagnostics() = default;
  // Cumulative counts since the device started, by name.
  virtual std::map<std::string, double> CommandCounters() = 0;
  virtual std::map<std::string, std::uint64_t> MemoryStatistics() = 0;
  // Waits until the device is idle; the bytes are not used here.
  virtual void ReadSceneStats() = 0;
  // Replaces the installed callbacks; three empty ones remove them.
  virtual void SetPassCallbacks(PassTimeCallback pass_time, PipelineStatsCallback pipeline,
                                ShaderStatsCallback shaders) = 0;
  // The presented frame as width x height RGBA pixels, rows first to last; empty when it
  // cannot be read back. Waits for the render frame in flight and the GPU.
  virtual std::vector<std::uint8_t> ReadBackFrame() { return {}; }
  // The CPU timeline side of a GPU renderer; null for the null renderer.
  virtual BenchTimeline* Timeline() { return nullptr; }
};

class BenchLatency {
 public:
  virtual ~BenchLatency() = default;
  virtual std::int32_t Mode() = 0;
  // The samples gathered since the last call, in milliseconds; the reducer's list empties.
  virtual std::vector<double> TakeSamples() = 0;
};

struct MotionCheckCounts {
  std::uint32_t frames = 0;
  std::uint32_t kinds_seen = 0;
  std::uint32_t reporting_kinds = 0;
};

struct BenchServices {
  BenchDevice* device = nullptr;
  BenchFrames* frames = nullptr;
  BenchDiagnostics* diagnostics = nullptr;
  BenchLatency* latency = nullptr;
};

// Looks the services up in the world at the moment of use.
class BenchServiceLookup {
 public:
  virtual ~BenchServiceLookup() = default;
  virtual BenchServices Find(const kecs::world& world) = 0;
  virtual std::optional<MotionCheckCounts> MotionCheck(const kecs::world& world) = 0;
};

// The program's lookup: the render module's device, frame and diagnostics services (null
// for the null renderer), and the motion check's totals, each found by path.
std::unique_ptr<BenchServiceLookup> ProgramBenchServices();

// The name of a latency mode: "none", "pacing", "xell", "antilag2", "reflex", else "?".
std::string LatencyModeName(std::int32_t mode);

}  // namespace kemlin::app::tools
