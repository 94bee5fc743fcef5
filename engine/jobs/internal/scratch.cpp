#include "engine/jobs/api/scratch.h"

#include "engine/jobs/api/fatal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace kemlin::jobs::scratch_internal {

namespace {

std::byte* NewBlock(std::size_t size) {
  auto* block = static_cast<std::byte*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

Arena::~Arena() {
  std::free(block);
  while (retired) {
    RetiredBlock* node = retired;
    retired = node->next;
    std::free(node->block);
    delete node;
  }
}

Arena& Arena::Current() {
  // Constructed on the thread's first scope and destroyed at its exit.
  thread_local Arena arena;
  return arena;
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (depth == 0) Fatal("jobs::Scratch: allocated outside a scope (engine/jobs/api/scratch)");
  if (alignment == 0) alignment = 1;
  // Align the address, not the offset: a block is only as aligned as malloc makes it.
  std::size_t offset = used;
  if (block != nullptr) {
    const auto address = reinterpret_cast<std::uintptr_t>(block) + used;
    offset = used + (alignment - address % alignment) % alignment;
  }
  if (block != nullptr && offset <= block_size && bytes <= block_size - offset) {
    used = offset + bytes;
    return block + offset;
  }
  // A size near the top of the address space would wrap the sum below and hand out a
  // block smaller than asked for.
  if (bytes > std::numeric_limits<std::size_t>::max() / 2 - alignment) throw std::bad_alloc();
  const std::size_t size = std::max({std::size_t{65'536}, 2 * block_size, bytes + alignment});
  std::byte* fresh = NewBlock(size);
  if (block != nullptr) {
    retired = new RetiredBlock{block, retired};
    retired_bytes += block_size;
  }
  block = fresh;
  block_size = size;
  const auto address = reinterpret_cast<std::uintptr_t>(fresh);
  const std::size_t padding = (alignment - address % alignment) % alignment;
  used = padding + bytes;
  return fresh + padding;
}

void Arena::Open(std::size_t& mark) {
  ++depth;
  mark = used;
}

void Arena::Close(std::size_t mark) {
  --depth;
  if (depth == 0 && retired != nullptr) {
    // One block large enough for the whole use, so the next scope of that size needs no growth.
    while (retired) {
      RetiredBlock* node = retired;
      retired = node->next;
      std::free(node->block);
      delete node;
    }
    const std::size_t size = retired_bytes + block_size;
    std::free(block);
    block = NewBlock(size);
    block_size = size;
    used = 0;
    retired_bytes = 0;
  }
  if (retired == nullptr && used >= mark) used = mark;
}

}  // namespace kemlin::jobs::scratch_internal

namespace kemlin::jobs {

Scratch::Scratch() : arena_(&scratch_internal::Arena::Current()) { arena_->Open(mark_); }

Scratch::~Scratch() { arena_->Close(mark_); }

}  // namespace kemlin::jobs
