#include "engine/jobs/api/task.h"

#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

using namespace std::chrono_literals;

Task<int> Add(int a, int b) { co_return a + b; }

Task<int> Throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(TickQueueTest, SpawnRunsUntilFirstSuspension) {
  TickQueue queue;
  queue.Spawn(Task<void>());
  EXPECT_EQ(queue.Alive(), 0);
  EXPECT_EQ(queue.InFlight(), 0);

  int result = 0;
  bool caught = false;
  auto immediate = [&]() -> Task<void> {
    result = co_await Add(2, 3);
    try {
      co_await Throws();
    } catch (const std::runtime_error&) {
      caught = true;
    }
  };
  queue.Spawn(immediate());
  // Finished and freed before Spawn returned.
  EXPECT_EQ(result, 5);
  EXPECT_TRUE(caught);
  EXPECT_EQ(queue.Alive(), 0);
  EXPECT_EQ(queue.InFlight(), 0);

  int steps = 0;
  auto two_ticks = [&]() -> Task<void> {
    ++steps;
    co_await NextTick{};
    ++steps;
  };
  queue.Spawn(two_ticks());
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(queue.Alive(), 1);
  EXPECT_EQ(queue.InFlight(), 0);
  EXPECT_EQ(queue.Drain(true), 1u);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(queue.Alive(), 0);
}

// B files itself first, A only after a job: the drain still resumes them in spawn order.
TEST(TickQueueTest, DrainResumesInSpawnOrderWhateverThePostingOrder) {
  auto pool = MakePool(2);
  for (int round = 0; round < 20; ++round) {
    TickQueue queue;
    std::vector<char> order;
    auto a = [&]() -> Task<void> {
      co_await ContinueOn{pool.get()};
      std::this_thread::sleep_for(1ms);
      co_await NextTick{};
      order.push_back('A');
    };
    auto b = [&]() -> Task<void> {
      co_await NextTick{};
      order.push_back('B');
    };
    queue.Spawn(a());
    queue.Spawn(b());
    EXPECT_EQ(queue.Drain(true), 2u);
    EXPECT_EQ(order, (std::vector<char>{'A', 'B'}));
  }
}

TEST(TickQueueTest, DrainWithoutWaitTakesOnlyWhatIsFiled) {
  auto pool = MakePool(1);
  TickQueue queue;
  std::atomic<bool> release{false};
  bool applied = false;
  auto busy = [&]() -> Task<void> {
    co_await ContinueOn{pool.get()};
    while (!release) std::this_thread::sleep_for(100us);
    co_await NextTick{};
    applied = true;
  };
  queue.Spawn(busy());
  EXPECT_EQ(queue.Drain(false), 0u);
  EXPECT_EQ(queue.InFlight(), 1);
  release = true;
  EXPECT_EQ(queue.Drain(true), 1u);
  EXPECT_TRUE(applied);
}

TEST(TickQueueTest, DestroyingTheQueueDestroysFiledCoroutinesUnresumed) {
  struct Witness {
    bool* destroyed;
    ~Witness() { *destroyed = true; }
  };
  bool destroyed = false;
  bool resumed = false;
  {
    TickQueue queue;
    auto filed = [&]() -> Task<void> {
      Witness witness{&destroyed};
      co_await NextTick{};
      resumed = true;
    };
    queue.Spawn(filed());
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(resumed);
}

TEST(TaskDeathTest, MisuseEndsTheProcess) {
  EXPECT_DEATH(
      {
        TickQueue queue;
        auto awaits_empty = []() -> Task<void> { co_await Task<int>(); };
        queue.Spawn(awaits_empty());
      },
      "jobs::Task: awaited an empty task");
  EXPECT_DEATH(
      {
        auto outside = []() -> Task<void> { co_await NextTick{}; };
        Task<void> task = outside();
        task.Release().resume();
      },
      "jobs::NextTick: not inside a TickQueue::Spawn coroutine \\(or inside WhenAll\\)");
}

}  // namespace
}  // namespace kemlin::jobs
