#include "engine/jobs/api/wait.h"

#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

TEST(LandingSignalTest, SetTwiceAndWaitWhenDoneReturnAtOnce) {
  detail::LandingSignal* signal = detail::LandingSignal::Create();
  EXPECT_FALSE(signal->Done());
  signal->Set();
  signal->Set();
  EXPECT_TRUE(signal->Done());
  signal->Wait();  // already done: must not block
  EXPECT_EQ(signal->list.waiters.load(), 0);
  signal->Release();
}

// The only worker waits for a job queued behind itself: it must park its fiber and run that
// job, never block its thread.
TEST(LandingSignalTest, OnlyWorkerParksForJobQueuedBehindIt) {
  auto pool = MakePool(1);
  detail::LandingSignal* inner = detail::LandingSignal::Create();
  detail::LandingSignal* outer = detail::LandingSignal::Create();
  std::atomic<int> order{0};
  int inner_step = -1;
  int outer_step = -1;
  pool->Submit([&] {
    pool->Submit([&] {
      inner_step = order++;
      inner->Set();
    });
    inner->Wait();
    outer_step = order++;
    outer->Set();
  });
  outer->Wait();
  EXPECT_EQ(inner_step, 0);
  EXPECT_EQ(outer_step, 1);
  inner->Release();
  outer->Release();
}

TEST(LandingSignalTest, OneSetReleasesThreadAndFiberWaiters) {
  auto pool = MakePool(3);
  detail::LandingSignal* signal = detail::LandingSignal::Create();
  constexpr int kFibers = 24;
  std::atomic<int> released{0};
  Latch* finished = Latch::Create(kFibers + 2);
  for (int i = 0; i < kFibers; ++i) {
    pool->Submit([&] {
      signal->Wait();
      ++released;
      finished->CountDown();
    });
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      signal->Wait();
      ++released;
      finished->CountDown();
    });
  }
  // More fibers than workers: the pool must park them, not block its threads.
  while (signal->list.waiters.load() < kFibers + 2) std::this_thread::yield();
  EXPECT_EQ(released.load(), 0);
  signal->Set();
  finished->Wait();
  EXPECT_EQ(released.load(), kFibers + 2);
  for (auto& thread : threads) thread.join();
  finished->Release();
  signal->Release();
}

TEST(LatchTest, CountDownReportsZeroOncePerRound) {
  Latch* latch = Latch::Create(3);
  std::vector<bool> results;
  for (int i = 0; i < 3; ++i) results.push_back(latch->CountDown());
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  latch->Wait();  // zero before anyone waits
  latch->Add(2);
  EXPECT_FALSE(latch->CountDown());
  EXPECT_TRUE(latch->CountDown());
  latch->Release();
}

// Jobs wait on each other's latches in rings on a small pool under contention; every job
// must finish, which needs each wait to park its fiber.
TEST(LatchTest, ChainsOfParkedFibersUnderContention) {
  for (std::int32_t workers : {1, 2, 4}) {
    auto pool = MakePool(workers);
    constexpr int kChains = 16;
    constexpr int kLength = 32;
    std::vector<Latch*> latches;
    for (int i = 0; i < kChains * kLength; ++i) latches.push_back(Latch::Create(1));
    Latch* all = Latch::Create(kChains * kLength);
    std::atomic<int> out_of_order{0};
    std::vector<std::atomic<int>> progress(kChains);
    // Submit in reverse so most jobs park waiting for their predecessor.
    for (int step = kLength - 1; step >= 0; --step) {
      for (int chain = 0; chain < kChains; ++chain) {
        pool->Submit([&, chain, step] {
          if (step > 0) latches[chain * kLength + step - 1]->Wait();
          if (progress[chain].fetch_add(1) != step) ++out_of_order;
          latches[chain * kLength + step]->CountDown();
          all->CountDown();
        });
      }
    }
    all->Wait();
    EXPECT_EQ(out_of_order.load(), 0) << workers << " workers";
    for (int chain = 0; chain < kChains; ++chain) EXPECT_EQ(progress[chain].load(), kLength);
    pool.reset();
    for (Latch* latch : latches) latch->Release();
    all->Release();
  }
}

