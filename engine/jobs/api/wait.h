#pragma once

// Completion signals and waits that park a job fiber instead of blocking its worker thread.
// A waiter that is not a job fiber blocks on a condition variable.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kemlin::jobs {

struct Fiber;

struct FiberWaiter {
  Fiber* fiber = nullptr;
  FiberWaiter* prev = nullptr;
  FiberWaiter* next = nullptr;
  bool linked = false;
};

// A lock held for a few pointer writes. Taking it is one exchange and releasing it a
// plain store, where a std::mutex pays a locked instruction for each; a park and resume
// takes it twice.
class ListLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) Contended();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void Contended();
  std::atomic<bool> held_{false};
};

// Embedded in every waitable object. Lock order: the object's mutex, then `mutex`, then a
// worker's mutex (inside MakeReady).
class FiberWaitList {
 public:
  // Parks the calling job fiber; `lock` (the object's mutex) is released while parked and
  // held again on return. Only called on a job fiber.
  void Wait(std::unique_lock<std::mutex>& lock, FiberWaiter& waiter);
  void NotifyOne();
  void NotifyAll();
  void Unlink(FiberWaiter& waiter);

  ListLock mutex;
  FiberWaiter* first = nullptr;
  FiberWaiter* last = nullptr;
  std::condition_variable cv;
  std::atomic<std::int32_t> waiters{0};
  std::atomic<std::int32_t> thread_waiters{0};
};

// The job fiber the calling thread runs now, or null on a plain thread.
Fiber* CurrentJobFiber();

namespace detail {
// `waiters` changes only with the owning object's mutex held, so a load and a store replace
// a locked read-modify-write on every wait; notifiers read it without the list's mutex.
inline void AddWaiters(FiberWaitList& list, std::int32_t delta) {
  list.waiters.store(list.waiters.load(std::memory_order_relaxed) + delta, std::memory_order_release);
}
}  // namespace detail

// Waits with the object's mutex held until `done()` holds; returns with it held.
template <typename Done>
void FiberAwareWait(FiberWaitList& list, std::unique_lock<std::mutex>& lock, Done&& done) {
  if (done()) return;
  detail::AddWaiters(list, 1);
  if (Fiber* fiber = CurrentJobFiber()) {
    FiberWaiter waiter;
    waiter.fiber = fiber;
    while (!done()) list.Wait(lock, waiter);
    list.Unlink(waiter);
  } else {
    list.thread_waiters.fetch_add(1, std::memory_order_acq_rel);
    while (!done()) list.cv.wait(lock);
    list.thread_waiters.fetch_sub(1, std::memory_order_acq_rel);
  }
  detail::AddWaiters(list, -1);
}

namespace detail {

// Set-once completion signal shared by a job and its waiters; reference counted.
class LandingSignal {
 public:
  // One reference, held by the creator.
  static LandingSignal* Create();
  void AddReference();
  void Release();
  void Set();
  void Wait();
  bool Done();

  std::atomic<std::int32_t> references{1};
  bool done = false;
  std::mutex mutex;
  FiberWaitList list;
};

}  // namespace detail

// Countdown with the same fiber-aware wait; reference counted, so a waiter that returns
// as the count reaches zero may drop its reference while the last counter still leaves.
class Latch {
 public:
  static Latch* Create(std::int32_t pending);
  void AddReference();
  void Release();
  void Add(std::int32_t count);
  // True exactly once per round: for the call that made the count zero.
  bool CountDown();
  void Wait();

  std::atomic<std::int32_t> references{1};
  std::atomic<std::int32_t> pending{0};
  std::mutex mutex;
  FiberWaitList list;
};

// Counts one blocking wait on the game thread or a frame worker under a static label, when
// statistics are on and no SuppressFrameWaits scope is open on the thread.
void NoteFrameWait(const char* label);

class SuppressFrameWaits {
 public:
  SuppressFrameWaits();
  ~SuppressFrameWaits();
  SuppressFrameWaits(const SuppressFrameWaits&) = delete;
  SuppressFrameWaits& operator=(const SuppressFrameWaits&) = delete;
};

struct FrameWaitCount {
  const char* label = nullptr;
  std::uint64_t count = 0;
};

// Process-wide frame-wait statistics, read by the bench tool.
void EnableFrameWaitStats(bool enabled);
std::uint64_t GameThreadWaits();
std::uint64_t FrameWorkerWaits();
// Label counts in ascending label address.
std::vector<FrameWaitCount> FrameWaitSnapshot();      // frame workers
std::vector<FrameWaitCount> GameFrameWaitSnapshot();  // game thread

// Thread marks: the host marks the main thread, the frame pool's start hook its workers.
void MarkGameThread();
void MarkFrameWorkerThread();

// Per-thread lock counting: a thread may point at a shared counter; each lock of the
// program's own mutexes adds one unless counting is suspended on the thread.
void SetThreadLockCounter(std::atomic<std::uint64_t>* counter);
void CountLockAcquisition();
std::atomic<std::uint64_t>& FrameLockCount();
class SuspendLockCounting {
 public:
  SuspendLockCounting();
  ~SuspendLockCounting();
  SuspendLockCounting(const SuspendLockCounting&) = delete;
  SuspendLockCounting& operator=(const SuspendLockCounting&) = delete;
};

}  // namespace kemlin::jobs
