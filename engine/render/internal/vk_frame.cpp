// The Vulkan context's back buffers and frames: the swapchain and its rebuild, the
// offscreen back buffer, frame begin, present and resize, and the context's operations.

#include "engine/render/internal/vk_context_state.h"

#include <algorithm>
#include <span>

#include "engine/platform/api/startup_clock.h"
#include "engine/render/internal/vk_diagnostics.h"
#include "engine/render/internal/vk_pass_probe.h"
#include "engine/render/internal/vk_statistics.h"

namespace kemlin::render {
namespace {

// VK_NV_low_latency2's swapchain record; Debian's headers predate the extension.
struct SwapchainLatencyCreateInfo {
  VkStructureType type = static_cast<VkStructureType>(1000505007);
  const void* next = nullptr;
  VkBool32 latency_mode_enable = VK_TRUE;
};

}  // namespace

bool CreateSwapchain(VkContextState& state) {
  const vk::SurfaceCapabilitiesKHR caps = state.physical_device.getSurfaceCapabilitiesKHR(state.surface);
  const Extent extent = ChooseSwapchainExtent({caps.currentExtent.width, caps.currentExtent.height},
                                              state.options.width, state.options.height,
                                              {caps.minImageExtent.width, caps.minImageExtent.height},
                                              {caps.maxImageExtent.width, caps.maxImageExtent.height});
  if (extent.width == 0 || extent.height == 0) {
    state.recreate_swapchain = true;
    return false;
  }
  const std::vector<vk::SurfaceFormatKHR> formats = state.physical_device.getSurfaceFormatsKHR(state.surface);
  std::vector<VkSurfaceFormatKHR> plain(formats.begin(), formats.end());
  const std::optional<VkSurfaceFormatKHR> format = ChooseSurfaceFormat(plain, state.swapchain_colorspace);
  if (!format) throw std::runtime_error("vk::PhysicalDevice::getSurfaceFormatsKHR: the surface offers no format");
  state.display = SwapchainDisplayState(format->colorSpace);
  const std::vector<vk::PresentModeKHR> modes = state.physical_device.getSurfacePresentModesKHR(state.surface);
  std::vector<VkPresentModeKHR> plain_modes;
  for (const vk::PresentModeKHR m : modes) plain_modes.push_back(static_cast<VkPresentModeKHR>(m));
  const VkPresentModeKHR mode = ChoosePresentMode(state.options.vsync, plain_modes);

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = state.surface;
  info.minImageCount = ChooseImageCount(caps.minImageCount, caps.maxImageCount);
  info.imageFormat = format->format;
  info.imageColorSpace = format->colorSpace;
  info.imageExtent = {extent.width, extent.height};
  info.imageArrayLayers = 1;
  info.imageUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = static_cast<VkSurfaceTransformFlagBitsKHR>(caps.currentTransform);
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = state.swapchain;
  const SwapchainLatencyCreateInfo latency;
  if (state.features.low_latency_swapchain) info.pNext = &latency;
  state.last_present_id = 0;

  std::lock_guard lock(state.swapchain_lock);
  state.presented_id.exchange(0);
  const VkSwapchainKHR previous = state.swapchain;
  state.swapchain = state.device.createSwapchainKHR(vk::SwapchainCreateInfoKHR(info));
  if (previous != VK_NULL_HANDLE) state.device.destroySwapchainKHR(previous);
  platform::MarkMilestone(platform::Milestone::Swapchain);
  state.swapchain_format = format->format;
  state.swapchain_extent = extent;
  for (const vk::Image image : state.device.getSwapchainImagesKHR(state.swapchain)) {
    krhi::TextureDesc desc;
    desc.width = extent.width;
    desc.height = extent.height;
    desc.format = SwapchainTextureFormat(format->format);
    desc.debug_name = "Swapchain image";
    desc.is_render_target = true;
    desc.initial_state = krhi::ResourceStates::Present;
    desc.keep_initial_state = true;
    state.swapchain_textures.push_back(state.nvrhi_device->CreateHandleForNativeTexture(image, desc));
    state.present_semaphores.push_back(state.device.createSemaphore({}));
  }
  state.recreate_swapchain = false;
  return true;
}

void CreateOffscreenBackBuffer(VkContextState& state) {
  const OffscreenLook look = OffscreenDisplayState(state.options.hdr_output, state.options.peak_nits,
                                                   state.options.black_nits, state.options.paper_white_nits);
  state.display = look.display;
  krhi::TextureDesc desc;
  desc.width = std::max(state.swapchain_extent.width, 1u);
  desc.height = std::max(state.swapchain_extent.height, 1u);
  desc.format = look.format;
  desc.debug_name = "Offscreen back buffer";
  desc.is_render_target = true;
  desc.initial_state = krhi::ResourceStates::RenderTarget;
  desc.keep_initial_state = true;
  state.offscreen_back_buffer = state.gpu_device->CreateTexture(desc);
}

bool RecreateSwapchain(VkContextState& state) {
  state.gpu_device->WaitForIdle();
  state.swapchain_textures.clear();
  for (VkSemaphore semaphore : state.present_semaphores) state.device.destroySemaphore(semaphore);
  state.present_semaphores.clear();
  return CreateSwapchain(state);
}

namespace {

bool WaitForPresent(void* context, std::uint64_t id) {
  auto& state = *static_cast<VkContextState*>(context);
  if (id < 3) return false;
  std::lock_guard lock(state.swapchain_lock);
  if (state.swapchain == VK_NULL_HANDLE) return false;
  const std::uint64_t target = id - 2;
  if (state.presented_id.load() < target) return false;
  auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
  if (dispatch.vkWaitForPresentKHR == nullptr) return false;
  if (dispatch.vkWaitForPresentKHR(state.device, state.swapchain, target, 0) != VK_TIMEOUT) return false;
  dispatch.vkWaitForPresentKHR(state.device, state.swapchain, target, 100'000'000);
  return true;
}

std::uint64_t CurrentSwapchain(void* context) {
  return reinterpret_cast<std::uint64_t>(static_cast<VkContextState*>(context)->swapchain);
}

class VkContext final : public GpuContext {
 public:
  explicit VkContext(std::unique_ptr<VkContextState> state) : state_(std::move(state)) {}

