#include "engine/render/internal/descriptor_heap.h"

#include <fmt/format.h>

#include <cstring>

#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {

DescriptorHeap::DescriptorHeap(krhi::IDevice* device, krhi::DescriptorTableHandle table, std::uint32_t capacity,
                               std::uint32_t base)
    : device_(device), table_(std::move(table)), capacity_(capacity), base_(base) {}

std::uint32_t DescriptorHeap::Allocate() {
  std::lock_guard lock(mutex_);
  if (!free_.empty()) {
    const std::uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  if (next_ < capacity_) return next_++;
  PrintLine(fmt::format("render: descriptor heap full ({})", capacity_));
  return 0;
}

void DescriptorHeap::Free(std::uint32_t slot) {
  if (slot == 0) return;
  std::lock_guard lock(mutex_);
  free_.push_back(slot);
}

bool DescriptorHeap::Write(std::uint32_t slot, krhi::DescriptorItem item) {
  if (slot == 0 || device_ == nullptr || !table_) return false;
  item.slot = slot;
  return device_->WriteDescriptorTable(table_, item);
}

std::uint32_t DescriptorHeap::NextSlot() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::size_t DescriptorHeap::FreeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

std::uint64_t HashPointer(const void* pointer) {
  unsigned char bytes[sizeof(pointer)];
  std::memcpy(bytes, &pointer, sizeof(pointer));
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::size_t ViewCache::KeyHash::operator()(const Key& key) const {
  return static_cast<std::size_t>(HashPointer(key.object) ^ (key.subresource * 0x9E3779B97F4A7C15ull) ^
                                  (key.id * 0xC2B2AE3D27D4EB4Full));
}

std::uint32_t ViewCache::Get(const std::shared_ptr<krhi::IResource>& object, krhi::DescriptorItem view, bool write,
                             std::uint32_t subresource, std::uint32_t frame) {
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  Map& map = write ? write_ : read_;
  const Key key{object.get(), object->Id(), subresource};
  auto found = map.find(key);
  if (found == map.end()) {
    const std::uint32_t slot = heap_.Allocate();
    if (slot == 0) return 0;
    view.resource = object;
    heap_.Write(slot, std::move(view));
    found = map.emplace(key, Entry{object, slot, frame}).first;
  }
  found->second.frame = frame;
  return heap_.Index(found->second.slot);
}

void ViewCache::Evict(std::uint32_t frame) {
  std::lock_guard lock(mutex_);
  for (Map* map : {&read_, &write_}) {
    for (auto it = map->begin(); it != map->end();) {
      if (frame - it->second.frame >= kViewIdleFrames) {
        heap_.Free(it->second.slot);
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t ViewCache::Size(bool write) const {
  std::lock_guard lock(mutex_);
  return (write ? write_ : read_).size();
}

std::uint32_t ViewCache::Find(const krhi::IResource* object, bool write, std::uint32_t subresource) const {
  std::lock_guard lock(mutex_);
  const Map& map = write ? write_ : read_;
  const auto found = map.find(Key{object, object != nullptr ? object->Id() : 0, subresource});
  return found == map.end() ? 0 : found->second.slot;
}

}  // namespace kemlin::render
