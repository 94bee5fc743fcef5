#pragma once

// The sub-allocator on a Vulkan device: memory objects from vkAllocateMemory (through the
// caller's table of entry points, so wrappers installed there see every block), memory
// types and heaps from the physical device.

#include <vulkan/vulkan_core.h>

#include "libs/krhi/api/suballocator.h"

namespace krhi {

struct VulkanMemoryCalls {
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkAllocateMemory vkAllocateMemory = nullptr;
  PFN_vkFreeMemory vkFreeMemory = nullptr;
  PFN_vkMapMemory vkMapMemory = nullptr;
  PFN_vkUnmapMemory vkUnmapMemory = nullptr;
  bool device_address = false;  // blocks may hold buffers with device addresses
};

class VulkanMemorySource final : public IMemorySource {
 public:
  explicit VulkanMemorySource(const VulkanMemoryCalls& calls) : calls_(calls) {}
  bool Allocate(std::uint32_t type, std::uint64_t size, std::uint64_t& memory) override;
  void Free(std::uint64_t memory) override;
  void* Map(std::uint64_t memory) override;
  void Unmap(std::uint64_t memory) override;

 private:
  VulkanMemoryCalls calls_;
};

// The types and heap sizes of `properties`, with the preferred block size.
SubAllocatorDesc SubAllocatorDescFromVulkan(const VkPhysicalDeviceMemoryProperties& properties,
                                            IMemorySource& source, std::uint64_t block_size = 16ull * 1024 * 1024);

}  // namespace krhi
