#pragma once

// The renderer's tables of textures and buffers behind checked handles: bits 0-19 are the
// table index (0 = none), bits 20-31 the entry's generation, which advances each time the
// entry is freed, so a stale handle stops resolving.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kemlin::render {

inline constexpr std::uint32_t kHandleIndexMask = 0xFFFFFu;
inline constexpr std::uint32_t kHandleGenerationShift = 20;
inline constexpr std::uint32_t kGenerations = 4096;

constexpr std::uint32_t HandleIndex(std::uint32_t handle) { return handle & kHandleIndexMask; }
constexpr std::uint32_t HandleGeneration(std::uint32_t handle) { return handle >> kHandleGenerationShift; }
constexpr std::uint32_t MakeHandle(std::uint32_t index, std::uint32_t generation) {
  return index | (generation << kHandleGenerationShift);
}

// Read slot in the low half, write slot (0: none) in the high half.
constexpr std::uint64_t SlotPair(std::uint32_t read, std::uint32_t write) {
  return read | (static_cast<std::uint64_t>(write) << 32);
}
constexpr std::uint32_t ReadSlot(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }
constexpr std::uint32_t WriteSlot(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }

template <class Object>
class ResourceTable {
 public:
  struct Entry {
    std::shared_ptr<Object> object;
    std::uint64_t slots = 0;
    std::uint32_t generation = 0;
    bool alive = false;
  };
  struct Taken {
    std::shared_ptr<Object> object;
    std::uint64_t slots = 0;
  };

  // `max_index` is the highest index handed out (tests lower it).
  explicit ResourceTable(std::uint32_t max_index = kHandleIndexMask) : max_index_(max_index), entries_(1) {}

  // Stores the object and answers its handle; 0 when no index is left (the caller keeps
  // the object and its slots).
  std::uint32_t Insert(std::shared_ptr<Object> object, std::uint64_t slots) {
    std::uint32_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (entries_.size() > max_index_) return 0;
      index = static_cast<std::uint32_t>(entries_.size());
      entries_.emplace_back();
    }
    Entry& entry = entries_[index];
    entry.object = std::move(object);
    entry.slots = slots;
    entry.alive = true;
    ++live_;
    return MakeHandle(index, entry.generation);
  }

  // The live entry the handle names, or null for 0, an index out of the table, a freed
  // entry or another generation.
  const Entry* Find(std::uint32_t handle) const {
    const std::uint32_t index = HandleIndex(handle);
    if (index == 0 || index >= entries_.size()) return nullptr;
    const Entry& entry = entries_[index];
    if (!entry.alive || entry.generation != HandleGeneration(handle)) return nullptr;
    return &entry;
  }

  // Frees the entry and hands back what it held; nothing for an invalid handle.
  std::optional<Taken> Take(std::uint32_t handle) {
    if (Find(handle) == nullptr) return std::nullopt;
    const std::uint32_t index = HandleIndex(handle);
    Entry& entry = entries_[index];
    Taken taken{std::move(entry.object), entry.slots};
    entry.object.reset();
    entry.slots = 0;
    entry.alive = false;
    entry.generation = (entry.generation + 1) % kGenerations;
    free_.push_back(index);
    --live_;
    return taken;
  }

  std::size_t Live() const { return live_; }
  std::size_t Size() const { return entries_.size(); }
  // Tests reach an entry's generation through this.
  std::uint32_t GenerationAt(std::uint32_t index) const { return entries_.at(index).generation; }
  void SetGenerationAt(std::uint32_t index, std::uint32_t generation) { entries_.at(index).generation = generation; }

 private:
  std::uint32_t max_index_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

}  // namespace kemlin::render
