#pragma once

// The bindless descriptor table's slot allocation and the view-descriptor cache built on
// it. Slot 0 is never handed out, so a bindless index of 0 means "no resource" everywhere;
// a refused allocation answers 0 and writes nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class DescriptorHeap {
 public:
  // `table` may be null (nothing is written then); `base` is the table's first index in the
  // device's shader-visible heap.
  DescriptorHeap(krhi::IDevice* device, krhi::DescriptorTableHandle table, std::uint32_t capacity,
                 std::uint32_t base = 0);

  // A free slot (the last given back first), else the next never-used one; 0 and the line
  // "render: descriptor heap full (<capacity>)" on standard error when none is left.
  std::uint32_t Allocate();
  // Gives a slot back; 0 is ignored.
  void Free(std::uint32_t slot);
  // Writes `item` into `slot` of the table; false for slot 0 or a refused write.
  bool Write(std::uint32_t slot, krhi::DescriptorItem item);

  // The shader-visible index of a slot: base + slot, 0 for slot 0.
  std::uint32_t Index(std::uint32_t slot) const { return slot == 0 ? 0 : base_ + slot; }
  std::uint32_t Base() const { return base_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t NextSlot() const;
  std::size_t FreeCount() const;
  const krhi::DescriptorTableHandle& Table() const { return table_; }

 private:
  krhi::IDevice* device_;
  krhi::DescriptorTableHandle table_;
  std::uint32_t capacity_;
  std::uint32_t base_;
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::vector<std::uint32_t> free_;
};

// Subresource number of a view over the whole resource.
inline constexpr std::uint32_t kWholeResource = 0xFFFFFFFFu;
// Views not asked for during this many frames lose their slot.
inline constexpr std::uint32_t kViewIdleFrames = 9;

// One slot per (object, subresource) and kind of view (read or write), stamped with the
// frame that last asked. Safe to call from recording threads.
class ViewCache {
 public:
  explicit ViewCache(DescriptorHeap& heap) : heap_(heap) {}

  // The bindless index of the view; on a miss a slot is allocated and `view` written into
  // it (its slot field is set here). 0 for a null object or a full heap (nothing cached).
  std::uint32_t Get(const std::shared_ptr<krhi::IResource>& object, krhi::DescriptorItem view, bool write,
                    std::uint32_t subresource, std::uint32_t frame);
  // Drops the entries last used `kViewIdleFrames` or more frames before `frame`; their
  // slots go straight back to the heap.
  void Evict(std::uint32_t frame);
  std::size_t Size(bool write) const;
  // The entry's slot, 0 when absent (no stamp).
  std::uint32_t Find(const krhi::IResource* object, bool write, std::uint32_t subresource) const;

 private:
  // The address with the object's creation number: an object made later at a freed
  // object's address never finds the old view.
  struct Key {
    const krhi::IResource* object = nullptr;
    std::uint64_t id = 0;
    std::uint32_t subresource = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    std::shared_ptr<krhi::IResource> object;
    std::uint32_t slot = 0;
    std::uint32_t frame = 0;
  };
  using Map = std::unordered_map<Key, Entry, KeyHash>;

  DescriptorHeap& heap_;
  mutable std::mutex mutex_;
  Map read_;
  Map write_;
};

// FNV-1a over the eight bytes of a pointer value.
std::uint64_t HashPointer(const void* pointer);

}  // namespace kemlin::render
