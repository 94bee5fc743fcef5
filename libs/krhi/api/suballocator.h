#pragma once

// The sub-allocator: places many resources in few large memory blocks (16 MiB by
// default) per memory type, with a dedicated allocation of its own for what is large or
// asked to be dedicated. Memory comes from an `IMemorySource`: vkAllocateMemory on
// Vulkan, a fake in tests. Within a block, free ranges sit in size-class bins found by
// bitmaps (a two-level segregated fit), so allocation and release are constant time.
// Thread-safe: one internal lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace krhi {

struct MemoryTypeInfo {
  std::uint32_t property_flags = 0;  // VkMemoryPropertyFlags
  std::uint32_t heap_index = 0;
};

class IMemorySource {
 public:
  virtual ~IMemorySource() = default;
  // A new memory object of `size` bytes of `type`; false when the device refuses.
  virtual bool Allocate(std::uint32_t type, std::uint64_t size, std::uint64_t& memory) = 0;
  virtual void Free(std::uint64_t memory) = 0;
  // The whole object mapped; null when it cannot be.
  virtual void* Map(std::uint64_t memory) = 0;
  virtual void Unmap(std::uint64_t memory) = 0;
};

struct SubAllocatorDesc {
  std::vector<MemoryTypeInfo> types;
  std::vector<std::uint64_t> heap_sizes;
  std::uint64_t block_size = 16ull * 1024 * 1024;  // preferred size on large heaps
  IMemorySource* source = nullptr;                  // not owned
};

struct AllocationRequest {
  std::uint64_t size = 0;
  std::uint64_t alignment = 1;   // a power of two
  std::uint32_t type_bits = ~0u;  // memory types the resource allows
  std::uint32_t required_flags = 0;
  bool dedicated = false;
};

enum class AllocationResult : std::uint8_t { Success, NoMemoryType, OutOfMemory, BadRequest };

struct Allocation;  // opaque

struct AllocationInfo {
  std::uint64_t memory = 0;  // the memory object holding the allocation
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;
  bool dedicated = false;
};

struct AllocatorStatistics {
  std::uint64_t allocation_count = 0;  // live allocations, dedicated ones included
  std::uint64_t allocation_bytes = 0;
  std::uint64_t block_count = 0;  // memory objects held, dedicated ones included
  std::uint64_t block_bytes = 0;
  std::uint64_t dedicated_count = 0;
};

class SubAllocator {
 public:
  explicit SubAllocator(const SubAllocatorDesc& desc);
  ~SubAllocator();  // frees every block; live allocations are the caller's leak
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // The first memory type, by index, that `type_bits` allows and whose flags hold
  // `required_flags`; -1 when none.
  int FindMemoryType(std::uint32_t type_bits, std::uint32_t required_flags) const;
  // The block size used for a heap: the preferred size, or an eighth of a heap of 1 GiB or less.
  std::uint64_t BlockSizeForHeap(std::uint32_t heap) const;

  AllocationResult Allocate(const AllocationRequest& request, Allocation*& out);
  void Free(Allocation* allocation);
  AllocationInfo Info(const Allocation* allocation) const;
  void SetName(Allocation* allocation, std::string_view name);
  std::string Name(const Allocation* allocation) const;

  // Maps the allocation's memory (a block is mapped once, counted) and returns the
  // allocation's first byte; null when the memory cannot be mapped.
  void* Map(Allocation* allocation);
  void Unmap(Allocation* allocation);

  AllocatorStatistics Statistics() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace krhi
