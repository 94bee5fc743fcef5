#include "engine/jobs/api/wait.h"

#include "engine/jobs/api/fatal.h"
#include "engine/jobs/internal/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <sched.h>

namespace kemlin::jobs {

void Fatal(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------------------
// Wait lists

void ListLock::Contended() {
  // Holders keep it for a few stores; spin a little, then let a preempted holder run.
  for (int round = 0; held_.load(std::memory_order_relaxed); ++round) {
    if (round < 64) {
      SpinPause();
    } else {
      sched_yield();
    }
  }
}

void FiberWaitList::Wait(std::unique_lock<std::mutex>& lock, FiberWaiter& waiter) {
  {
    std::lock_guard guard(mutex);
    // Set before the node becomes visible: the waker that exchanges it to false is the one
    // that makes the fiber ready, so it is made ready at most once per parking.
    waiter.fiber->parked.store(true, std::memory_order_release);
    if (!waiter.linked) {
      waiter.prev = last;
      waiter.next = nullptr;
      if (last) {
        last->next = &waiter;
      } else {
        first = &waiter;
      }
      last = &waiter;
      waiter.linked = true;
    }
  }
  lock.unlock();
  waiter.fiber->owner->Block(waiter.fiber);
  lock.lock();
}

void FiberWaitList::Unlink(FiberWaiter& waiter) {
  // A node is linked only while its fiber's `parked` flag is set: both change together under
  // `mutex`, and a waker unlinks the node before it clears the flag. A clear flag therefore
  // means the node is out already, and the usual end of a wait skips the lock.
  if (waiter.fiber != nullptr && !waiter.fiber->parked.load(std::memory_order_acquire)) return;
  std::lock_guard guard(mutex);
  if (!waiter.linked) return;
  if (waiter.prev) {
    waiter.prev->next = waiter.next;
  } else {
    first = waiter.next;
  }
  if (waiter.next) {
    waiter.next->prev = waiter.prev;
  } else {
    last = waiter.prev;
  }
  waiter.prev = waiter.next = nullptr;
  waiter.linked = false;
}

namespace {

void WakeNode(FiberWaitList& list, FiberWaiter* node) {
  // Caller holds list.mutex.
  list.first = node->next;
  if (list.first) {
    list.first->prev = nullptr;
  } else {
    list.last = nullptr;
  }
  node->prev = node->next = nullptr;
  node->linked = false;
  Fiber* fiber = node->fiber;
  // `parked` is set and cleared only under the mutex of the list the fiber waits on, so a
  // load and a store do what an exchange would, without its locked instruction.
  if (fiber->parked.load(std::memory_order_relaxed)) {
    fiber->parked.store(false, std::memory_order_release);
    fiber->owner->MakeReady(fiber);
  }
}

}  // namespace

void FiberWaitList::NotifyOne() {
  if (waiters.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard guard(mutex);
    if (first) WakeNode(*this, first);
  }
  if (thread_waiters.load(std::memory_order_acquire) > 0) cv.notify_one();
}

void FiberWaitList::NotifyAll() {
  if (waiters.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard guard(mutex);
    while (first) WakeNode(*this, first);
  }
  if (thread_waiters.load(std::memory_order_acquire) > 0) cv.notify_all();
}

// ---------------------------------------------------------------------------------------
// Landing signals and latches

namespace detail {

LandingSignal* LandingSignal::Create() { return new LandingSignal(); }

void LandingSignal::AddReference() { references.fetch_add(1, std::memory_order_relaxed); }

void LandingSignal::Release() {
  if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void LandingSignal::Set() {
  std::lock_guard lock(mutex);
  if (done) return;
  done = true;
  list.NotifyAll();
}

void LandingSignal::Wait() {
  std::unique_lock lock(mutex);
  FiberAwareWait(list, lock, [this] { return done; });
}

bool LandingSignal::Done() {
  std::lock_guard lock(mutex);
  return done;
}

}  // namespace detail

Latch* Latch::Create(std::int32_t count) {
  auto* latch = new Latch();
  latch->pending.store(count, std::memory_order_release);
  return latch;
}

void Latch::AddReference() { references.fetch_add(1, std::memory_order_relaxed); }

void Latch::Release() {
  if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Latch::Add(std::int32_t count) { pending.fetch_add(count, std::memory_order_acq_rel); }

bool Latch::CountDown() {
  if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  std::lock_guard lock(mutex);
  list.NotifyAll();
  return true;
}

void Latch::Wait() {
  std::unique_lock lock(mutex);
  FiberAwareWait(list, lock, [this] { return pending.load(std::memory_order_acquire) == 0; });
}

// ---------------------------------------------------------------------------------------
// Frame-wait statistics and lock counting

namespace {

thread_local bool t_game_thread = false;
thread_local bool t_frame_worker = false;
thread_local std::int32_t t_suppress_frame_waits = 0;
thread_local std::atomic<std::uint64_t>* t_lock_counter = nullptr;
thread_local std::int32_t t_lock_counting_suspended = 0;

struct LabelMap {
  std::mutex mutex;
  std::map<const char*, std::uint64_t> counts;
};

struct FrameWaitStats {
  std::atomic<std::uint64_t> frame_lock_count{0};
  std::atomic<bool> enabled{false};
  std::atomic<std::uint64_t> game_waits{0};
  LabelMap game_labels;
  std::atomic<std::uint64_t> worker_waits{0};
  LabelMap worker_labels;
};

// Never destroyed: threads may still count while the process exits.
FrameWaitStats& Stats() {
  static auto* stats = new FrameWaitStats();
  return *stats;
}

void CountLabel(LabelMap& map, const char* label) {
  std::lock_guard lock(map.mutex);
  CountLockAcquisition();
  ++map.counts[label];
}

std::vector<FrameWaitCount> Snapshot(LabelMap& map) {
  std::lock_guard lock(map.mutex);
  CountLockAcquisition();
  std::vector<FrameWaitCount> out;
  out.reserve(map.counts.size());
  for (const auto& [label, count] : map.counts) out.push_back({label, count});
  return out;
}

}  // namespace

void NoteFrameWait(const char* label) {
  if (!t_game_thread && !t_frame_worker) return;
  if (t_suppress_frame_waits > 0) return;
  FrameWaitStats& stats = Stats();
  if (!stats.enabled.load(std::memory_order_acquire)) return;
  if (t_game_thread) {
    stats.game_waits.fetch_add(1, std::memory_order_relaxed);
    CountLabel(stats.game_labels, label);
  } else {
    stats.worker_waits.fetch_add(1, std::memory_order_relaxed);
    CountLabel(stats.worker_labels, label);
  }
}

SuppressFrameWaits::SuppressFrameWaits() { ++t_suppress_frame_waits; }
SuppressFrameWaits::~SuppressFrameWaits() { --t_suppress_frame_waits; }

void EnableFrameWaitStats(bool enabled) {
  Stats().enabled.store(enabled, std::memory_order_release);
}
std::uint64_t GameThreadWaits() { return Stats().game_waits.load(std::memory_order_acquire); }
std::uint64_t FrameWorkerWaits() { return Stats().worker_waits.load(std::memory_order_acquire); }
std::vector<FrameWaitCount> FrameWaitSnapshot() { return Snapshot(Stats().worker_labels); }
std::vector<FrameWaitCount> GameFrameWaitSnapshot() { return Snapshot(Stats().game_labels); }

void MarkGameThread() {
  t_game_thread = true;
  t_lock_counter = &Stats().frame_lock_count;
}
void MarkFrameWorkerThread() { t_frame_worker = true; }

void SetThreadLockCounter(std::atomic<std::uint64_t>* counter) { t_lock_counter = counter; }

void CountLockAcquisition() {
  if (t_lock_counter && t_lock_counting_suspended == 0)
    t_lock_counter->fetch_add(1, std::memory_order_relaxed);
}

std::atomic<std::uint64_t>& FrameLockCount() { return Stats().frame_lock_count; }

SuspendLockCounting::SuspendLockCounting() { ++t_lock_counting_suspended; }
SuspendLockCounting::~SuspendLockCounting() { --t_lock_counting_suspended; }

}  // namespace kemlin::jobs
