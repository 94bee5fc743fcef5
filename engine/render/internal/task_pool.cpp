#include "engine/render/internal/task_pool.h"

#include <utility>

namespace kemlin::render {

TaskPool::TaskPool(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  work_.notify_one();
}

void TaskPool::WaitAll() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return next_ == queue_.size() && running_ == 0; });
  queue_.clear();
  next_ = 0;
}

std::size_t TaskPool::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void TaskPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return next_ < queue_.size() || stop_; });
    if (next_ == queue_.size()) return;  // stopping with nothing queued
    std::function<void()> task = std::move(queue_[next_]);
    ++next_;
    ++running_;
    lock.unlock();
    task();  // an empty task throws std::bad_function_call, as a call of nothing should
    lock.lock();
    --running_;
    if (next_ == queue_.size() && running_ == 0) done_.notify_all();
  }
}

}  // namespace kemlin::render
