#pragma once

// The process-wide table of live blocks (address to {tag, size}) and the bytes each tag
// holds, counted per thread and summed when read.

#include <cstddef>
#include <cstdint>

#include "engine/memory/api/memory.h"

namespace kemlin::memory::internal {

struct TakenAllocation {
  Tag tag = kUnownedTag;
  std::uint64_t size = 0;
  bool found = false;
};

void RecordAllocation(std::uint64_t address, Tag tag, std::uint64_t size);
void ForgetAllocation(std::uint64_t address);
TakenAllocation TakeAllocation(std::uint64_t address);
// Exact when read at a quiet point (no allocation or free under way).
std::uint64_t TagBytes(Tag tag);
void SetTracking(bool on);

// The four allocation functions of an allocator interface, in the ECS library's shape
// (sizes in bytes).
struct AllocationFunctions {
  void* (*allocate)(std::size_t size) = nullptr;
  void* (*zero_allocate)(std::size_t size) = nullptr;
  void* (*reallocate)(void* block, std::size_t size) = nullptr;
  void (*free)(void* block) = nullptr;
};

// Saves `functions` (empty slots become functions that fail or do nothing) and replaces
// them with the counting hooks. Used once, on the ECS library's interface.
void WrapAllocationFunctions(AllocationFunctions& functions);

}  // namespace kemlin::memory::internal
