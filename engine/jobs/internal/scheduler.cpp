#include "engine/jobs/internal/scheduler.h"

#include "engine/jobs/api/fatal.h"

#include <boost/context/detail/fcontext.hpp>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KEMLIN_JOBS_ASAN 1
#endif

namespace kemlin::jobs {

namespace ctx = boost::context::detail;

namespace {

thread_local Worker* t_current_worker = nullptr;

// A pool's fibers need room for real work; a smaller request would fault on first use.
constexpr std::uint64_t kMinFiberStackBytes = 64 * 1024;

void StartSwitch(FiberStack* from, const FiberStack* to, bool leaving_for_good) {
#if defined(KEMLIN_JOBS_ASAN)
  __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from->sanitizer_fake_stack, to->low,
                                 to->usable);
#else
  (void)from;
  (void)to;
  (void)leaving_for_good;
#endif
}

void FinishSwitch(FiberStack* arrived) {
#if defined(KEMLIN_JOBS_ASAN)
  __sanitizer_finish_switch_fiber(arrived ? arrived->sanitizer_fake_stack : nullptr, nullptr,
                                  nullptr);
#else
  (void)arrived;
#endif
}

// The record being left names where it goes and is passed along the jump; the arriving
// side stores the context it came from into that record.
void Switch(Fiber* from, Fiber* to) {
  from->stack->target = to->stack;
  StartSwitch(from->stack, to->stack, false);
  ctx::transfer_t back = ctx::jump_fcontext(to->stack->context, from->stack);
  static_cast<FiberStack*>(back.data)->context = back.fctx;
  FinishSwitch(from->stack);
}

void Trampoline(ctx::transfer_t arrival) {
  auto* from = static_cast<FiberStack*>(arrival.data);
  from->context = arrival.fctx;
  FinishSwitch(nullptr);
  FiberStack* self = from->target;
  self->entry(self->argument);
  Fatal("jobs: a fiber returned from its entry");
}

void RunTask(Job& task) noexcept { task(); }

void FiberEntry(Fiber* fiber) {
  Worker* worker = fiber->owner;
  {
    std::unique_lock lock(worker->mutex);
    worker->Loop(lock);
  }
  Fiber* home = worker->thread_fiber;
  worker->current = home;
  fiber->stack->target = home->stack;
  StartSwitch(fiber->stack, home->stack, true);
  ctx::jump_fcontext(home->stack->context, fiber->stack);
  Fatal("jobs: an exited fiber was resumed");
}

std::uint64_t Xorshift(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

bool StealFrom(Worker& victim, Job& into, bool blocking) {
  std::unique_lock lock(victim.mutex, std::defer_lock);
  if (blocking) {
    lock.lock();
  } else {
    if (victim.pending.load(std::memory_order_acquire) == 0) return false;
    if (!lock.try_lock()) return false;
  }
  if (victim.tasks.empty()) return false;
  into = victim.tasks.pop_front();
  victim.AddPending(-1);
  return true;
}

}  // namespace

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

Worker* CurrentWorker() { return t_current_worker; }

Fiber* CurrentJobFiber() {
  Worker* worker = t_current_worker;
  return worker ? worker->current : nullptr;
}

bool OnJobFiber() { return CurrentJobFiber() != nullptr; }

Worker::Worker(Scheduler* owner, std::int32_t worker_index) : scheduler(owner), index(worker_index) {}

Worker::~Worker() {
  if (thread.joinable()) Fatal("jobs: a worker was destroyed while its thread runs");
  for (auto& fiber : fibers) {
    FiberStack* stack = fiber->stack;
    if (stack->base) munmap(stack->base, stack->reserved);
    delete stack;
  }
}

Fiber* Worker::CreateFiber() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t wanted = std::max(scheduler->fiber_stack_bytes, kMinFiberStackBytes);
  const std::size_t usable = (wanted + page - 1) / page * page;
  const std::size_t reserved = usable + page;
  void* base = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) Fatal("jobs: cannot reserve a fiber stack");
  // Overflowing the stack faults on the guard page instead of corrupting the heap.
  if (mprotect(base, page, PROT_NONE) != 0) Fatal("jobs: cannot protect a fiber stack");

  auto fiber = std::make_unique<Fiber>();
  auto* stack = new FiberStack();
  stack->base = base;
  stack->reserved = reserved;
  stack->low = static_cast<char*>(base) + page;
  stack->usable = usable;
  stack->entry = &FiberEntry;
  stack->argument = fiber.get();
  stack->context = ctx::make_fcontext(static_cast<char*>(base) + reserved, usable, &Trampoline);
  fiber->stack = stack;
  fiber->owner = this;
  fibers.push_back(std::move(fiber));
  return fibers.back().get();
}