// Jobs take turns under one mutex and wake every waiter each time, so most wake-ups are
// for the wrong fiber, which parks again. However often a fiber parked, its node must be
// out of the list when its wait returns (the node lives on its stack), and the waiter
// count must come back to zero.
TEST(FiberWaitListTest, FibersWokenOutOfTurnLeaveTheListEmpty) {
  for (std::int32_t workers : {1, 3}) {
    auto pool = MakePool(workers);
    constexpr int kJobs = 5;
    constexpr int kRounds = 200;
    std::mutex mutex;
    FiberWaitList list;
    int turn = 0;
    std::vector<int> order;
    Latch* done = Latch::Create(kJobs);
    for (int job = 0; job < kJobs; ++job) {
      pool->Submit([&, job] {
        for (int round = 0; round < kRounds; ++round) {
          std::unique_lock lock(mutex);
          FiberAwareWait(list, lock, [&] { return turn % kJobs == job; });
          order.push_back(job);
          ++turn;
          list.NotifyAll();
        }
        done->CountDown();
      });
    }
    done->Wait();
    done->Release();
    pool.reset();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs * kRounds)) << workers << " workers";
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i % kJobs));
    EXPECT_EQ(list.first, nullptr) << workers << " workers";
    EXPECT_EQ(list.last, nullptr) << workers << " workers";
    EXPECT_EQ(list.waiters.load(), 0) << workers << " workers";
  }
}

TEST(FrameWaitTest, CountsOnlyMarkedUnsuppressedThreadsWhileEnabled) {
  static const char kLabel[] = "test::Wait";
  auto count_of = [](const std::vector<FrameWaitCount>& snapshot) {
    for (const auto& entry : snapshot)
      if (entry.label == kLabel) return entry.count;
    return std::uint64_t{0};
  };
  const std::uint64_t game_before = count_of(GameFrameWaitSnapshot());
  const std::uint64_t worker_before = count_of(FrameWaitSnapshot());
  std::thread([&] {
    // A thread that is neither the game thread nor a frame worker counts nothing.
    EnableFrameWaitStats(true);
    NoteFrameWait(kLabel);
    EnableFrameWaitStats(false);
  }).join();
  EXPECT_EQ(count_of(GameFrameWaitSnapshot()), game_before);
  EXPECT_EQ(count_of(FrameWaitSnapshot()), worker_before);

  std::thread([&] {
    MarkGameThread();
    NoteFrameWait(kLabel);  // statistics off
    EnableFrameWaitStats(true);
    const std::uint64_t before = GameThreadWaits();
    NoteFrameWait(kLabel);
    NoteFrameWait(kLabel);
    {
      SuppressFrameWaits suppress;
      NoteFrameWait(kLabel);
    }
    EnableFrameWaitStats(false);
    EXPECT_EQ(GameThreadWaits() - before, 2u);
  }).join();
  EXPECT_EQ(count_of(GameFrameWaitSnapshot()) - game_before, 2u);

  std::thread([&] {
    MarkFrameWorkerThread();
    EnableFrameWaitStats(true);
    NoteFrameWait(kLabel);
    EnableFrameWaitStats(false);
  }).join();
  EXPECT_EQ(count_of(FrameWaitSnapshot()) - worker_before, 1u);
}

TEST(LockCountingTest, CountsIntoThreadCounterUnlessSuspended) {
  std::atomic<std::uint64_t> counter{0};
  std::thread([&] {
    CountLockAcquisition();  // no counter yet
    SetThreadLockCounter(&counter);
    CountLockAcquisition();
    {
      SuspendLockCounting suspend;
      CountLockAcquisition();
    }
    CountLockAcquisition();
  }).join();
  EXPECT_EQ(counter.load(), 2u);
}

}  // namespace
}  // namespace kemlin::jobs
