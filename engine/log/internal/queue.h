#pragma once

// One queue per logging thread: a byte ring with a single producer (the thread) and a
// single consumer (the backend). A thread never shares its queue's write side, so a
// statement takes no lock and touches no cache line another logging thread writes.
// Queues live in one list that only grows; a thread that ends marks its queue closed,
// the backend frees it once drained, and the next new thread takes it over.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/log/api/log.h"

namespace kemlin::log::internal {

enum class RecordKind : std::uint8_t {
  Padding,  // the ring's tail was too short for the next record
  Inline,   // the arguments follow the header
  Outside,  // a pointer to a heap block with the arguments follows the header
};

struct RecordHeader {
  std::uint32_t size = 0;  // bytes in the ring, header included, a multiple of 8
  RecordKind kind = RecordKind::Padding;
  Level level = Level::Info;
  std::uint32_t thread_id = 0;
  std::int32_t line = 0;
  std::int64_t stamp = 0;  // see stamp.h
  const char* file = nullptr;
  const char* format = nullptr;
  std::size_t format_size = 0;
  detail::Decoder decode = nullptr;
};

enum class QueueState : std::uint8_t { Owned, Closed, Free };

class ThreadQueue {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;
  // Arguments larger than this go to a heap block, so one record never fills the ring.
  static constexpr std::size_t kMaxInlineArguments = kCapacity / 8;

  ThreadQueue();
  ~ThreadQueue() = delete;  // queues are reused, never freed: a crash-time flush may walk them
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Producer side. Reserve waits while the ring is full and returns where the record of
  // `bytes` (a multiple of 8) goes; Publish makes it visible to the backend.
  unsigned char* Reserve(std::size_t bytes);
  void Publish() { written_.store(reserved_end_, std::memory_order_release); }
  // Counts a record whose arguments went to a heap block; before its Publish.
  void CountOutside() { outside_.store(outside_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // Consumer side.
  std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  std::uint64_t ReadPosition() const { return read_.load(std::memory_order_relaxed); }
  void Release(std::uint64_t position) { read_.store(position, std::memory_order_release); }
  const RecordHeader& HeaderAt(std::uint64_t position) const {
    return *reinterpret_cast<const RecordHeader*>(data_ + (position & (kCapacity - 1)));
  }
  const unsigned char* ArgumentsAt(std::uint64_t position) const {
    return data_ + (position & (kCapacity - 1)) + sizeof(RecordHeader);
  }

  // Records with heap blocks published so far: a backend that writes nowhere skips a
  // stretch without reading it when no such record is in it.
  std::uint64_t OutsideCount() const { return outside_.load(std::memory_order_relaxed); }
  std::uint64_t outside_freed = 0;  // backend-only

  QueueState State() const { return state_.load(std::memory_order_acquire); }
  // Closed and drained: the queue is free for the next new thread.
  void FreeIfDrained();
  ThreadQueue* Next() const { return next_; }

  // Between Begin and Commit of a statement; StopLog waits until no queue is busy.
  std::atomic<bool> busy{false};
  std::uint32_t thread_id = 0;  // of the owner, written by it

 private:
  friend ThreadQueue* ClaimQueue();
  friend void CloseQueue(ThreadQueue* queue);

  // Producer's cache line: the published end and the producer's private state.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::uint64_t reserved_end_ = 0;
  std::uint64_t cached_read_ = 0;  // a stale view of read_, refreshed only when the ring looks full
  std::atomic<std::uint64_t> outside_{0};
  // Consumer's cache line.
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<QueueState> state_{QueueState::Owned};
  ThreadQueue* next_ = nullptr;
  unsigned char* data_;
};

// The calling thread's new queue: a free one taken over, or a new one added to the list.
ThreadQueue* ClaimQueue();
// The owner is done with it (its thread ends).
void CloseQueue(ThreadQueue* queue);
// The first queue of the list; walking it takes no lock.
ThreadQueue* FirstQueue();

// Waking the backend: producers of a full queue, flushes and the stop use it; the backend
// sleeps on it when it found nothing to write. Async-signal-safe.
void WakeBackend();
std::uint32_t WakeCount();
void WaitForWake(std::uint32_t seen, long timeout_ns);

}  // namespace kemlin::log::internal
