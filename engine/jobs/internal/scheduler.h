#pragma once

// Pools of worker threads whose tasks run on fibers. A task that waits parks only its
// fiber; the worker goes on with other tasks on another fiber and later resumes it.

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kemlin::jobs {

class Worker;
struct Fiber;

struct FiberStack {
  void* context = nullptr;        // saved machine context (Boost.Context fcontext)
  FiberStack* target = nullptr;   // the record this one is switching to
  void (*entry)(Fiber*) = nullptr;
  Fiber* argument = nullptr;
  void* base = nullptr;           // start of the reservation (the guard page)
  std::size_t reserved = 0;
  void* low = nullptr;            // lowest usable address
  std::size_t usable = 0;
  void* sanitizer_fake_stack = nullptr;
};

struct Fiber {
  FiberStack* stack = nullptr;
  Worker* owner = nullptr;
  std::atomic<bool> parked{false};
  bool exit = false;
};

// First-in first-out ring whose capacity is a power of two, doubled when full.
template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : slots_(capacity) {}
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }
  void push_back(T value) {
    if (count_ == slots_.size()) [[unlikely]] Grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(value);
    ++count_;
  }
  T pop_front() {
    T value = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
    return value;
  }

 private:
  // Out of line: the push on every hand-over stays small enough to inline.
  [[gnu::noinline]] void Grow() {
    std::vector<T> grown(slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i)
      grown[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_ = std::move(grown);
    head_ = 0;
  }
  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct FiberScheduler {
  struct Desc {
    std::int32_t workers = 1;
    std::function<void(std::int32_t)> on_thread_start;
    std::uint64_t fiber_stack_bytes = 0x100000;
  };
};

struct PoolDesc {
  std::uint32_t workers = 1;
  bool background = false;
};

FiberScheduler::Desc DescFor(const PoolDesc& desc);

using Job = std::function<void()>;

class Worker {
 public:
  Worker(Scheduler* scheduler, std::int32_t index);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Called by the current fiber after it registered on a wait list and released its lock;
  // runs other work on this thread until the fiber is made ready, then returns on it.
  void Block(Fiber* fiber);
  // Queues a parked fiber of this worker to be resumed; callable from any thread.
  void MakeReady(Fiber* fiber);
  // Changes `pending` by `delta` and returns its old value; the caller holds `mutex`. Every
  // writer holds it, so a load and a store replace a locked read-modify-write; readers
  // outside the lock need only the release order.
  std::int32_t AddPending(std::int32_t delta) {
    const std::int32_t old = pending.load(std::memory_order_relaxed);
    pending.store(old + delta, std::memory_order_release);
    return old;
  }

  Scheduler* scheduler;
  std::int32_t index;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  Ring<Job> tasks{1024};
  Ring<Fiber*> ready{1024};
  // Fibers made ready by code on this worker's own thread: pushed and popped there only,
  // so a hand-over between two fibers of one worker takes no worker lock.
  Ring<Fiber*> local_ready{64};
  std::atomic<std::int32_t> pending{0};
  std::int32_t blocked = 0;  // touched only on the worker's own thread
  bool sleeping = false;
  bool woken = false;
  std::atomic<bool> searching{false};
  bool stop = false;
  bool exited = false;
  Fiber* thread_fiber = nullptr;
  Fiber* current = nullptr;
  std::vector<std::unique_ptr<Fiber>> fibers;
  std::vector<Fiber*> free_fibers;
  std::uint64_t rng = 0x9e3779b97f4a7c15ull;
  std::int64_t spin_budget_ns = 50'000;

  // Implementation steps, run on the worker's own thread.
  void ThreadMain();
  void Loop(std::unique_lock<std::mutex>& lock);
  void Idle(std::unique_lock<std::mutex>& lock);
  Fiber* CreateFiber();
  void SwitchTo(Fiber* to);
};

class Scheduler {
 public:
  explicit Scheduler(FiberScheduler::Desc desc);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void Submit(Job task);

  std::int32_t workers_count;
  std::function<void(std::int32_t)> on_thread_start;
  std::uint64_t fiber_stack_bytes;
  std::int32_t max_spinners;
  std::atomic<std::int32_t> spinners{0};
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<std::int32_t> hints[8];
  std::atomic<std::uint32_t> hint_top{0};
  std::atomic<std::uint32_t> next_worker{0};

 private:
  bool Give(Worker& worker, Job& task, bool wake_another);
};

// The calling thread's worker, or null when it is not a worker of any pool.
Worker* CurrentWorker();

std::int64_t MonotonicNs();
void SpinPause();

}  // namespace kemlin::jobs
