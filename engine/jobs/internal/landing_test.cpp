#include "engine/jobs/api/landing.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

TEST(LaneTest, ModulesPreferTheBackgroundPool) {
  auto frame = MakePool(1);
  auto background = MakePool(1);
  std::atomic<bool> cancel{false};
  const Jobs jobs{frame.get()};
  const Background with_pool{background.get(), &cancel};
  const Background without_pool{nullptr, &cancel};
  struct Case {
    const Jobs* jobs;
    const Background* background;
    Scheduler* scheduler;
    const std::atomic<bool>* cancel;
  };
  const Case cases[] = {{&jobs, &with_pool, background.get(), &cancel},
                        {&jobs, &without_pool, frame.get(), &cancel},
                        {&jobs, nullptr, frame.get(), nullptr},
                        {nullptr, nullptr, nullptr, nullptr}};
  for (const Case& c : cases) {
    const Lane lane = ModuleLane(c.jobs, c.background);
    EXPECT_EQ(lane.scheduler, c.scheduler);
    EXPECT_EQ(lane.cancel, c.cancel);
  }
}

TEST(CountedJobTest, CountZeroLandsAtOnceAndInlineLaneRunsEverything) {
  std::vector<std::uint32_t> seen;
  auto none = detail::Start(Lane{}, "test", 0, [&](std::uint32_t i) { seen.push_back(i); });
  EXPECT_TRUE(detail::Landed(*none));
  auto inline_flight = detail::Start(Lane{}, "test", 4, [&](std::uint32_t i) { seen.push_back(i); });
  EXPECT_TRUE(detail::Landed(*inline_flight));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(CountedJobTest, EveryIndexRunsOnceOnThePool) {
  auto pool = MakePool(4);
  constexpr std::uint32_t kCount = 5000;
  std::vector<std::atomic<int>> runs(kCount);
  Landing<void> landing;
  landing.Submit(Lane{pool.get(), nullptr}, "test", kCount, [&](std::uint32_t i) { ++runs[i]; });
  landing.Wait();
  EXPECT_TRUE(landing.Ready());
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

TEST(LandingTest, ValueLandsAndCancelLeavesItEmpty) {
  auto pool = MakePool(2);
  Landing<std::string> landing;
  EXPECT_FALSE(landing.Ready());
  EXPECT_EQ(landing.Result(), nullptr);
  landing.Submit(Lane{pool.get(), nullptr}, "test", [] { return std::string("cooked"); });
  landing.Wait();
  ASSERT_NE(landing.Result(), nullptr);
  EXPECT_EQ(*landing.Result(), "cooked");

  std::atomic<bool> cancel{true};
  bool ran = false;
  landing.Submit(Lane{pool.get(), &cancel}, "test", [&] {
    ran = true;
    return std::string("never");
  });
  landing.Wait();
  EXPECT_TRUE(landing.Ready());
  EXPECT_EQ(landing.Result(), nullptr);
  EXPECT_FALSE(ran);
}

// A job that takes a while still writes into its own slot: destroying the landing or
// submitting again waits for it instead of freeing the slot under it.
TEST(LandingTest, DestroyAndResubmitWaitForTheRunningJob) {
  auto pool = MakePool(2);
  struct Case {
    const char* name;
    bool resubmit;
  };
  for (const Case& c : {Case{"destroy", false}, Case{"resubmit", true}}) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto slow = [&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
      finished = true;
      return std::vector<int>(1000, 7);
    };
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release = true;
    });
    {
      Landing<std::vector<int>> landing;
      landing.Submit(Lane{pool.get(), nullptr}, "test", slow);
      if (c.resubmit) {
        landing.Submit(Lane{pool.get(), nullptr}, "test", [] { return std::vector<int>(3, 1); });
        EXPECT_TRUE(finished.load()) << c.name;
        landing.Wait();
        ASSERT_NE(landing.Result(), nullptr);
        EXPECT_EQ(landing.Result()->size(), 3u);
      }
    }
    EXPECT_TRUE(finished.load()) << c.name;
    releaser.join();
  }
}

TEST(LandingTest, JobOnTheOnlyWorkerWaitsForAnotherLanding) {
  auto pool = MakePool(1);
  Landing<int> outer;
  outer.Submit(Lane{pool.get(), nullptr}, "test", [&] {
    Landing<int> inner;
    inner.Submit(Lane{pool.get(), nullptr}, "test", [] { return 41; });
    inner.Wait();
    return *inner.Result() + 1;
  });
  outer.Wait();
  ASSERT_NE(outer.Result(), nullptr);
  EXPECT_EQ(*outer.Result(), 42);
}

}  // namespace
}  // namespace kemlin::jobs
