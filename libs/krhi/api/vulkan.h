#pragma once

// krhi's Vulkan backend over Vulkan-Hpp. Every Vulkan call goes through the dispatch table
// the caller hands in (the process-wide one of the GPU context, whose wrapped entries then
// see every allocation; a test's own table on lavapipe). Buffers and textures are placed by
// the sub-allocator, with a dedicated allocation for shared resources or when there is no
// allocator; every allocation and release through the allocator is announced to the
// allocation hook.

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "libs/krhi/api/krhi.h"

namespace vk {
class DispatchLoaderDynamic;
}  // namespace vk

namespace krhi::vulkan {

// The extensions the device recognises, in the order of its flags.
enum class Extension : std::uint8_t {
  DebugReport,
  DebugMarker,
  AccelerationStructure,
  BufferDeviceAddress,
  RayQuery,
  RayTracingPipeline,
  RayTracingPositionFetch,
  MeshShader,
  FragmentShadingRate,
  ConservativeRasterization,
  OpacityMicromap,
  NvRayTracingInvocationReorder,
  ExtRayTracingInvocationReorder,
  NvClusterAccelerationStructure,
  MutableDescriptorType,
  DebugUtils,
  NvCooperativeVector,
  NvRayTracingLinearSweptSpheres,
  DepthClipEnable,
  MemoryBudget,
  Count,
};
std::string_view ExtensionName(Extension extension);

// (memory record address, debug name, size) on allocation; (record, "", 0) on release.
using AllocationHook = void (*)(std::uint64_t key, const char* debug_name, std::uint64_t size);

struct DeviceDesc {
  IMessageCallback* message_callback = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphics_queue = VK_NULL_HANDLE;
  std::int32_t graphics_queue_index = -1;
  VkQueue transfer_queue = VK_NULL_HANDLE;
  std::int32_t transfer_queue_index = -1;
  VkQueue compute_queue = VK_NULL_HANDLE;
  std::int32_t compute_queue_index = -1;
  const VkAllocationCallbacks* allocation_callbacks = nullptr;
  const char* const* instance_extensions = nullptr;
  std::uint64_t num_instance_extensions = 0;
  const char* const* device_extensions = nullptr;
  std::uint64_t num_device_extensions = 0;
  std::uint32_t max_timer_queries = 256;
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;  // adopted, left to its owner
  bool buffer_device_address_supported = false;
  std::uint32_t allocator_api_version = 0x403000;
  std::uint64_t allocator_block_size = 16ull * 1024 * 1024;
  AllocationHook allocation_hook = nullptr;
  bool uniform_buffer_update_after_bind = false;
  bool log_buffer_creation = false;
  const vk::DispatchLoaderDynamic* dispatch = nullptr;  // required; not owned
};

// The memory behind a buffer, texture or heap.
struct MemoryRecordInfo {
  bool managed = false;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  bool suballocated = false;  // false: a memory object of its own
  std::uint64_t offset = 0;
  std::uint32_t map_count = 0;
};

class IDevice : public krhi::IDevice {
 public:
  virtual bool ExtensionEnabled(Extension extension) const = 0;
  virtual VkPipelineCache PipelineCache() const = 0;
  virtual bool OwnsPipelineCache() const = 0;
  virtual VkBuffer NativeBuffer(const BufferHandle& buffer) const = 0;
  virtual VkImage NativeImage(const TextureHandle& texture) const = 0;
  virtual MemoryRecordInfo BufferMemory(const BufferHandle& buffer) const = 0;
  virtual MemoryRecordInfo TextureMemory(const TextureHandle& texture) const = 0;
  // The buffer's memory record address: the allocation hook's key.
  virtual std::uint64_t BufferMemoryKey(const BufferHandle& buffer) const = 0;
  // The native command buffer a list of this device records into (null when closed).
  virtual VkCommandBuffer NativeCommandBuffer(const ICommandList& list) const = 0;
  // A texture over an image the device does not own (a swapchain image).
  virtual TextureHandle CreateHandleForNativeTexture(VkImage image, const TextureDesc& desc) = 0;
  // The semaphores the next submission on `queue` waits on and signals (binary, value 0);
  // SubmitSignals makes one empty submission that carries them.
  virtual void QueueWaitForSemaphore(QueueType queue, VkSemaphore semaphore) = 0;
  virtual void QueueSignalSemaphore(QueueType queue, VkSemaphore semaphore) = 0;
  virtual bool SubmitSemaphores(QueueType queue) = 0;
  // Live allocations of the sub-allocator; -1 without an allocator.
  virtual std::int64_t LiveAllocations() const = 0;
};

// Always a device: failures on the way are messages ("Failed to create the pipeline
// cache", "Failed to create an empty descriptor set layout").
std::shared_ptr<IDevice> CreateDevice(const DeviceDesc& desc);

VkFormat ToVkFormat(Format format);

}  // namespace krhi::vulkan
