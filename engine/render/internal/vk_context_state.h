#pragma once

// The Vulkan context's private state and the steps that fill it. Internal and heavy
// (Vulkan-Hpp): only the Vulkan context's own translation units include it.

#include "engine/render/internal/gpu_context.h"  // before Xlib's macros (None, Success)

#include "engine/render/internal/vk_dispatch.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/render/internal/vk_device_features.h"
#include "engine/render/internal/vk_pipeline_cache.h"
#include "engine/render/internal/vk_swapchain_rules.h"
#include "libs/krhi/api/vulkan.h"

namespace kemlin::render {

struct VkContextState {
  VkContextState();
  ~VkContextState();
  VkContextState(const VkContextState&) = delete;
  VkContextState& operator=(const VkContextState&) = delete;

  GpuContextDesc options;
  std::unique_ptr<vk::DynamicLoader> loader;
  vk::Instance instance;
  vk::DebugUtilsMessengerEXT messenger;
  vk::SurfaceKHR surface;
  vk::PhysicalDevice physical_device;
  vk::Device device;
  VkQueue graphics_queue = VK_NULL_HANDLE;
  VkQueue compute_queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  DeviceFeatureChoice features;
  bool discrete = false;
  std::uint32_t vendor_id = 0;
  std::uint64_t device_local_bytes = 0;
  bool memory_budget_supported = false;
  std::uint32_t device_local_heap = 0;
  std::string adapter_name;
  std::string driver_description;
  std::vector<const char*> instance_extensions;
  std::vector<std::string> device_extension_names;
  std::vector<const char*> device_extensions;
  PipelineCacheState pipeline_cache;
  std::shared_ptr<krhi::vulkan::IDevice> nvrhi_device;
  krhi::IDevice* gpu_device = nullptr;  // the library's validation layer is not built: the device itself
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
  Extent swapchain_extent;
  std::vector<krhi::TextureHandle> swapchain_textures;
  std::vector<VkSemaphore> present_semaphores;
  std::array<VkSemaphore, 2> acquire_semaphores{};
  std::array<krhi::EventQueryHandle, 2> frame_queries;
  std::uint32_t frame_slot = 0;
  std::uint32_t image_index = 0;
  bool recreate_swapchain = false;
  bool frame_begun = false;
  bool swapchain_colorspace = false;
  DisplayInfo display;
  krhi::TextureHandle offscreen_back_buffer;
  std::uint64_t present_id = 0;
  std::uint64_t last_present_id = 0;
  std::atomic<std::uint64_t> presented_id{0};
  std::mutex swapchain_lock;
};

void CreateDevice(VkContextState& state);
bool CreateSwapchain(VkContextState& state);
void CreateOffscreenBackBuffer(VkContextState& state);
// Waits for the device, releases the swapchain's textures and semaphores, and makes it anew.
bool RecreateSwapchain(VkContextState& state);
// The GPU objects of the state, in teardown order (device idle, swapchain, back buffer,
// frame queries, the library's device, semaphores, pipeline cache saved, the device).
void ReleaseGpuObjects(VkContextState& state);

// The Vulkan implementation of the GPU context over a finished state.
std::unique_ptr<GpuContext> MakeVkContext(std::unique_ptr<VkContextState> state);

}  // namespace kemlin::render
