#include "engine/io/internal/completion_channels.h"

#include "engine/io/internal/counted_lock.h"

namespace kemlin::io {

namespace {
constexpr std::uint64_t kMask = CompletionChannels::kRingCells - 1;
}  // namespace

CompletionChannels::CompletionChannels() {
  for (Ring& ring : rings_) {
    for (std::uint64_t i = 0; i < kRingCells; ++i) {
      ring.cells[i].sequence.store(i, std::memory_order_relaxed);
    }
  }
}

bool CompletionChannels::TryPush(Ring& ring, const Completion& completion) {
  std::uint64_t position = ring.enqueue.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = ring.cells[position & kMask];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - position);
    if (difference == 0) {
      if (ring.enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        cell.completion = completion;
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      return false;  // full
    } else {
      position = ring.enqueue.load(std::memory_order_relaxed);
    }
  }
}

bool CompletionChannels::TryPop(Ring& ring, Completion& completion) {
  std::uint64_t position = ring.dequeue.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = ring.cells[position & kMask];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - (position + 1));
    if (difference == 0) {
      if (ring.dequeue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        completion = cell.completion;
        cell.sequence.store(position + kRingCells, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      return false;  // empty
    } else {
      position = ring.dequeue.load(std::memory_order_relaxed);
    }
  }
}

void CompletionChannels::Push(std::uint8_t channel, Completion completion) {
  if (TryPush(rings_[channel], completion)) return;
  const auto lock = CountedLock(overflow_mutex_);
  overflow_[channel].push_back(completion);
  overflow_counts_[channel].fetch_add(1, std::memory_order_release);
}

std::uint64_t CompletionChannels::Drain(std::uint8_t channel, std::vector<Completion>& out) {
  std::uint64_t count = 0;
  Completion completion;
  while (TryPop(rings_[channel], completion)) {
    out.push_back(completion);
    ++count;
  }
  if (overflow_counts_[channel].load(std::memory_order_acquire) == 0) return count;
  const auto lock = CountedLock(overflow_mutex_);
  std::vector<Completion>& list = overflow_[channel];
  out.insert(out.end(), list.begin(), list.end());
  overflow_counts_[channel].fetch_sub(list.size(), std::memory_order_relaxed);
  count += list.size();
  list.clear();
  return count;
}

}  // namespace kemlin::io