  krhi::IDevice* Device() override { return state_->gpu_device; }
  bool HasMeshShaders() const override { return state_->features.mesh_shaders; }
  bool HasRayTracing() const override { return state_->features.ray_tracing; }
  bool IsDiscreteGpu() const override { return state_->discrete; }
  std::uint64_t DedicatedVideoMemory() const override { return state_->device_local_bytes; }
  const std::string& AdapterName() const override { return state_->adapter_name; }
  std::string DriverVersion() const override { return state_->driver_description; }
  bool HasAsyncCompute() const override { return state_->compute_queue != VK_NULL_HANDLE; }
  std::map<std::string, std::uint64_t> CommandStatistics() override { return render::CommandStatistics(); }
  void SetThreadPassName(const std::string& name) override { render::SetThreadPassName(name); }
  std::optional<std::uint64_t> PipelinesCreated() override { return render::PipelinesCreated(); }
  std::optional<std::uint64_t> PeakDeviceMemory() override { return DeviceMemoryPeak(); }
  std::map<std::string, std::uint64_t> MemoryByCategory() override { return render::MemoryByCategory(); }
  std::optional<VideoMemoryFigures> MemoryBudget() override {
    if (!state_->memory_budget_supported) return std::nullopt;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    properties.pNext = &budget;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties2(state_->physical_device, &properties);
    return VideoMemoryFigures{budget.heapUsage[state_->device_local_heap], budget.heapBudget[state_->device_local_heap]};
  }
  std::int32_t WorkGraphsTier() const override { return 0; }
  D3d12Features ShaderFeatures() const override { return {}; }
  bool HeapsMixResources() const override { return true; }
  krhi::Format BackBufferFormat() const override {
    if (state_->offscreen_back_buffer) return state_->offscreen_back_buffer->Desc().format;
    return SwapchainTextureFormat(state_->swapchain_format);
  }
  DisplayInfo DisplayState() const override { return state_->display; }
  IntSize BackBufferSize() const override {
    return {static_cast<std::int32_t>(state_->swapchain_extent.width),
            static_cast<std::int32_t>(state_->swapchain_extent.height)};
  }
  bool StartFrame() override;
  krhi::ITexture* CurrentBackBuffer() override {
    if (state_->offscreen_back_buffer) return state_->offscreen_back_buffer.get();
    if (state_->image_index >= state_->swapchain_textures.size()) return nullptr;
    return state_->swapchain_textures[state_->image_index].get();
  }
  void Present() override;
  void Resize(IntSize size) override;
  bool SetSyncInterval(std::uint32_t) override { return false; }
  NativeHandles GetNativeHandles() override {
    NativeHandles handles;
    handles.api = 2;
    handles.device = reinterpret_cast<std::uint64_t>(static_cast<VkDevice>(state_->device));
    handles.queue = reinterpret_cast<std::uint64_t>(state_->graphics_queue);
    handles.swapchain = reinterpret_cast<std::uint64_t>(state_->swapchain);
    handles.physical_device = reinterpret_cast<std::uint64_t>(static_cast<VkPhysicalDevice>(state_->physical_device));
    handles.instance = reinterpret_cast<std::uint64_t>(static_cast<VkInstance>(state_->instance));
    handles.get_instance_proc_addr = reinterpret_cast<void*>(VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr);
    handles.vendor_id = state_->vendor_id;
    handles.vsync = state_->options.vsync ? 1 : 0;
    handles.swapchain_getter = reinterpret_cast<void*>(&CurrentSwapchain);
    handles.context = state_.get();
    handles.present_wait = state_->features.present_wait ? reinterpret_cast<void*>(&WaitForPresent) : nullptr;
    return handles;
  }
  void SetPresentId(std::uint64_t id) override { state_->present_id = id; }
  bool WaitForFrameLatency() override { return false; }
  std::unique_ptr<PassProbe> CreatePassProbe(bool statistics) override {
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkProbeCalls calls{state_->device,          d.vkCreateQueryPool,   d.vkDestroyQueryPool,
                             d.vkCmdResetQueryPool,   d.vkCmdBeginQuery,     d.vkCmdEndQuery,
                             d.vkCmdCopyQueryPoolResults, d.vkCmdPipelineBarrier};
    const bool wanted = statistics && state_->features.pipeline_statistics;
    return CreateVkPassProbe(state_->nvrhi_device.get(), calls, wanted, wanted && state_->features.mesh_shader_queries,
                             wanted && CountingActive());
  }

