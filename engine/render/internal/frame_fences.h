#pragma once

// GPU objects and descriptor slots the renderer drops are freed only once the GPU is past
// every command list that could use them: each release carries the serial of the next
// frame fence (an event query set after a frame's submission) and goes when that fence
// has been reached, or after a full GPU wait.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class DescriptorHeap;

struct DeferredRelease {
  std::shared_ptr<krhi::IResource> resource;
  std::shared_ptr<void> extra;
  std::uint32_t slot_a = 0;
  std::uint32_t slot_b = 0;
  std::uint64_t serial = 0;
};

class FrameFences {
 public:
  FrameFences(krhi::IDevice* device, DescriptorHeap* heap) : device_(device), heap_(heap) {}

  // Drops an empty record; otherwise stamps it with the next fence's serial.
  void QueueRelease(DeferredRelease release);
  // After a submission: sets a fence when something was queued since the last one (on the
  // compute queue too with async compute).
  void SignalFrameFence(bool async_compute);
  // Frees what the reached fences cover; nothing while the device is lost.
  void Retire(bool device_lost);
  // The device has just been waited for: every fence and release goes.
  void WaitAll();

  std::size_t PendingReleases() const { return releases_.size(); }
  std::size_t PendingFences() const { return pending_.size(); }
  std::uint64_t NextSerial() const { return next_serial_; }
  std::uint64_t Completed() const { return completed_; }
  std::size_t PooledQueries() const { return pool_.size(); }

 private:
  struct Fence {
    std::uint64_t serial = 0;
    krhi::EventQueryHandle graphics;
    krhi::EventQueryHandle compute;
  };
  krhi::EventQueryHandle TakeQuery();
  void Recycle(Fence& fence);
  void FreeCompleted();

  krhi::IDevice* device_;
  DescriptorHeap* heap_;
  std::vector<Fence> pending_;
  std::vector<krhi::EventQueryHandle> pool_;
  std::uint64_t next_serial_ = 0;
  std::uint64_t completed_ = 0;
  bool release_pending_ = false;
  std::vector<DeferredRelease> releases_;
};

}  // namespace kemlin::render
