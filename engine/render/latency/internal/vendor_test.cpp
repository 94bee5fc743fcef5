#include "engine/render/latency/internal/vendor.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include <set>
#include <string>
#include <vector>

#include "engine/render/latency/internal/layers.h"

namespace kemlin::render {
namespace {

// A Vulkan loader that knows only the names in `g_known`.
std::set<std::string> g_known;

void VKAPI_CALL FakeFunction() {}
PFN_vkVoidFunction VKAPI_CALL DeviceLookup(VkDevice, const char* name) {
  return g_known.count(name) != 0 ? reinterpret_cast<PFN_vkVoidFunction>(&FakeFunction) : nullptr;
}
PFN_vkVoidFunction VKAPI_CALL InstanceLookup(VkInstance, const char* name) {
  if (std::string(name) == "vkGetDeviceProcAddr" && g_known.count(name) != 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&DeviceLookup);
  }
  return nullptr;
}
std::uint64_t Swapchain(void*) { return 0x5c; }
std::uint64_t NoSwapchain(void*) { return 0; }

NativeHandles Vulkan(SwapchainGetter swapchain = &Swapchain) {
  NativeHandles handles;
  handles.api = 2;
  handles.device = 0xd;
  handles.instance = 0x1;
  handles.get_instance_proc_addr = reinterpret_cast<void*>(&InstanceLookup);
  handles.swapchain_getter = reinterpret_cast<void*>(swapchain);
  return handles;
}

TEST(VendorReducers, EveryFactoryRefusesWithItsReason) {
  const std::set<std::string> semaphores = {"vkCreateSemaphore", "vkDestroySemaphore", "vkWaitSemaphores"};
  const std::set<std::string> nvidia = {"vkSetLatencySleepModeNV", "vkLatencySleepNV", "vkSetLatencyMarkerNV"};
  std::set<std::string> everything = {"vkGetDeviceProcAddr", "vkAntiLagUpdateAMD"};
  everything.insert(semaphores.begin(), semaphores.end());
  everything.insert(nvidia.begin(), nvidia.end());
  std::set<std::string> no_semaphores = {"vkGetDeviceProcAddr"};
  no_semaphores.insert(nvidia.begin(), nvidia.end());
  NativeHandles d3d12;
  d3d12.api = 1;
  d3d12.device = 0xd;
  NativeHandles d3d12_with_queue = d3d12;
  d3d12_with_queue.queue = 0xc;
  NativeHandles vulkan_without_device = Vulkan();
  vulkan_without_device.device = 0;
  using Factory = std::unique_ptr<LowLatency> (*)(const NativeHandles&, std::string&);
  const struct {
    Factory factory;
    NativeHandles handles;
    std::set<std::string> known;
    const char* reason;
  } cases[] = {
      {&CreateReflex, NativeHandles{}, {}, "Reflex needs D3D12 or Vulkan"},
      {&CreateReflex, d3d12, {}, "no nvapi64.dll (NVIDIA driver not installed)"},
      {&CreateReflex, vulkan_without_device, everything, "not a Vulkan device"},
      {&CreateReflex, Vulkan(&NoSwapchain), everything, "Reflex on Vulkan needs a swapchain"},
      {&CreateReflex, Vulkan(nullptr), everything, "Reflex on Vulkan needs a swapchain"},
      {&CreateReflex, Vulkan(), {}, "no vkGetDeviceProcAddr"},
      {&CreateReflex, Vulkan(), {"vkGetDeviceProcAddr", "vkSetLatencySleepModeNV"},
       "the NVIDIA Vulkan driver has no VK_NV_low_latency2"},
      {&CreateReflex, Vulkan(), no_semaphores, "no timeline semaphores"},
      {&CreateReflex, Vulkan(), everything, "VK_NV_low_latency2 is not built on this platform"},
      {&CreateAntiLag2, NativeHandles{}, {}, "Anti-Lag 2 needs D3D12"},
      {&CreateAntiLag2, d3d12, {}, "no AMD D3D12 driver extension (amdxc64.dll)"},
      {&CreateAntiLag2, vulkan_without_device, everything, "not a Vulkan device"},
      {&CreateAntiLag2, Vulkan(), {}, "no vkGetDeviceProcAddr"},
      {&CreateAntiLag2, Vulkan(), {"vkGetDeviceProcAddr"},
       "the AMD Vulkan driver has no VK_AMD_anti_lag (needs RDNA, Adrenalin 24.x)"},
      {&CreateAntiLag2, Vulkan(), everything, "VK_AMD_anti_lag is not built on this platform"},
      {&CreateXell, d3d12, {}, "XeLL needs D3D12"},
      {&CreateXell, Vulkan(), everything, "XeLL needs D3D12"},
      {&CreateXell, d3d12_with_queue, {}, "libxell.dll is missing next to the executable, or incomplete"},
  };
  for (const auto& c : cases) {
    g_known = c.known;
    std::string error;
    EXPECT_EQ(c.factory(c.handles, error), nullptr);
    EXPECT_EQ(error, c.reason);
  }
}

TEST(VendorReducers, ValuesHandedToTheSdks) {
  const struct {
    std::int32_t result;
    const char* name;
  } results[] = {{0, "success"},
                 {-1, "unsupported device (XeLL needs Intel Arc or later)"},
                 {-2, "unsupported driver"},
                 {-3, "uninitialized"},
                 {-4, "invalid argument"},
                 {-5, "unrecognised result"},
                 {-6, "device error"},
                 {-7, "not implemented"},
                 {-8, "invalid context"},
                 {-10, "unsupported"},
                 {-1000, "unknown error"},
                 {3, "unrecognised result"}};
  for (const auto& r : results) EXPECT_EQ(XellResultName(r.result), r.name) << r.result;
  EXPECT_EQ(NvidiaMarker(LatencyMarker::InputSample), 6u);
  EXPECT_EQ(NvidiaMarker(static_cast<LatencyMarker>(7)), 0xFFFFFFFFu);
  EXPECT_EQ(XellMarker(static_cast<LatencyMarker>(9)), 7u);
  EXPECT_EQ(XellMarker(LatencyMarker::PresentEnd), 5u);
  EXPECT_EQ(AntiLagFrameLimit(16666), 60u);
  EXPECT_EQ(AntiLagFrameLimit(0), 0u);
  EXPECT_EQ(AntiLagFrameLimit(6944), 144u);
}

struct RecordingSink : PclEventSink {
  std::vector<std::string> events;
  void Init() override { events.push_back("init"); }
  void Event(std::uint32_t marker, std::uint64_t frame) override {
    events.push_back(std::to_string(marker) + "@" + std::to_string(frame));
  }
  void Shutdown() override { events.push_back("shutdown"); }
};

TEST(PclStats, WritesOneEventPerMarkerAndForwardsEveryCall) {
  RecordingSink sink;
  SetPclEventSink(&sink);
  EXPECT_EQ(CreatePclStats(nullptr), nullptr);
  {
    std::unique_ptr<LowLatency> stats = CreatePclStats(std::make_unique<Metered>(nullptr, nullptr));
    EXPECT_EQ(stats->Sleep(), 1u) << "forwarded";
    EXPECT_EQ(stats->CurrentFrame(), 1u);
    EXPECT_EQ(stats->Mode(), LatencyMode::None);
    EXPECT_FALSE(stats->SetFrameInterval(16666));
    for (std::uint8_t marker = 0; marker <= 7; ++marker) stats->Mark(1, static_cast<LatencyMarker>(marker));
    RaisePclPing();
    stats->Mark(2, LatencyMarker::InputSample);
    stats->Mark(3, LatencyMarker::InputSample);
    stats->Mark(0, LatencyMarker::SimulationStart);
  }
  SetPclEventSink(nullptr);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"init", "0@1", "1@1", "2@1", "3@1", "4@1", "5@1", "8@1", "8@2",
                                                   "0@0", "shutdown"}));
}

}  // namespace
}  // namespace kemlin::render
