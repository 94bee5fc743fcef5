#pragma once

// The GPU context: the one object through which the renderer reaches a graphics API's
// device, queues and presentation, with one implementation per API.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/render/api/records.h"
#include "engine/render/api/settings.h"
#include "engine/render/internal/pass_probe.h"
#include "libs/krhi/api/krhi.h"


namespace kemlin::render {

struct NativeWindow {
  std::uint32_t system = 0;  // 0 none (offscreen), 1 Win32, 2 Xlib, 3 Wayland
  std::uint64_t connection = 0;
  std::uint64_t window = 0;
};

struct GpuContextDesc {
  NativeWindow window;
  std::int32_t width = 1280;
  std::int32_t height = 720;
  bool vsync = true;
  bool validation = false;
  bool warp = false;
  bool count_commands = false;
  std::int32_t extra_descriptors = 0;
  std::string text;  // folder of the pipeline cache file; empty: none
  bool hdr_output = false;
  float peak_nits = 0.0f;
  float black_nits = 0.0f;
  float paper_white_nits = 0.0f;
};

struct DisplayInfo {
  bool hdr = false;
  float paper_white = 80.0f;
  float peak = 80.0f;
  float black = 0.0f;
};

struct IntSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Shader model and ray-tracing tier of a Direct3D 12 device; all zero elsewhere.
struct D3d12Features {
  std::uint32_t shader_model = 0;
  std::uint32_t ray_tracing_tier = 0;
  std::uint32_t mesh_shader_tier = 0;
  std::uint32_t sampler_feedback_tier = 0;
};

class GpuContext {
 public:
  virtual ~GpuContext() = default;
  virtual krhi::IDevice* Device() = 0;
  virtual bool HasMeshShaders() const = 0;
  virtual bool HasRayTracing() const = 0;
  virtual bool IsDiscreteGpu() const = 0;
  virtual std::uint64_t DedicatedVideoMemory() const = 0;
  virtual const std::string& AdapterName() const = 0;
  virtual std::string DriverVersion() const = 0;
  virtual bool HasAsyncCompute() const = 0;
  virtual std::map<std::string, std::uint64_t> CommandStatistics() = 0;
  virtual void SetThreadPassName(const std::string& name) = 0;
  virtual std::optional<std::uint64_t> PipelinesCreated() = 0;
  virtual std::optional<std::uint64_t> PeakDeviceMemory() = 0;
  virtual std::map<std::string, std::uint64_t> MemoryByCategory() = 0;
  virtual std::optional<VideoMemoryFigures> MemoryBudget() = 0;
  virtual std::int32_t WorkGraphsTier() const = 0;
  virtual D3d12Features ShaderFeatures() const = 0;
  virtual bool HeapsMixResources() const = 0;
  virtual krhi::Format BackBufferFormat() const = 0;
  virtual DisplayInfo DisplayState() const = 0;
  virtual IntSize BackBufferSize() const = 0;
  virtual bool StartFrame() = 0;
  virtual krhi::ITexture* CurrentBackBuffer() = 0;
  virtual void Present() = 0;
  virtual void Resize(IntSize size) = 0;
  virtual bool SetSyncInterval(std::uint32_t interval) = 0;
  virtual NativeHandles GetNativeHandles() = 0;
  virtual void SetPresentId(std::uint64_t id) = 0;
  virtual bool WaitForFrameLatency() = 0;
  virtual std::unique_ptr<PassProbe> CreatePassProbe(bool statistics) = 0;
};

using ContextFactory = std::function<std::unique_ptr<GpuContext>(const GpuContextDesc& desc, std::string* error)>;

// The options record both factories read, from the renderer's settings; validation is
// also on when KEMLIN_GPU_VALIDATION is set.
GpuContextDesc ContextDescFromSettings(const Settings& settings);

// Direct3D 12 for auto, d3d12 and warp; Vulkan for vulkan, and for auto when Direct3D 12
// fails (with the line "render: <why>; falling back to Vulkan" on standard error).
// `backend_used` is 1 before Direct3D 12 is tried and 2 before Vulkan is.
std::unique_ptr<GpuContext> CreateGpuContext(const Settings& settings, std::uint8_t& backend_used,
                                             std::string* error);
// The same choice over given factories.
std::unique_ptr<GpuContext> ChooseGpuContext(const Settings& settings, std::uint8_t& backend_used,
                                             std::string* error, const ContextFactory& d3d12,
                                             const ContextFactory& vulkan);

std::unique_ptr<GpuContext> CreateD3d12Context(const GpuContextDesc& desc, std::string* error);
std::unique_ptr<GpuContext> CreateVkContext(const GpuContextDesc& desc, std::string* error);

// Writes the text and a line feed to standard error, cut at 1024 characters.
void PrintLine(std::string_view text);

}  // namespace kemlin::render
