#include "engine/render/internal/scene_sway.h"

#include <algorithm>
#include <bit>

#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {

std::uint32_t SwayTableSlots(std::uint32_t capacity) {
  const std::uint32_t wanted = 2 * std::min<std::uint32_t>(capacity, 1048576u);
  return std::bit_ceil(std::max<std::uint32_t>(wanted, 1));
}

std::uint64_t SwayTableWords(std::uint32_t capacity) { return 2 * std::uint64_t{SwayTableSlots(capacity)} + 1; }

std::uint32_t SwayHash(std::uint32_t task, std::uint32_t mask) {
  const std::uint32_t h = task * 2654435761u;
  return (h ^ (h >> 16)) & mask;
}

std::uint32_t SwayLookup(std::span<std::uint32_t> table, std::uint32_t capacity, std::uint32_t mask,
                         std::uint32_t task) {
  if (table.size() < 2 * std::uint64_t{mask} + 3) return 0;
  std::uint32_t slot = SwayHash(task, mask);
  for (std::uint32_t probe = 0; probe < kSwayMaxProbes; ++probe, slot = (slot + 1) & mask) {
    std::uint32_t& key = table[1 + 2 * std::size_t{slot}];
    std::uint32_t& value = table[2 + 2 * std::size_t{slot}];
    if (key == task + 1) return value;
    if (key != 0) continue;
    key = task + 1;
    const std::uint32_t n = table[0]++;
    value = n < capacity ? n + 1 : 0;
    return value;
  }
  return 0;
}

bool SceneSway::Ensure(GpuResources& resources, bool published) {
  if (Exists() || capacity_ == 0 || !published) return false;
  const std::uint64_t words = SwayTableWords(capacity_);
  table_ = resources.CreateWritableBuffer(static_cast<std::uint32_t>(words), 4, "sway table");
  const std::uint64_t elements = std::uint64_t{capacity_} * kSwayCacheEntryElements;
  cache_ = resources.CreateWritableBuffer(static_cast<std::uint32_t>(std::min<std::uint64_t>(elements, 0xFFFFFFFFu)),
                                          16, "sway cache");
  return table_ != 0;
}

}  // namespace kemlin::render
