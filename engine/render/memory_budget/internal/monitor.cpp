#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "engine/jobs/api/worker_thread.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/monotonic.h"
#include "engine/render/memory_budget/api/memory_budget.h"

namespace kemlin::render {
namespace {

constexpr double kNearShare = 0.9;
constexpr double kBackShare = 0.8;
constexpr std::int64_t kLongestWaitMs = 86'400'000;

class Monitor final : public MemoryBudgetMonitor {
 public:
  Monitor(MemoryBudgetQuery query, std::uint64_t period_ms, bool log)
      : query_(std::move(query)), period_ms_(period_ms), log_(log) {
    jobs::WorkerThread::Start(thread_);
    thread_->Post([this] { Run(); });
  }

  ~Monitor() override {
    {
      std::lock_guard lock(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    jobs::WorkerThread::Stop(thread_);
    query_ = nullptr;
  }

  GpuMemoryBudget Latest() const override {
    for (;;) {
      const std::uint64_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      GpuMemoryBudget values{readings_.load(std::memory_order_relaxed), used_.load(std::memory_order_relaxed),
                             budget_.load(std::memory_order_relaxed), peak_.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) return values;
    }
  }

 private:
  void Run() {
    for (;;) {
      if (const std::optional<MemoryBudgetSample> sample = query_()) {
        const GpuMemoryBudget previous = Latest();
        sequence_.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        readings_.store(previous.readings + 1, std::memory_order_relaxed);
        used_.store(sample->used_bytes, std::memory_order_relaxed);
        budget_.store(sample->budget_bytes, std::memory_order_relaxed);
        peak_.store(std::max(sample->used_bytes, previous.peak_bytes), std::memory_order_relaxed);
        sequence_.fetch_add(1, std::memory_order_release);
        if (log_) Log(sample->used_bytes, sample->budget_bytes, previous.readings == 0);
      } else if (Latest().readings == 0) {
        // The device does not report a budget: nothing more to ask, nothing to sum up.
        if (log_) KEMLIN_LOG_INFO("gpu memory budget: not reported by this device");
        return;
      }
      if (!WaitPeriod()) break;
    }
    const GpuMemoryBudget last = Latest();
    if (log_) {
      KEMLIN_LOG_INFO("gpu memory budget: peak {} MiB used, budget now {} MiB ({} readings)", last.peak_bytes >> 20,
                      last.budget_bytes >> 20, last.readings);
    }
  }

  // False when stopped.
  bool WaitPeriod() {
    std::unique_lock lock(lock_);
    if (stop_) return false;
    const std::int64_t deadline = platform::MonotonicNs() + static_cast<std::int64_t>(period_ms_) * 1'000'000;
    for (std::int64_t now = platform::MonotonicNs(); now < deadline; now = platform::MonotonicNs()) {
      const std::int64_t remaining_ms = std::min((deadline - now + 999'999) / 1'000'000, kLongestWaitMs);
      wake_.wait_for(lock, std::chrono::milliseconds(remaining_ms));
      if (stop_) return false;
    }
    return true;
  }

  void Log(std::uint64_t used, std::uint64_t budget, bool first) {
    const double fraction = budget == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(budget);
    const auto percent = budget == 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(fraction * 100.0 + 0.5);
    const std::uint64_t used_mib = used >> 20;
    const std::uint64_t budget_mib = budget >> 20;
    if (first) KEMLIN_LOG_INFO("gpu memory budget: {} MiB used of {} MiB ({}%)", used_mib, budget_mib, percent);
    // One warning per excursion: between the two shares nothing is written either way.
    if (fraction >= kNearShare && !near_) {
      near_ = true;
      KEMLIN_LOG_WARNING(
          "gpu memory budget: {} MiB used of {} MiB ({}%): near the budget, the OS may page GPU memory mid-frame",
          used_mib, budget_mib, percent);
    } else if (near_ && fraction < kBackShare) {
      near_ = false;
      KEMLIN_LOG_INFO("gpu memory budget: back to {} MiB used of {} MiB ({}%)", used_mib, budget_mib, percent);
    }
  }

  MemoryBudgetQuery query_;
  const std::uint64_t period_ms_;
  const bool log_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool near_ = false;  // touched by Run alone
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> readings_{0};
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> budget_{0};
  std::atomic<std::uint64_t> peak_{0};
  jobs::WorkerThread::Ptr thread_;
};

}  // namespace

std::shared_ptr<MemoryBudgetMonitor> StartMemoryBudgetMonitor(MemoryBudgetQuery query, std::uint64_t period_ms,
                                                              bool log) {
  return std::make_shared<Monitor>(std::move(query), period_ms, log);
}

}  // namespace kemlin::render
