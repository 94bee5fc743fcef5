// The program's bench services: the renderer's device, frame driver and diagnostics as the
// render module publishes them, and the motion check's totals, each found in the world by
// path when asked.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ecs/api/singleton.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "game/app/tools/internal/bench_services.h"

namespace kemlin::app::tools {

namespace {

// A service singleton found by path. Services are registered while the modules are
// imported, before the tool first asks (in Start), so a component missing then stays
// missing in that world and is not looked up by path again on every frame.
template <class T>
class ServiceSlot {
 public:
  explicit ServiceSlot(std::string_view path) : at_(path) {}
  const T* Find(const kecs::world& world) {
    if (absent_in_ == world.impl()) return nullptr;
    if (at_.Component(world) == 0) {
      absent_in_ = world.impl();
      return nullptr;
    }
    return at_.Find(world);
  }

 private:
  ecs::SingletonAt<T> at_;
  const void* absent_in_ = nullptr;
};

class DeviceAdapter final : public BenchDevice {
 public:
  std::string AdapterName() override { return device->DeviceInfo().gpu_name; }
  bool MeshShaders() override { return device->DeviceInfo().mesh_shaders; }
  void WaitIdle() override { device->WaitIdle(); }
  render::GpuDevice* device = nullptr;
};

class FramesAdapter final : public BenchFrames {
 public:
  bool Pipelined() override { return frames->IsPipelined(); }
  double WaitRenderThread() override { return frames->WaitRenderThread(); }
  OutputExtent OutputSize() override {
    const render::SizeU32 size = frames->BackBufferSize();
    return {size.width, size.height};
  }
  render::FrameDriver* frames = nullptr;
};

// The renderer reports no memory statistics, CPU timeline or pass records in a form the
// collector reads yet, so those stay empty and no callbacks are installed.
class DiagnosticsAdapter final : public BenchDiagnostics {
 public:
  std::map<std::string, double> CommandCounters() override {
    std::map<std::string, double> out;
    for (const auto& [name, count] : diagnostics->CommandCounters()) out.emplace(name, static_cast<double>(count));
    return out;
  }
  std::map<std::string, std::uint64_t> MemoryStatistics() override { return {}; }
  void ReadSceneStats() override { diagnostics->ReadSceneStats(); }
  void SetPassCallbacks(PassTimeCallback, PipelineStatsCallback, ShaderStatsCallback) override {}
  std::vector<std::uint8_t> ReadBackFrame() override {
    const std::vector<std::byte> pixels = diagnostics->ReadbackBackBuffer();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
    return {bytes, bytes + pixels.size()};
  }
  render::GpuDiagnostics* diagnostics = nullptr;
};

class ProgramServices final : public BenchServiceLookup {
 public:
  BenchServices Find(const kecs::world& world) override {
    BenchServices out;
    if (const auto* service = device_service_.Find(world); service != nullptr && service->device != nullptr) {
      device_.device = service->device;
      out.device = &device_;
    }
    if (const auto* service = frame_service_.Find(world); service != nullptr && service->frames != nullptr) {
      frames_.frames = service->frames;
      out.frames = &frames_;
    }
    if (const auto* service = diagnostics_service_.Find(world);
        service != nullptr && service->diagnostics != nullptr) {
      diagnostics_.diagnostics = service->diagnostics;
      out.diagnostics = &diagnostics_;
    }
    return out;
  }

  std::optional<MotionCheckCounts> MotionCheck(const kecs::world& world) override {
    const MotionCheckCounts* counts = motion_.Find(world);
    if (counts == nullptr) return std::nullopt;
    return *counts;
  }

 private:
  ServiceSlot<render::DeviceService> device_service_{"::kemlin::render::DeviceService"};
  ServiceSlot<render::FrameService> frame_service_{"::kemlin::render::FrameService"};
  ServiceSlot<render::DiagnosticsService> diagnostics_service_{"::kemlin::render::DiagnosticsService"};
  // Read once, at the end of the run: looked up afresh.
  ecs::SingletonAt<MotionCheckCounts> motion_{"::kemlin::render::motion_check::MotionCheckStats"};
  DeviceAdapter device_;
  FramesAdapter frames_;
  DiagnosticsAdapter diagnostics_;
};

}  // namespace

std::unique_ptr<BenchServiceLookup> ProgramBenchServices() { return std::make_unique<ProgramServices>(); }

}  // namespace kemlin::app::tools
