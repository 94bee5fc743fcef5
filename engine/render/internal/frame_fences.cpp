#include "engine/render/internal/frame_fences.h"

#include <algorithm>

#include "engine/render/internal/descriptor_heap.h"

namespace kemlin::render {

void FrameFences::QueueRelease(DeferredRelease release) {
  if (!release.resource && !release.extra && release.slot_a == 0 && release.slot_b == 0) return;
  release.serial = next_serial_;
  releases_.push_back(std::move(release));
  release_pending_ = true;
}

krhi::EventQueryHandle FrameFences::TakeQuery() {
  if (pool_.empty()) return device_->CreateEventQuery();
  krhi::EventQueryHandle query = std::move(pool_.back());
  pool_.pop_back();
  return query;
}

void FrameFences::SignalFrameFence(bool async_compute) {
  if (!release_pending_) return;
  release_pending_ = false;
  Fence fence;
  fence.serial = next_serial_++;
  fence.graphics = TakeQuery();
  if (fence.graphics) device_->SetEventQuery(fence.graphics, krhi::QueueType::Graphics);
  if (async_compute) {
    fence.compute = TakeQuery();
    if (fence.compute) device_->SetEventQuery(fence.compute, krhi::QueueType::Compute);
  }
  pending_.push_back(std::move(fence));
}

void FrameFences::Recycle(Fence& fence) {
  for (krhi::EventQueryHandle* query : {&fence.graphics, &fence.compute}) {
    if (!*query) continue;
    device_->ResetEventQuery(*query);
    pool_.push_back(std::move(*query));
  }
}

void FrameFences::Retire(bool device_lost) {
  if (device_lost) return;
  std::size_t reached = 0;
  for (; reached < pending_.size(); ++reached) {
    Fence& fence = pending_[reached];
    const bool graphics = !fence.graphics || device_->PollEventQuery(fence.graphics);
    const bool compute = !fence.compute || device_->PollEventQuery(fence.compute);
    if (!graphics || !compute) break;
    completed_ = fence.serial + 1;
    Recycle(fence);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(reached));
  FreeCompleted();
}

void FrameFences::WaitAll() {
  for (Fence& fence : pending_) Recycle(fence);
  pending_.clear();
  release_pending_ = false;
  ++next_serial_;
  completed_ = next_serial_;
  FreeCompleted();
}

void FrameFences::FreeCompleted() {
  std::vector<DeferredRelease> kept;
  for (DeferredRelease& release : releases_) {
    if (release.serial < completed_) {
      if (heap_ != nullptr) {
        heap_->Free(release.slot_a);
        heap_->Free(release.slot_b);
      }
    } else {
      kept.push_back(std::move(release));
    }
  }
  releases_ = std::move(kept);
}

}  // namespace kemlin::render
