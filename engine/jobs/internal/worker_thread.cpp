#include "engine/jobs/api/worker_thread.h"

#include "engine/jobs/api/fatal.h"
#include "engine/jobs/api/thread_role.h"
#include "engine/jobs/internal/scheduler.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace kemlin::jobs {

namespace {

std::uint32_t ThisThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace

void WorkerThread::Start(Ptr& out) {
  std::unique_ptr<WorkerThread> state(new WorkerThread());
  WorkerThread* raw = state.get();
  state->thread_ = std::thread([raw] { raw->Main(); });
  out.reset(state.release());
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) Fatal("jobs: a queue thread was freed while it runs");
}

void WorkerThread::Main() {
  ApplyThreadQos(ThreadRole::Render);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return slot_ != nullptr || stop_; });
    if (slot_ == nullptr) return;  // stop with nothing left; work posted before stop still runs
    std::function<void()> work = std::move(slot_);
    slot_ = nullptr;
    lock.unlock();
    work();
    lock.lock();
    // Work posted while this one ran (from this thread or another poster) keeps it busy.
    busy_.store(slot_ != nullptr, std::memory_order_release);
    idle_.notify_all();
    lock.unlock();
    work = nullptr;
    lock.lock();
  }
}

void WorkerThread::Post(std::function<void()> work) {
  if (!work) throw std::bad_function_call();
  WaitPosted();
  std::unique_lock lock(mutex_);
  // Work another thread posted may still wait in the slot: wait until the thread has taken
  // it rather than overwriting it. The slot is empty while work runs, so the dedicated
  // thread itself can post without waiting on its own work.
  idle_.wait(lock, [this] { return slot_ == nullptr; });
  slot_ = std::move(work);
  poster_.store(ThisThreadId(), std::memory_order_release);
  busy_.store(true, std::memory_order_release);
  lock.unlock();
  work_ready_.notify_all();
}

double WorkerThread::WaitPosted() {
  if (!busy_.load(std::memory_order_acquire)) return 0.0;
  if (poster_.load(std::memory_order_acquire) != ThisThreadId()) return 0.0;
  const std::int64_t start = MonotonicNs();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_.load(std::memory_order_acquire); });
  const std::int64_t end = MonotonicNs();
  lock.unlock();
  return static_cast<double>(end - start) / 1'000'000.0;
}

void WorkerThread::Stop(Ptr& thread) {
  if (!thread) return;
  // The owner's pointer stays valid while the last work finishes: that work may still use it.
  Stopper()(thread.get());
  static_cast<void>(thread.release());
}

void WorkerThread::Stopper::operator()(WorkerThread* thread) const noexcept {
  {
    std::unique_lock lock(thread->mutex_);
    thread->idle_.wait(lock, [thread] { return !thread->busy_.load(std::memory_order_acquire); });
    thread->stop_ = true;
  }
  thread->work_ready_.notify_all();
  thread->thread_.join();
  delete thread;
}

}  // namespace kemlin::jobs
