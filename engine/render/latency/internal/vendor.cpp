#include "engine/render/latency/internal/vendor.h"

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <utility>

namespace kemlin::render {
namespace {

constexpr std::uint8_t kApiD3d12 = 1;
constexpr std::uint8_t kApiVulkan = 2;

PFN_vkGetDeviceProcAddr DeviceResolver(const NativeHandles& handles) {
  const auto instance_lookup = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles.get_instance_proc_addr);
  return reinterpret_cast<PFN_vkGetDeviceProcAddr>(
      instance_lookup(reinterpret_cast<VkInstance>(handles.instance), "vkGetDeviceProcAddr"));
}

bool IsVulkanDevice(const NativeHandles& handles) {
  return handles.device != 0 && handles.instance != 0 && handles.get_instance_proc_addr != nullptr;
}

bool HasAll(PFN_vkGetDeviceProcAddr resolve, const NativeHandles& handles, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (resolve(reinterpret_cast<VkDevice>(handles.device), name) == nullptr) return false;
  }
  return true;
}

std::unique_ptr<LowLatency> Refuse(std::string& error, std::string_view reason) {
  error = reason;
  return nullptr;
}

std::atomic<PclEventSink*> g_pcl_sink{nullptr};
std::atomic<bool> g_pcl_ping{false};

class PclStats final : public LowLatency {
 public:
  explicit PclStats(std::unique_ptr<LowLatency> inner) : inner_(std::move(inner)) {
    if (PclEventSink* sink = g_pcl_sink.load()) sink->Init();
  }
  ~PclStats() override {
    if (PclEventSink* sink = g_pcl_sink.load()) sink->Shutdown();
    inner_.reset();
  }
  LatencyMode Mode() override { return inner_->Mode(); }
  std::uint64_t Sleep() override { return inner_->Sleep(); }
  std::uint64_t CurrentFrame() override { return inner_->CurrentFrame(); }
  void Mark(std::uint64_t frame, LatencyMarker marker) override {
    PclEventSink* sink = g_pcl_sink.load();
    const auto value = static_cast<std::uint32_t>(marker);
    if (marker == LatencyMarker::InputSample) {
      // The input sample itself is never an event; a ping the input thread took is.
      if (g_pcl_ping.exchange(false) && sink != nullptr) sink->Event(kPclPingMarker, frame);
    } else if (sink != nullptr) {
      sink->Event(value < 6 ? value : kPclPingMarker, frame);
    }
    inner_->Mark(frame, marker);
  }
  bool SetFrameInterval(std::uint32_t microseconds) override { return inner_->SetFrameInterval(microseconds); }
  std::vector<double> TakeSamples() override { return inner_->TakeSamples(); }

 private:
  std::unique_ptr<LowLatency> inner_;
};

}  // namespace

std::unique_ptr<LowLatency> CreateXell(const NativeHandles& handles, std::string& error) {
  if (handles.api != kApiD3d12 || handles.device == 0 || handles.queue == 0) return Refuse(error, "XeLL needs D3D12");
  // libxell.dll cannot be loaded on this platform.
  return Refuse(error, "libxell.dll is missing next to the executable, or incomplete");
}

std::unique_ptr<LowLatency> CreateReflex(const NativeHandles& handles, std::string& error) {
  if (handles.api == kApiD3d12 && handles.device != 0) {
    // nvapi64.dll cannot be loaded on this platform.
    return Refuse(error, "no nvapi64.dll (NVIDIA driver not installed)");
  }
  if (handles.api != kApiVulkan) return Refuse(error, "Reflex needs D3D12 or Vulkan");
  if (!IsVulkanDevice(handles)) return Refuse(error, "not a Vulkan device");
  const auto swapchain = reinterpret_cast<SwapchainGetter>(handles.swapchain_getter);
  if (swapchain == nullptr || swapchain(handles.context) == 0) {
    return Refuse(error, "Reflex on Vulkan needs a swapchain");
  }
  const PFN_vkGetDeviceProcAddr resolve = DeviceResolver(handles);
  if (resolve == nullptr) return Refuse(error, "no vkGetDeviceProcAddr");
  if (!HasAll(resolve, handles, {"vkSetLatencySleepModeNV", "vkLatencySleepNV", "vkSetLatencyMarkerNV"})) {
    return Refuse(error, "the NVIDIA Vulkan driver has no VK_NV_low_latency2");
  }
  if (!HasAll(resolve, handles, {"vkCreateSemaphore", "vkDestroySemaphore", "vkWaitSemaphores"})) {
    return Refuse(error, "no timeline semaphores");
  }
  return Refuse(error, "VK_NV_low_latency2 is not built on this platform");
}

std::unique_ptr<LowLatency> CreateAntiLag2(const NativeHandles& handles, std::string& error) {
  if (handles.api == kApiD3d12 && handles.device != 0) {
    // amdxc64.dll is never loaded on this platform.
    return Refuse(error, "no AMD D3D12 driver extension (amdxc64.dll)");
  }
  if (handles.api != kApiVulkan) return Refuse(error, "Anti-Lag 2 needs D3D12");
  if (!IsVulkanDevice(handles)) return Refuse(error, "not a Vulkan device");
  const PFN_vkGetDeviceProcAddr resolve = DeviceResolver(handles);
  if (resolve == nullptr) return Refuse(error, "no vkGetDeviceProcAddr");
  if (!HasAll(resolve, handles, {"vkAntiLagUpdateAMD"})) {
    return Refuse(error, "the AMD Vulkan driver has no VK_AMD_anti_lag (needs RDNA, Adrenalin 24.x)");
  }
  return Refuse(error, "VK_AMD_anti_lag is not built on this platform");
}

std::string_view XellResultName(std::int32_t result) {
  switch (result) {
    case 0: return "success";
    case -1: return "unsupported device (XeLL needs Intel Arc or later)";
    case -2: return "unsupported driver";
    case -3: return "uninitialized";
    case -4: return "invalid argument";
    case -6: return "device error";
    case -7: return "not implemented";
    case -8: return "invalid context";
    case -10: return "unsupported";
    case -1000: return "unknown error";
    default: return "unrecognised result";
  }
}

std::uint32_t NvidiaMarker(LatencyMarker marker) {
  const auto value = static_cast<std::uint32_t>(marker);
  return value <= 6 ? value : 0xFFFFFFFFu;
}

std::uint32_t XellMarker(LatencyMarker marker) {
  const auto value = static_cast<std::uint32_t>(marker);
  return value <= 6 ? value : 7u;
}

std::uint32_t AntiLagFrameLimit(std::uint32_t microseconds) {
  return microseconds == 0 ? 0 : (microseconds / 2 + 1'000'000) / microseconds;
}

void SetPclEventSink(PclEventSink* sink) { g_pcl_sink.store(sink); }
void RaisePclPing() { g_pcl_ping.store(true); }

std::unique_ptr<LowLatency> CreatePclStats(std::unique_ptr<LowLatency> inner) {
  if (inner == nullptr) return nullptr;
  return std::make_unique<PclStats>(std::move(inner));
}

}  // namespace kemlin::render
