// The counting hooks around an allocator interface's four functions.

#include <cstdlib>
#include <mutex>

#include "engine/memory/internal/tag_table.h"

namespace kemlin::memory::internal {
namespace {

AllocationFunctions g_saved;

// Interned when the hooks are put in place, so the hooks read a plain variable.
Tag g_ecs_tag = kUnownedTag;

Tag EcsTag() { return g_ecs_tag; }

std::uint64_t Widen(std::size_t size) { return static_cast<std::uint64_t>(size); }

void* FailAllocate(std::size_t) { return nullptr; }
void* FailReallocate(void*, std::size_t) { return nullptr; }
void IgnoreFree(void*) {}

void* HookAllocate(std::size_t size) {
  void* block = g_saved.allocate(size);
  if (block != nullptr) RecordAllocation(reinterpret_cast<std::uint64_t>(block), EcsTag(), Widen(size));
  return block;
}

void* HookZeroAllocate(std::size_t size) {
  void* block = g_saved.zero_allocate(size);
  if (block != nullptr) RecordAllocation(reinterpret_cast<std::uint64_t>(block), EcsTag(), Widen(size));
  return block;
}

void* HookReallocate(void* old_block, std::size_t size) {
  const TakenAllocation taken = TakeAllocation(reinterpret_cast<std::uint64_t>(old_block));
  void* block = g_saved.reallocate(old_block, size);
  if (block != nullptr) {
    RecordAllocation(reinterpret_cast<std::uint64_t>(block), taken.found ? taken.tag : EcsTag(),
                     Widen(size));
  } else if (taken.found && size > 0) {
    // A failed reallocation leaves the old block alive. A reallocation to size 0 that
    // returns null has freed it, so it is not charged again.
    RecordAllocation(reinterpret_cast<std::uint64_t>(old_block), taken.tag, taken.size);
  }
  return block;
}

void HookFree(void* block) {
  ForgetAllocation(reinterpret_cast<std::uint64_t>(block));
  g_saved.free(block);
}

}  // namespace

void WrapAllocationFunctions(AllocationFunctions& functions) {
  g_saved.allocate = functions.allocate != nullptr ? functions.allocate : &FailAllocate;
  g_saved.zero_allocate = functions.zero_allocate != nullptr ? functions.zero_allocate : &FailAllocate;
  g_saved.reallocate = functions.reallocate != nullptr ? functions.reallocate : &FailReallocate;
  g_saved.free = functions.free != nullptr ? functions.free : &IgnoreFree;
  functions.allocate = &HookAllocate;
  functions.zero_allocate = &HookZeroAllocate;
  functions.reallocate = &HookReallocate;
  functions.free = &HookFree;
  g_ecs_tag = InternTag("flecs");
}

}  // namespace kemlin::memory::internal
