#pragma once
// Generation-checked slots for callables: components hold a 64-bit handle, the callable
// lives here, and a stale handle resolves to nothing. Lock-free on every thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace kemlin::render {

// Slot index in the low word, generation in the high word; index 0 means none.
struct SlotHandle {
  std::uint64_t value = 0;

  static SlotHandle Make(std::uint32_t index, std::uint32_t generation) {
    return {std::uint64_t{index} | (std::uint64_t{generation} << 32)};
  }
  std::uint32_t index() const { return static_cast<std::uint32_t>(value); }
  std::uint32_t generation() const { return static_cast<std::uint32_t>(value >> 32); }
  friend bool operator==(SlotHandle, SlotHandle) = default;
};

template <class Callable>
class SlotMap {
 public:
  static constexpr std::uint32_t kMaxIndex = 0xFFFFF;
  static constexpr std::uint32_t kPageSlots = 256;
  static constexpr std::uint32_t kPages = 4096;

  SlotMap() {
    for (auto& page : pages_) page.store(&EmptyPage(), std::memory_order_relaxed);
    pages_[0].store(&page0_, std::memory_order_relaxed);
  }
  SlotMap(const SlotMap&) = delete;
  // The process-wide maps are never destroyed; narrower ones (tests) free their pages.
  ~SlotMap() {
    for (std::uint32_t i = 1; i < kPages; ++i) {
      Page* page = pages_[i].load(std::memory_order_relaxed);
      if (page != &EmptyPage()) delete page;
    }
  }
  SlotMap& operator=(const SlotMap&) = delete;

  SlotHandle Add(Callable&& callable) {
    std::uint32_t index = Pop();
    Slot& slot = EnsurePage(index / kPageSlots).slots[index % kPageSlots];
    slot.callable = std::move(callable);
    const std::uint32_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
    slot.generation.store(generation, std::memory_order_seq_cst);
    return SlotHandle::Make(index, generation);
  }

  // Borrowed: valid until the handle's slot is erased.
  const Callable* Get(SlotHandle handle) const {
    const std::uint32_t index = handle.index();
    // One compare for both index 0 and an index past the end; the cold path tells them apart.
    if (index - 1 >= kMaxIndex) [[unlikely]] {
      if (index == 0) return nullptr;
      ThrowOutOfRange();
    }
    // Pages not made yet point at a shared page of never-used slots (generation 0, which no
    // Add hands out), so there is no null to test for.
    const Slot& slot =
        pages_[index / kPageSlots].load(std::memory_order_acquire)->slots[index % kPageSlots];
    if (slot.generation.load(std::memory_order_acquire) != handle.generation()) return nullptr;
    return &slot.callable;
  }

  void Erase(std::uint32_t index, std::uint32_t generation) {
    Slot* slot = Find(index);
    if (slot == nullptr || slot->generation.load(std::memory_order_acquire) != generation) return;
    // Only the holder of the live handle erases, so the generation cannot move under us.
    slot->generation.store(generation + 1, std::memory_order_seq_cst);
    slot->callable = Callable{};
    std::uint64_t head = free_.load(std::memory_order_relaxed);
    do {
      slot->next.store(static_cast<std::uint32_t>(head), std::memory_order_relaxed);
    } while (!free_.compare_exchange_weak(head, Pack(index, Tag(head) + 1),
                                          std::memory_order_release, std::memory_order_relaxed));
  }
  void Erase(SlotHandle handle) { Erase(handle.index(), handle.generation()); }

 private:
  struct Slot {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> next{0};
    Callable callable{};
  };
  struct Page {
    std::array<Slot, kPageSlots> slots{};
  };

  static std::uint64_t Pack(std::uint32_t index, std::uint32_t tag) {
    return std::uint64_t{index} | (std::uint64_t{tag} << 32);
  }
  static std::uint32_t Tag(std::uint64_t head) { return static_cast<std::uint32_t>(head >> 32); }

  std::uint32_t Pop() {
    std::uint64_t head = free_.load(std::memory_order_acquire);
    for (;;) {
      const auto index = static_cast<std::uint32_t>(head);
      if (index == 0) {
        const std::uint32_t fresh = counter_.fetch_add(1, std::memory_order_relaxed);
        if (fresh > kMaxIndex) throw std::out_of_range("slot map indexes exhausted");
        return fresh;
      }
      if (index > kMaxIndex) throw std::out_of_range("slot map free list corrupt");
      const std::uint32_t next = pages_[index / kPageSlots]
                                     .load(std::memory_order_acquire)
                                     ->slots[index % kPageSlots]
                                     .next.load(std::memory_order_relaxed);
      if (free_.compare_exchange_weak(head, Pack(next, Tag(head) + 1), std::memory_order_acquire,
                                      std::memory_order_acquire)) {
        return index;
      }
    }
  }

  [[noreturn]] static void ThrowOutOfRange() {
    throw std::out_of_range("slot handle index out of range");
  }

  const Slot* Find(std::uint32_t index) const {
    if (index == 0) [[unlikely]]
      return nullptr;
    if (index > kMaxIndex) [[unlikely]]
      ThrowOutOfRange();
    const Page* page = pages_[index / kPageSlots].load(std::memory_order_acquire);
    return page == &EmptyPage() ? nullptr : &page->slots[index % kPageSlots];
  }
  Slot* Find(std::uint32_t index) { return const_cast<Slot*>(std::as_const(*this).Find(index)); }

  // Shared by every map of this callable type; never written (Find hides it from Erase).
  static Page& EmptyPage() {
    static Page* const empty = new Page();
    return *empty;
  }

  Page& EnsurePage(std::uint32_t number) {
    Page* page = pages_[number].load(std::memory_order_acquire);
    if (page != &EmptyPage()) return *page;
    auto fresh = std::make_unique<Page>();
    if (pages_[number].compare_exchange_strong(page, fresh.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
      return *fresh.release();
    }
    return *page;
  }

  std::atomic<std::uint64_t> free_{0};
  std::atomic<std::uint32_t> counter_{1};
  std::array<std::atomic<Page*>, kPages> pages_;
  Page page0_;
};

}  // namespace kemlin::render
