#pragma once

// A fixed pool of threads that run queued tasks: the renderer's background compile queue
// (six threads) builds compute pipelines on it while the program starts.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kemlin::render {

class TaskPool {
 public:
  // Starts the threads; a thread that cannot start throws std::system_error.
  explicit TaskPool(std::size_t threads);
  // Stops after the queued tasks have run and joins every thread.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);
  // Blocks until every queued task was taken and none runs, then empties the queue.
  void WaitAll();
  std::size_t ThreadCount() const { return threads_.size(); }
  // Tasks queued since the last WaitAll (taken or not).
  std::size_t Queued() const;

 private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::function<void()>> queue_;
  std::size_t next_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kemlin::render