void Worker::ThreadMain() {
  if (scheduler->on_thread_start) scheduler->on_thread_start(index);
  rng += static_cast<std::uint64_t>(index + 2) * 0x2545f4914f6cdd1dull;

  auto home = std::make_unique<Fiber>();
  auto* home_stack = new FiberStack();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      home_stack->low = low;
      home_stack->usable = size;
    }
    pthread_attr_destroy(&attributes);
  }
  home->stack = home_stack;
  home->owner = this;
  thread_fiber = home.get();
  current = home.get();
  fibers.push_back(std::move(home));
  t_current_worker = this;

  {
    std::unique_lock lock(mutex);
    Loop(lock);
  }

  // Every other fiber idles inside its loop; each leaves it and comes back here for good.
  for (auto& fiber : fibers) {
    if (fiber.get() == thread_fiber) continue;
    fiber->exit = true;
    current = fiber.get();
    Switch(thread_fiber, fiber.get());
  }
  current = thread_fiber;
  t_current_worker = nullptr;
}

void Worker::Loop(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!local_ready.empty()) {
      Fiber* next = local_ready.pop_front();
      lock.unlock();
      Fiber* self = current;
      free_fibers.push_back(self);
      current = next;
      Switch(self, next);
      if (self->exit) return;
      lock.lock();
      continue;
    }
    if (!ready.empty()) {
      Fiber* next = ready.pop_front();
      AddPending(-1);
      lock.unlock();
      Fiber* self = current;
      free_fibers.push_back(self);
      current = next;
      Switch(self, next);
      if (self->exit) return;
      lock.lock();
      continue;
    }
    if (!tasks.empty()) {
      Job task = tasks.pop_front();
      AddPending(-1);
      lock.unlock();
      RunTask(task);
      task = nullptr;
      lock.lock();
      continue;
    }
    if (!stop || blocked != 0) {
      Idle(lock);
      continue;
    }
    if (current == thread_fiber) {
      exited = true;
      lock.unlock();
      return;
    }
    Fiber* self = current;
    free_fibers.erase(std::find(free_fibers.begin(), free_fibers.end(), thread_fiber));
    free_fibers.push_back(self);
    lock.unlock();
    current = thread_fiber;
    Switch(self, thread_fiber);
    if (self->exit) return;
    lock.lock();
  }
}

