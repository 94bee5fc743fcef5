#include "libs/krhi/api/vulkan_memory.h"

namespace krhi {

bool VulkanMemorySource::Allocate(std::uint32_t type, std::uint64_t size, std::uint64_t& memory) {
  VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.pNext = calls_.device_address ? &flags : nullptr;
  info.allocationSize = size;
  info.memoryTypeIndex = type;
  VkDeviceMemory made = VK_NULL_HANDLE;
  if (calls_.vkAllocateMemory(calls_.device, &info, nullptr, &made) != VK_SUCCESS) return false;
  memory = reinterpret_cast<std::uint64_t>(made);
  return true;
}

void VulkanMemorySource::Free(std::uint64_t memory) {
  calls_.vkFreeMemory(calls_.device, reinterpret_cast<VkDeviceMemory>(memory), nullptr);
}

void* VulkanMemorySource::Map(std::uint64_t memory) {
  void* mapped = nullptr;
  if (calls_.vkMapMemory(calls_.device, reinterpret_cast<VkDeviceMemory>(memory), 0, VK_WHOLE_SIZE, 0, &mapped) !=
      VK_SUCCESS) {
    return nullptr;
  }
  return mapped;
}

void VulkanMemorySource::Unmap(std::uint64_t memory) {
  calls_.vkUnmapMemory(calls_.device, reinterpret_cast<VkDeviceMemory>(memory));
}

SubAllocatorDesc SubAllocatorDescFromVulkan(const VkPhysicalDeviceMemoryProperties& properties,
                                            IMemorySource& source, std::uint64_t block_size) {
  SubAllocatorDesc desc;
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    desc.types.push_back({properties.memoryTypes[i].propertyFlags, properties.memoryTypes[i].heapIndex});
  }
  for (std::uint32_t i = 0; i < properties.memoryHeapCount; ++i) desc.heap_sizes.push_back(properties.memoryHeaps[i].size);
  desc.block_size = block_size;
  desc.source = &source;
  return desc;
}

}  // namespace krhi