 private:
  std::unique_ptr<VkContextState> state_;
};

bool VkContext::StartFrame() {
  VkContextState& s = *state_;
  try {
    s.gpu_device->WaitEventQuery(s.frame_queries[s.frame_slot]);
  } catch (const vk::DeviceLostError&) {
    ReportDeviceLoss();
    return false;
  }
  s.gpu_device->ResetEventQuery(s.frame_queries[s.frame_slot]);
  if (!s.surface) {
    s.frame_begun = true;
    return true;
  }
  if (s.recreate_swapchain && !RecreateSwapchain(s)) return false;
  if (s.swapchain == VK_NULL_HANDLE) return false;
  auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
  auto acquire = [&] {
    return dispatch.vkAcquireNextImageKHR(s.device, s.swapchain, ~std::uint64_t{0}, s.acquire_semaphores[s.frame_slot],
                                          VK_NULL_HANDLE, &s.image_index);
  };
  VkResult result = acquire();
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    if (!RecreateSwapchain(s)) return false;
    result = acquire();
  }
  if (result == VK_ERROR_DEVICE_LOST) {
    ReportDeviceLoss();
    s.recreate_swapchain = true;
    return false;
  }
  if (result == VK_SUBOPTIMAL_KHR) {
    s.recreate_swapchain = true;
  } else if (result != VK_SUCCESS) {
    s.recreate_swapchain = true;
    return false;
  }
  s.nvrhi_device->QueueWaitForSemaphore(krhi::QueueType::Graphics, s.acquire_semaphores[s.frame_slot]);
  s.frame_begun = true;
  return true;
}

void VkContext::Present() {
  VkContextState& s = *state_;
  if (!s.frame_begun) return;
  s.frame_begun = false;
  if (s.surface && s.swapchain != VK_NULL_HANDLE && s.image_index < s.present_semaphores.size()) {
    const VkSemaphore semaphore = s.present_semaphores[s.image_index];
    s.nvrhi_device->QueueSignalSemaphore(krhi::QueueType::Graphics, semaphore);
    // An empty command list carries the pending signal (and any wait not yet consumed).
    krhi::CommandListHandle carrier = s.gpu_device->CreateCommandList({});
    if (carrier) {
      carrier->Open();
      carrier->Close();
      s.gpu_device->ExecuteCommandLists(std::span(&carrier, 1), krhi::QueueType::Graphics);
    } else {
      s.nvrhi_device->SubmitSemaphores(krhi::QueueType::Graphics);
    }
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &semaphore;
    info.swapchainCount = 1;
    info.pSwapchains = &s.swapchain;
    info.pImageIndices = &s.image_index;
    VkPresentIdKHR present_id{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    const std::uint64_t id = PresentIdToSend(s.features.low_latency_swapchain || s.features.present_wait, s.present_id,
                                             s.last_present_id);
    if (id != 0) {
      present_id.swapchainCount = 1;
      present_id.pPresentIds = &id;
      info.pNext = &present_id;
    }
    const VkResult result = VULKAN_HPP_DEFAULT_DISPATCHER.vkQueuePresentKHR(s.graphics_queue, &info);
    if (id != 0 && (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)) s.presented_id.exchange(id);
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) s.recreate_swapchain = true;
    if (result == VK_ERROR_DEVICE_LOST) ReportDeviceLoss();
  }
  s.gpu_device->SetEventQuery(s.frame_queries[s.frame_slot], krhi::QueueType::Graphics);
  s.frame_slot ^= 1u;
  s.gpu_device->RunGarbageCollection();
}

void VkContext::Resize(IntSize size) {
  VkContextState& s = *state_;
  if (!ResizeChangesAnything(size, s.swapchain_extent, s.recreate_swapchain)) return;
  s.options.width = size.width;
  s.options.height = size.height;
  if (s.surface) {
    s.recreate_swapchain = true;
    return;
  }
  s.gpu_device->WaitForIdle();
  s.swapchain_extent = {static_cast<std::uint32_t>(std::max(size.width, 0)),
                        static_cast<std::uint32_t>(std::max(size.height, 0))};
  CreateOffscreenBackBuffer(s);
}

}  // namespace

std::unique_ptr<GpuContext> MakeVkContext(std::unique_ptr<VkContextState> state) {
  return std::make_unique<VkContext>(std::move(state));
}

}  // namespace kemlin::render
