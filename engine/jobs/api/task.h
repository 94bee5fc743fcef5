#pragma once

// Coroutine tasks. A TickQueue owns the coroutines a module spawns and resumes those that
// are ready in spawn order when its owner drains it once per tick, so results are applied
// in the same order in every run whatever the timing of the workers.

#include "engine/jobs/api/fatal.h"
#include "engine/jobs/api/wait.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kemlin::jobs {

class Scheduler;
class TickQueue;

struct TickContext {
  TickQueue* queue = nullptr;
  std::uint64_t id = 0;
  std::coroutine_handle<> root;
};

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  TickContext* context = nullptr;
  std::exception_ptr exception;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) const noexcept {
      std::coroutine_handle<> next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <typename P>
TickContext* ContextOf(std::coroutine_handle<P> handle) {
  if constexpr (std::is_base_of_v<PromiseBase, P>) {
    return handle.promise().context;
  } else {
    return nullptr;
  }
}

// Submits one job whose only work is to resume the coroutine.
void Enqueue(Scheduler& scheduler, std::coroutine_handle<> handle);

// The part of a task's promise that keeps what the coroutine returned.
template <typename T>
struct TaskResult : PromiseBase {
  std::optional<T> result;
  template <typename U>
  void return_value(U&& value) {
    result.emplace(std::forward<U>(value));
  }
};

template <>
struct TaskResult<void> : PromiseBase {
  void return_void() const noexcept {}
};

}  // namespace detail

template <typename T = void>
class Task {
 public:
  struct promise_type : detail::TaskResult<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool Empty() const { return !handle_; }
  std::coroutine_handle<promise_type> Release() { return std::exchange(handle_, {}); }

  struct Awaiter {
    std::coroutine_handle<promise_type> child;
    bool await_ready() const {
      if (!child) Fatal("jobs::Task: awaited an empty task");
      return false;
    }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) {
      child.promise().continuation = awaiting;
      child.promise().context = detail::ContextOf(awaiting);
      return child;
    }
    T await_resume() {
      if (child.promise().exception) std::rethrow_exception(child.promise().exception);
      if constexpr (!std::is_void_v<T>) return std::move(*child.promise().result);
    }
  };
  Awaiter operator co_await() & { return Awaiter{handle_}; }
  Awaiter operator co_await() && { return Awaiter{handle_}; }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Awaiting it suspends the coroutine until its queue's next Drain.
struct NextTick {
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) const;
  void await_resume() const noexcept {}
};

// Awaiting it continues the coroutine as a job on the pool.
struct ContinueOn {
  Scheduler* scheduler = nullptr;
  bool await_ready() const noexcept { return scheduler == nullptr; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    detail::Enqueue(*scheduler, awaiting);
  }
  void await_resume() const noexcept {}
};

class TickQueue {
 public:
  struct Record {
    std::uint64_t id = 0;
    std::coroutine_handle<> handle;
    std::coroutine_handle<> root;
  };

  TickQueue() = default;
  // Waits until no spawned coroutine is in flight, then destroys the filed ones unresumed.
  ~TickQueue();
  TickQueue(const TickQueue&) = delete;
  TickQueue& operator=(const TickQueue&) = delete;

  // Owner's thread only. Runs the task on the calling thread until its first suspension.
  void Spawn(Task<void> task);
  // Resumes the filed coroutines in spawn order on the calling thread; returns how many.
  std::size_t Drain(bool wait_for_idle);
  // Notes the frame wait "jobs::TickQueue::WaitIdle" and returns once nothing is in flight.
  void WaitIdle();
  // Files a coroutine for the next drain; any thread.
  void Post(const TickContext& context, std::coroutine_handle<> handle);

  std::int64_t Alive();
  std::int64_t InFlight();

  // Called by a spawned root when its task has finished.
  void RootFinished();

 private:
  std::mutex mutex_;
  FiberWaitList list_;
  std::vector<Record> ready_;
  std::int64_t alive_ = 0;
  std::int64_t in_flight_ = 0;
  std::uint64_t next_id_ = 0;
  std::vector<Record> draining_;
};

template <typename P>
void NextTick::await_suspend(std::coroutine_handle<P> awaiting) const {
  TickContext* context = detail::ContextOf(awaiting);
  if (context == nullptr || context->queue == nullptr)
    Fatal("jobs::NextTick: not inside a TickQueue::Spawn coroutine (or inside WhenAll)");
  context->queue->Post(*context, awaiting);
}

}  // namespace kemlin::jobs
