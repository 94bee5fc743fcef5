#include "engine/jobs/api/parallel_for.h"

#include "engine/jobs/api/landing.h"
#include "engine/jobs/internal/parallel_for_costs.h"
#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

// Per-index work whose result depends only on the index.
double Work(std::uint64_t i) {
  double x = static_cast<double>(i) + 1.0;
  for (int k = 0; k < 200; ++k) x = std::sqrt(x * x + 1.0);
  return x;
}

TEST(ParallelForTest, ResultsDoNotDependOnWorkerCount) {
  constexpr std::uint64_t kCount = 20'000;
  std::vector<double> expected(kCount);
  for (std::uint64_t i = 0; i < kCount; ++i) expected[i] = Work(i);
  for (std::int32_t workers : {0, 1, 3, 8}) {
    auto pool = workers > 0 ? MakePool(workers) : nullptr;
    for (int round = 0; round < 3; ++round) {
      std::vector<double> out(kCount, 0.0);
      std::vector<std::atomic<int>> runs(kCount);
      ParallelFor(pool.get(), kCount, [&](std::uint64_t i) {
        out[i] = Work(i);
        ++runs[i];
      });
      for (std::uint64_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << workers << " workers, index " << i;
        ASSERT_EQ(out[i], expected[i]) << workers << " workers, index " << i;
      }
      EXPECT_LE(LastParallelForStats().last_recruits, static_cast<std::uint32_t>(workers));
    }
  }
}

TEST(ParallelForTest, ShortOrPoolessLoopsStayOnTheCaller) {
  auto pool = MakePool(4);
  const auto caller = std::this_thread::get_id();
  struct Case {
    std::uint64_t count;
    Scheduler* scheduler;
  };
  for (const Case& c : {Case{0, pool.get()}, Case{1, pool.get()}, Case{1000, nullptr}}) {
    std::vector<std::uint64_t> order;
    ParallelFor(c.scheduler, c.count, [&](std::uint64_t i) {
      // Sleeping items would recruit on a pool: only the case itself keeps them here.
      std::this_thread::sleep_for(std::chrono::microseconds(c.count > 1 ? 1 : 100));
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(i);
    });
    ASSERT_EQ(order.size(), c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(LastParallelForStats().last_recruits, 0u);
  }
}

TEST(ParallelForTest, FirstLoopOverABodyMeasuresBeforeRecruiting) {
  ForgetParallelForCosts();
  auto pool = MakePool(4);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> first_done{false};
  std::atomic<int> started_early{0};
  std::atomic<int> first_on_caller{0};
  auto body = [&](std::uint64_t i) {
    if (i == 0 && std::this_thread::get_id() == caller) ++first_on_caller;
    if (i != 0 && !first_done.load()) ++started_early;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (i == 0) first_done = true;
  };
  ParallelFor(pool.get(), 16, body);
  EXPECT_EQ(first_on_caller.load(), 1);
  EXPECT_EQ(started_early.load(), 0);
  EXPECT_FALSE(LastParallelForStats().recruited_before_first_item);
  EXPECT_GE(LastParallelForStats().last_recruits, 1u);

  // The same body again: its stored cost lets the loop recruit before its first item.
  first_done = false;
  ParallelFor(pool.get(), 16, body);
  EXPECT_TRUE(LastParallelForStats().recruited_before_first_item);
}

TEST(ParallelForTest, SlowItemsRecruitAtMostCountMinusOne) {
  auto pool = MakePool(8);
  std::atomic<int> ran{0};
  auto slow = [&](std::uint64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++ran;
  };
  ParallelFor(pool.get(), 3, slow);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_GE(LastParallelForStats().last_recruits, 1u);
  EXPECT_LE(LastParallelForStats().last_recruits, 2u);
}

thread_local bool t_loop_caller = false;

TEST(ParallelForTest, SixtyFiveLoopsAtOnceUseAHeapRecord) {
  auto pool = MakePool(2);
  constexpr int kLoops = 65;
  std::atomic<int> callers_inside{0};
  std::atomic<int> heap_used{0};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoops; ++t) {
    threads.emplace_back([&] {
      t_loop_caller = true;
      bool counted = false;
      ParallelFor(pool.get(), 2, [&](std::uint64_t) {
        // Each loop's caller holds its record open until all 65 callers are inside.
        if (t_loop_caller && !counted) {
          counted = true;
          ++callers_inside;
          while (callers_inside.load() < kLoops)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ++total;
      });
      if (LastParallelForStats().last_used_heap_join) ++heap_used;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total.load(), 2u * kLoops);
  EXPECT_EQ(heap_used.load(), 1);
}

TEST(ParallelForTest, LoopInsideAJobOfTheOnlyWorker) {
  auto pool = MakePool(1);
  Landing<std::uint64_t> landing;
  landing.Submit(Lane{pool.get(), nullptr}, "test", [&] {
    std::atomic<std::uint64_t> sum{0};
    ParallelFor(pool.get(), 1000, [&](std::uint64_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      sum += i;
    });
    return sum.load();
  });
  landing.Wait();
  ASSERT_NE(landing.Result(), nullptr);
  EXPECT_EQ(*landing.Result(), 999u * 1000u / 2u);
}

}  // namespace
}  // namespace kemlin::jobs
