#pragma once

// A dedicated thread with a one-slot work queue: the owner posts one piece of work, goes
// on, and later waits for it, measuring how long it waited.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kemlin::jobs {

class WorkerThread {
 public:
  struct Stopper {
    void operator()(WorkerThread* thread) const noexcept;
  };
  using Ptr = std::unique_ptr<WorkerThread, Stopper>;

  // Starts the thread (render role). Throws the standard error when it cannot be created.
  static void Start(Ptr& out);

  // Waits for the work this thread posted last, then posts `work` (never empty). Work
  // another thread posted and the queue thread has not taken yet is never replaced.
  void Post(std::function<void()> work);

  // Milliseconds waited for the work the calling thread posted; 0 at once when the caller
  // did not post last or nothing is running.
  double WaitPosted();

  // Waits for the posted work, ends the thread and frees the state.
  static void Stop(Ptr& thread);

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

 private:
  WorkerThread() = default;
  void Main();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::function<void()> slot_;
  std::atomic<std::uint32_t> poster_{0};
  std::atomic<bool> busy_{false};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kemlin::jobs
