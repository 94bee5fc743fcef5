#pragma once

// The generational slot table rules shared by the hole masks and the parked shapes: three
// parallel vectors (items, generations, free slots).

#include <cstdint>
#include <utility>
#include <vector>

namespace kemlin::terrain::internal {

template <class Item>
bool SlotValid(const std::vector<Item>& items, const std::vector<std::uint32_t>& generations, std::uint32_t slot,
               std::uint32_t generation) {
  return generation != 0 && !items.empty() && slot < items.size() && slot < generations.size() &&
         generations[slot] == generation;
}

// Stores `item` in the most recently freed slot (which keeps its generation), else appends
// it with generation 1; returns {slot, generation}.
template <class Item, class Value>
std::pair<std::uint32_t, std::uint32_t> SlotStore(std::vector<Item>& items, std::vector<std::uint32_t>& generations,
                                                  std::vector<std::uint32_t>& free, Value&& item) {
  if (!free.empty()) {
    const std::uint32_t slot = free.back();
    free.pop_back();
    items[slot] = std::forward<Value>(item);
    return {slot, generations[slot]};
  }
  items.push_back(std::forward<Value>(item));
  if (generations.size() < items.size()) generations.resize(items.size(), 0);
  generations[items.size() - 1] = 1;
  return {static_cast<std::uint32_t>(items.size() - 1), 1};
}

// Releases a valid handle: resets its item through `reset`, moves the generation on and
// frees the slot. A stale or invalid handle changes nothing; returns whether it released.
template <class Item, class Reset>
bool SlotRelease(std::vector<Item>& items, std::vector<std::uint32_t>& generations, std::vector<std::uint32_t>& free,
                 std::uint32_t slot, std::uint32_t generation, Reset&& reset) {
  if (!SlotValid(items, generations, slot, generation)) return false;
  reset(items[slot]);
  generations[slot] = generation + 1;
  free.push_back(slot);
  return true;
}

}  // namespace kemlin::terrain::internal
