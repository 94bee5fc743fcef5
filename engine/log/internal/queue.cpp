#include "engine/log/internal/queue.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace kemlin::log::internal {

namespace {

std::atomic<ThreadQueue*> g_first_queue{nullptr};
// Bumped by every wake; the backend sleeps on it with a futex.
std::atomic<std::uint32_t> g_wake{0};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Yields first (the backend usually frees space within microseconds), then sleeps so a
// thread stuck behind a slow sink does not burn a core.
constexpr int kYieldsBeforeSleeping = 256;
constexpr long kFullQueueSleepNs = 20000;

}  // namespace

ThreadQueue::ThreadQueue()
    // Room for one header past the end, so a padding header fits at any offset.
    : data_(new unsigned char[kCapacity + sizeof(RecordHeader)]) {}

unsigned char* ThreadQueue::Reserve(std::size_t bytes) {
  const std::uint64_t start = written_.load(std::memory_order_relaxed);
  const std::size_t offset = start & (kCapacity - 1);
  const std::size_t tail = kCapacity - offset;
  const std::size_t needed = bytes <= tail ? bytes : tail + bytes;
  // Only the stale view of the consumer's position is read on the way: its cache line is
  // fetched again only when the ring looks full.
  for (int attempt = 0; kCapacity - (start - cached_read_) < needed; ++attempt) {
    if (attempt > 0) {
      // One wake is enough while the backend is polling; repeat now and then in case it
      // went to sleep in between.
      if (attempt % kYieldsBeforeSleeping == 1) WakeBackend();
      if (attempt < kYieldsBeforeSleeping) {
        ::sched_yield();
      } else {
        timespec pause{0, kFullQueueSleepNs};
        ::nanosleep(&pause, nullptr);
      }
    }
    cached_read_ = read_.load(std::memory_order_acquire);
  }
  std::uint64_t position = start;
  if (bytes > tail) {
    auto* padding = new (data_ + offset) RecordHeader;
    padding->size = static_cast<std::uint32_t>(tail);
    padding->kind = RecordKind::Padding;
    position += tail;
  }
  reserved_end_ = position + bytes;
  return data_ + (position & (kCapacity - 1));
}

void ThreadQueue::FreeIfDrained() {
  if (state_.load(std::memory_order_acquire) != QueueState::Closed) return;
  if (read_.load(std::memory_order_relaxed) != written_.load(std::memory_order_acquire)) return;
  QueueState expected = QueueState::Closed;
  state_.compare_exchange_strong(expected, QueueState::Free, std::memory_order_acq_rel);
}

ThreadQueue* ClaimQueue() {
  ThreadQueue* queue = nullptr;
  for (ThreadQueue* candidate = g_first_queue.load(std::memory_order_acquire); candidate != nullptr;
       candidate = candidate->next_) {
    QueueState expected = QueueState::Free;
    if (candidate->state_.compare_exchange_strong(expected, QueueState::Owned, std::memory_order_acq_rel)) {
      queue = candidate;
      break;
    }
  }
  if (queue == nullptr) {
    queue = new ThreadQueue();
    queue->next_ = g_first_queue.load(std::memory_order_relaxed);
    while (!g_first_queue.compare_exchange_weak(queue->next_, queue, std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
  }
  // A queue taken over continues where its last owner stopped.
  queue->reserved_end_ = queue->written_.load(std::memory_order_relaxed);
  queue->cached_read_ = queue->read_.load(std::memory_order_acquire);
  queue->thread_id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return queue;
}

void CloseQueue(ThreadQueue* queue) { queue->state_.store(QueueState::Closed, std::memory_order_release); }

ThreadQueue* FirstQueue() { return g_first_queue.load(std::memory_order_acquire); }

void WakeBackend() {
  g_wake.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_wake), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::uint32_t WakeCount() { return g_wake.load(std::memory_order_acquire); }

void WaitForWake(std::uint32_t seen, long timeout_ns) {
  timespec timeout{0, timeout_ns};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_wake), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr,
            0);
}

}  // namespace kemlin::log::internal
