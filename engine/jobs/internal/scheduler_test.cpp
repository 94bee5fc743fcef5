#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

TEST(WorkerCountsTest, FollowThreadCount) {
  struct Case {
    std::int32_t threads, frame, background;
  };
  const Case cases[] = {{1, 1, 1}, {2, 1, 1}, {3, 1, 2}, {4, 2, 3}, {8, 6, 7}, {16, 14, 15}};
  for (const Case& c : cases) {
    const WorkerCounts counts = CountWorkers(c.threads);
    EXPECT_EQ(counts.frame, c.frame) << c.threads << " threads";
    EXPECT_EQ(counts.background, c.background) << c.threads << " threads";
  }
  EXPECT_EQ(ResolveThreads(5), 5);
  EXPECT_EQ(ResolveThreads(0), ActiveProcessorCount());
  EXPECT_EQ(ResolveThreads(-1), ActiveProcessorCount());
  EXPECT_GE(ActiveProcessorCount(), 1);
}

TEST(SchedulerTest, ZeroWorkersGetOne) {
  auto pool = MakePool(0);
  EXPECT_EQ(pool->workers_count, 1);
  EXPECT_EQ(WorkerCount(pool.get()), 1);
  EXPECT_EQ(pool->max_spinners, 1);
  EXPECT_EQ(MakePool(4)->max_spinners, 2);
}

TEST(SchedulerTest, EveryTaskRunsOnceOnAWorkerFiber) {
  for (std::int32_t workers : {1, 3, 8}) {
    constexpr int kTasks = 20'000;
    std::vector<std::atomic<int>> runs(kTasks);
    std::atomic<int> off_fiber{0};
    {
      auto pool = MakePool(workers);
      // Several submitters at once exercise the try-lock and hint paths.
      std::vector<std::thread> submitters;
      for (int s = 0; s < 4; ++s) {
        submitters.emplace_back([&, s] {
          for (int i = s; i < kTasks; i += 4) {
            pool->Submit([&runs, &off_fiber, i] {
              if (CurrentWorker() == nullptr || CurrentJobFiber() == nullptr) ++off_fiber;
              runs[i].fetch_add(1);
            });
          }
        });
      }
      for (auto& thread : submitters) thread.join();
    }  // shutdown runs everything still queued
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    EXPECT_EQ(off_fiber.load(), 0);
  }
}

TEST(SchedulerTest, SubmitRunsWhileEveryWorkerMutexIsHeld) {
  auto pool = MakePool(2);
  std::atomic<bool> ran{false};
  std::thread submitter;
  {
    std::scoped_lock hold(pool->workers[0]->mutex, pool->workers[1]->mutex);
    submitter = std::thread([&] { pool->Submit([&] { ran = true; }); });
    // The submitter falls back to blocking on the workers in order once its try-locks fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  submitter.join();
  for (int i = 0; i < 10'000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
}

TEST(SchedulerTest, SubmitAfterEveryWorkerExitedRunsOnCaller) {
  auto pool = MakePool(2);
  for (auto& worker : pool->workers) {
    {
      std::lock_guard lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_one();
  }
  for (auto& worker : pool->workers) {
    for (int i = 0; i < 10'000; ++i) {
      {
        std::lock_guard lock(worker->mutex);
        if (worker->exited) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  pool->Submit([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller);
}

TEST(SchedulerTest, ParkedFiberResumesOnItsOwnThread) {
  auto pool = MakePool(3);
  detail::LandingSignal* signal = detail::LandingSignal::Create();
  std::atomic<bool> parked_started{false};
  std::thread::id before, after;
  Fiber* fiber_before = nullptr;
  Fiber* fiber_after = nullptr;
  auto* finished = detail::LandingSignal::Create();
  pool->Submit([&] {
    before = std::this_thread::get_id();
    fiber_before = CurrentJobFiber();
    parked_started = true;
    signal->Wait();
    after = std::this_thread::get_id();
    fiber_after = CurrentJobFiber();
    finished->Set();
  });
  while (!parked_started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  signal->Set();
  finished->Wait();
  EXPECT_EQ(before, after);
  EXPECT_EQ(fiber_before, fiber_after);
  signal->Release();
  finished->Release();
}

TEST(SchedulerTest, ShutdownWaitsForParkedFibers) {
  std::atomic<int> finished{0};
  detail::LandingSignal* signal = detail::LandingSignal::Create();
  std::thread setter;
  {
    auto pool = MakePool(2);
    for (int i = 0; i < 8; ++i) {
      pool->Submit([&] {
        signal->Wait();
        ++finished;
      });
    }
    setter = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      signal->Set();
    });
  }  // the destructor returns only after every parked fiber was resumed and finished
  EXPECT_EQ(finished.load(), 8);
  setter.join();
  signal->Release();
}

TEST(SchedulerTest, PoolsSpawnThreadsWithRoles) {
  Pools pools(4);
  EXPECT_EQ(pools.frame_workers, 2);
  EXPECT_EQ(pools.background_workers, 3);
  EXPECT_EQ(pools.frame->workers_count, 2);
  EXPECT_EQ(pools.background->workers_count, 3);
  EXPECT_EQ(pools.frame->fiber_stack_bytes, 0x100000u);
  EXPECT_FALSE(pools.stopping.load());
}

}  // namespace
}  // namespace kemlin::jobs
