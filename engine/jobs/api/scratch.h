#pragma once

// Per-thread scratch memory: a bump allocator usable while a Scratch scope is open on the
// thread. Memory from it must not outlive its scope or leave the thread.

#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace kemlin::jobs {

namespace scratch_internal {

struct RetiredBlock {
  std::byte* block = nullptr;
  RetiredBlock* next = nullptr;
};

class Arena final : public std::pmr::memory_resource {
 public:
  ~Arena() override;

  // The calling thread's arena, set up on first use.
  static Arena& Current();

  std::uint64_t depth = 0;
  std::byte* block = nullptr;
  std::size_t block_size = 0;
  std::size_t used = 0;
  RetiredBlock* retired = nullptr;
  std::size_t retired_bytes = 0;

  void Open(std::size_t& mark);
  void Close(std::size_t mark);

 protected:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace scratch_internal

// While open, the thread's arena may allocate; closing takes back what the scope allocated.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::pmr::memory_resource* Resource() const { return arena_; }
  void* Allocate(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) {
    return arena_->allocate(bytes, alignment);
  }

 private:
  scratch_internal::Arena* arena_;
  std::size_t mark_ = 0;
};

}  // namespace kemlin::jobs
