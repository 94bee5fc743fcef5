#include "engine/jobs/plugin/current_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kemlin::jobs {
namespace {

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Scheduler* Current(CurrentPool& current) {
  Scheduler* seen = nullptr;
  current.WithPool([&](Scheduler& pool) { seen = &pool; });
  return seen;
}

TEST(CurrentPool, ClearingAWorldThatWasReplacedKeepsTheNewPool) {
  Scheduler first(DescFor({1, false}));
  Scheduler second(DescFor({1, false}));
  CurrentPool current;
  EXPECT_FALSE(current.WithPool([](Scheduler&) { ADD_FAILURE() << "no pool is current"; }));
  current.Set(&first);
  current.Set(&second);
  current.Clear(&first);
  EXPECT_EQ(Current(current), &second);
  current.Clear(&second);
  EXPECT_EQ(Current(current), nullptr);
}

// The world's teardown clears the pool and then destroys it: clearing must not return
// while a task is still being handed to that pool.
TEST(CurrentPool, ClearWaitsForTheHandOverInProgress) {
  Scheduler pool(DescFor({1, false}));
  CurrentPool current;
  current.Set(&pool);
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> handed_over{false};
  std::atomic<bool> cleared{false};
  bool handed_over_when_cleared = false;
  std::thread submitter([&] {
    current.WithPool([&](Scheduler&) {
      inside = true;
      WaitFor(release);
      handed_over = true;
    });
  });
  WaitFor(inside);
  std::thread teardown([&] {
    current.Clear(&pool);
    handed_over_when_cleared = handed_over.load();
    cleared = true;
  });
  // Room for a clear that does not wait to return early; one that waits is released below
  // however late this runs.
  for (int i = 0; i < 200 && !cleared.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release = true;
  submitter.join();
  teardown.join();
  EXPECT_TRUE(handed_over_when_cleared);
  EXPECT_EQ(Current(current), nullptr);
}

}  // namespace
}  // namespace kemlin::jobs