void Worker::Idle(std::unique_lock<std::mutex>& lock) {
  if (pending.load(std::memory_order_acquire) > 0) return;
  Scheduler& pool = *scheduler;
  const auto n = static_cast<std::uint64_t>(pool.workers.size());
  Job stolen;
  bool got = false;
  bool arrived = false;

  bool may_spin = false;
  if (spin_budget_ns > 0) {
    std::int32_t now_spinning = pool.spinners.load(std::memory_order_relaxed);
    while (now_spinning < pool.max_spinners) {
      if (pool.spinners.compare_exchange_weak(now_spinning, now_spinning + 1,
                                              std::memory_order_acq_rel)) {
        may_spin = true;
        break;
      }
    }
  }
  if (may_spin) {
    const std::uint32_t slot = pool.hint_top.fetch_add(1, std::memory_order_acq_rel) % 8;
    pool.hints[slot].store(index, std::memory_order_release);
    lock.unlock();
    const std::int64_t start = MonotonicNs();
    for (;;) {
      for (int round = 0; round < 256; ++round) {
        SpinPause();
        if (pending.load(std::memory_order_acquire) > 0) {
          arrived = true;
          break;
        }
      }
      if (arrived) break;
      const auto victim = static_cast<std::int32_t>(Xorshift(rng) % n);
      if (victim != index && StealFrom(*pool.workers[victim], stolen, false)) {
        got = arrived = true;
        break;
      }
      if (MonotonicNs() - start >= spin_budget_ns) break;
      sched_yield();
    }
    pool.spinners.fetch_sub(1, std::memory_order_acq_rel);
    if (arrived) {
      spin_budget_ns = 50'000;
      lock.lock();
    } else {
      spin_budget_ns = spin_budget_ns < 6'000 ? 0 : spin_budget_ns / 2;
    }
  } else {
    lock.unlock();
  }

  if (!arrived) {
    searching.store(true, std::memory_order_release);
    for (auto& other : pool.workers) {
      if (other.get() == this) continue;
      if (StealFrom(*other, stolen, true)) {
        got = true;
        break;
      }
    }
    lock.lock();
  }

  if (got) {
    tasks.push_back(std::move(stolen));
    AddPending(1);
  }
  if (got || pending.load(std::memory_order_acquire) > 0) {
    searching.store(false, std::memory_order_release);
    return;
  }
  if (stop && blocked == 0) {
    searching.store(false, std::memory_order_release);
    return;
  }
  sleeping = true;
  const std::int64_t slept_at = MonotonicNs();
  if (!woken) {
    wake.wait(lock, [&] {
      return pending.load(std::memory_order_acquire) > 0 || (stop && blocked == 0) || woken;
    });
  }
  if (pending.load(std::memory_order_acquire) > 0 && MonotonicNs() - slept_at < 50'000)
    spin_budget_ns = 50'000;
  sleeping = false;
  woken = false;
  searching.store(false, std::memory_order_release);
}

void Worker::Block(Fiber* fiber) {
  ++blocked;
  if (!local_ready.empty()) {
    Fiber* next = local_ready.pop_front();
    if (next != fiber) {
      current = next;
      Switch(fiber, next);
    }
    --blocked;
    return;
  }
  std::unique_lock lock(mutex);
  for (;;) {
    if (!ready.empty()) {
      Fiber* next = ready.pop_front();
      AddPending(-1);
      if (next == fiber) {  // made ready before it could switch away
        --blocked;
        return;
      }
      lock.unlock();
      current = next;
      Switch(fiber, next);
      break;
    }
    if (!tasks.empty()) {
      lock.unlock();
      Fiber* next = nullptr;
      if (free_fibers.empty()) {
        next = CreateFiber();
      } else {
        next = free_fibers.back();
        free_fibers.pop_back();
      }
      current = next;
      Switch(fiber, next);
      break;
    }
    Idle(lock);
  }
  // Back on this fiber, so on the worker's own thread: `blocked` is only ever touched here,
  // which makes the lock unnecessary for it and saves a lock round trip per resume.
  --blocked;
}

void Worker::MakeReady(Fiber* fiber) {
  if (t_current_worker == this) {
    // This thread is awake and returns to its loop or a Block before it sleeps, and both
    // look here first.
    local_ready.push_back(fiber);
    return;
  }
  std::unique_lock lock(mutex);
  ready.push_back(fiber);
  AddPending(1);
  const bool was_sleeping = sleeping;
  lock.unlock();
  if (was_sleeping) wake.notify_one();
}

Scheduler::Scheduler(FiberScheduler::Desc desc)
    : workers_count(std::max(desc.workers, 1)),
      on_thread_start(std::move(desc.on_thread_start)),
      fiber_stack_bytes(desc.fiber_stack_bytes),
      max_spinners(workers_count < 4 ? 1 : 2) {
  for (auto& hint : hints) hint.store(-1, std::memory_order_relaxed);
  for (std::int32_t i = 0; i < workers_count; ++i)
    workers.push_back(std::make_unique<Worker>(this, i));
  for (std::size_t i = 0; i < workers.size(); ++i) {
    try {
      Worker* worker = workers[i].get();
      worker->thread = std::thread([worker] { worker->ThreadMain(); });
    } catch (...) {
      // Threads already running must end before their workers are destroyed.
      for (std::size_t j = 0; j < i; ++j) {
        {
          std::lock_guard lock(workers[j]->mutex);
          workers[j]->stop = true;
        }
        workers[j]->wake.notify_one();
      }
      for (std::size_t j = 0; j < i; ++j) workers[j]->thread.join();
      throw;
    }
  }
}

Scheduler::~Scheduler() {
  for (auto& worker : workers) {
    {
      std::lock_guard lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_one();
  }
  for (auto& worker : workers) worker->thread.join();
  workers.clear();
}

bool Scheduler::Give(Worker& worker, Job& task, bool wake_another) {
  // Called with worker.mutex held by the caller's lock; releases it.
  const bool was_sleeping = worker.sleeping;
  worker.tasks.push_back(std::move(task));
  const std::int32_t old_pending = worker.AddPending(1);
  worker.mutex.unlock();
  if (was_sleeping) worker.wake.notify_one();
  if (!wake_another || (was_sleeping && old_pending == 0)) return true;
  for (auto& other : workers) {
    if (other.get() == &worker || !other->searching.load(std::memory_order_acquire)) continue;
    {
      std::lock_guard lock(other->mutex);
      other->woken = true;
    }
    other->wake.notify_one();
    break;
  }
  return true;
}

void Scheduler::Submit(Job task) {
  const auto n = static_cast<std::uint32_t>(workers.size());
  for (std::uint32_t attempt = 0; attempt < 4 * n; ++attempt) {
    const std::uint32_t top = hint_top.fetch_sub(1, std::memory_order_acq_rel) - 1;
    std::int32_t index = hints[top % 8].exchange(-1, std::memory_order_acq_rel);
    if (index < 0)
      index = static_cast<std::int32_t>(next_worker.fetch_add(1, std::memory_order_relaxed) % n);
    Worker& worker = *workers[index];
    if (!worker.mutex.try_lock()) continue;
    if (worker.exited) {
      worker.mutex.unlock();
      continue;
    }
    Give(worker, task, true);
    return;
  }
  for (auto& worker : workers) {
    worker->mutex.lock();
    if (worker->exited) {
      worker->mutex.unlock();
      continue;
    }
    Give(*worker, task, false);
    return;
  }
  task();
}

void Submit(Scheduler& scheduler, std::function<void()> job) { scheduler.Submit(std::move(job)); }

std::int32_t WorkerCount(const Scheduler* scheduler) {
  return scheduler ? scheduler->workers_count : 0;
}

}  // namespace kemlin::jobs
