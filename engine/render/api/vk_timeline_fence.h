#pragma once

// A GPU fence on a Vulkan timeline semaphore: the queue signals values, the CPU waits for
// them (at most one second). The latency module paces frames with it.

#include <cstdint>
#include <memory>

#include "engine/render/api/records.h"

namespace kemlin::render {

class VkTimelineFence {
 public:
  // From the context's native handles (api 2): null when an entry point is missing or the
  // semaphore cannot be made.
  static std::unique_ptr<VkTimelineFence> Create(const NativeHandles& handles);
  // Waits (at most a second) for the last value signalled, then destroys the semaphore.
  ~VkTimelineFence();
  VkTimelineFence(const VkTimelineFence&) = delete;
  VkTimelineFence& operator=(const VkTimelineFence&) = delete;

  // One submission with no work that signals `value`; remembered when it succeeds.
  void Signal(std::uint64_t value);
  // False at once when the counter already reached `value` or cannot be read; otherwise
  // waits up to 1,000,000,000 ns and answers true, timed out or not.
  bool Wait(std::uint64_t value);
  std::uint64_t LastSignalled() const;

 private:
  struct Impl;
  explicit VkTimelineFence(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemlin::render
