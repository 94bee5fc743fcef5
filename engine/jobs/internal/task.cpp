#include "engine/jobs/api/task.h"

#include "engine/jobs/internal/scheduler.h"

#include <algorithm>

namespace kemlin::jobs {

namespace {

// The frame a TickQueue spawns around each task: it owns the task, carries the tick
// context, and frees itself when the task is done.
struct Root {
  struct promise_type : detail::PromiseBase {
    TickContext tick;
    Root get_return_object() {
      return Root{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    // An exception that escapes a spawned task ends the process.
    void unhandled_exception() const noexcept { std::terminate(); }
    void return_void() const noexcept {}
  };
  std::coroutine_handle<promise_type> handle;
};

Root RunRoot(TickQueue* queue, Task<void> task) {
  co_await task;
  queue->RootFinished();
}

}  // namespace

void detail::Enqueue(Scheduler& scheduler, std::coroutine_handle<> handle) {
  scheduler.Submit([handle] { handle.resume(); });
}

TickQueue::~TickQueue() {
  WaitIdle();
  std::vector<Record> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(ready_);
    alive_ -= static_cast<std::int64_t>(taken.size());
  }
  for (const Record& record : taken) record.root.destroy();
}

void TickQueue::Spawn(Task<void> task) {
  if (task.Empty()) return;
  Root root = RunRoot(this, std::move(task));
  auto& promise = root.handle.promise();
  promise.tick = TickContext{this, next_id_++, root.handle};
  promise.context = &promise.tick;
  {
    std::lock_guard lock(mutex_);
    ++alive_;
    ++in_flight_;
  }
  root.handle.resume();
}

void TickQueue::RootFinished() {
  std::lock_guard lock(mutex_);
  --alive_;
  if (--in_flight_ == 0) list_.NotifyAll();
}

void TickQueue::Post(const TickContext& context, std::coroutine_handle<> handle) {
  std::lock_guard lock(mutex_);
  ready_.push_back({context.id, handle, context.root});
  if (--in_flight_ == 0) list_.NotifyAll();
}

void TickQueue::WaitIdle() {
  NoteFrameWait("jobs::TickQueue::WaitIdle");
  std::unique_lock lock(mutex_);
  FiberAwareWait(list_, lock, [this] { return in_flight_ == 0; });
}

std::size_t TickQueue::Drain(bool wait_for_idle) {
  if (wait_for_idle) {
    SuppressFrameWaits suppress;
    WaitIdle();
  }
  draining_.clear();
  {
    std::lock_guard lock(mutex_);
    draining_.swap(ready_);
    in_flight_ += static_cast<std::int64_t>(draining_.size());
  }
  std::sort(draining_.begin(), draining_.end(),
            [](const Record& a, const Record& b) { return a.id < b.id; });
  // Resumed coroutines may post or spawn again: they land in ready_, not in draining_.
  const std::size_t resumed = draining_.size();
  std::vector<Record> batch;
  batch.swap(draining_);
  for (const Record& record : batch) record.handle.resume();
  batch.clear();
  draining_.swap(batch);
  return resumed;
}

std::int64_t TickQueue::Alive() {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::int64_t TickQueue::InFlight() {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace kemlin::jobs
