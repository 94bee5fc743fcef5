#include "engine/crash/api/watchdog.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/crash/api/crash.h"
#include "engine/crash/api/exception.h"
#include "engine/crash/internal/deadline.h"

namespace kemlin::crash {

struct ExitWatchdog::Shared {
  std::mutex mutex;
  std::condition_variable condition;
  bool disarmed = false;
};

namespace {

struct Task {
  std::shared_ptr<ExitWatchdog::Shared> shared;
  std::int64_t deadline_ns;
  std::int64_t timeout_ms;
  std::uint32_t thread_id;
  std::function<void()> on_expiry;
};

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Watch(Task task) {
  {
    std::unique_lock lock(task.shared->mutex);
    for (;;) {
      if (task.shared->disarmed) return;
      const std::int64_t left_ns = task.deadline_ns - SteadyNanoseconds();
      if (left_ns <= 0) break;
      std::int64_t wait_ms = (left_ns + 999'999) / 1'000'000;
      if (wait_ms > 86'400'000) wait_ms = 86'400'000;
      task.shared->condition.wait_for(lock, std::chrono::milliseconds(wait_ms));
    }
    if (task.shared->disarmed) return;
  }
  if (task.on_expiry) {
    task.on_expiry();
    return;
  }
  char line[1024 + 1];
  int length = std::snprintf(line, 1024,
                             "exit: still shutting down after %lld s; reporting the hang and "
                             "ending the process",
                             static_cast<long long>(task.timeout_ms / 1000));
  if (length < 0) length = 0;
  if (length > 1023) length = 1023;
  line[length] = '\n';
  std::fwrite(line, 1, static_cast<std::size_t>(length) + 1, stderr);
  std::fflush(stderr);
  ReportHang("exit", task.thread_id);
  ::_exit(kHangExitCode);
}

}  // namespace

ExitWatchdog::ExitWatchdog(std::int64_t timeout_ms, std::function<void()> on_expiry)
    : shared_(std::make_shared<Shared>()) {
  Task task{shared_, internal::DeadlineAfterMs(SteadyNanoseconds(), timeout_ms), timeout_ms,
            CurrentThreadId(), std::move(on_expiry)};
  std::thread(Watch, std::move(task)).detach();
}

ExitWatchdog::~ExitWatchdog() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->disarmed = true;
  }
  shared_->condition.notify_all();
}

}  // namespace kemlin::crash
