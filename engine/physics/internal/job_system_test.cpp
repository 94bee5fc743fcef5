#include "engine/physics/api/job_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/tests/test_pool.h"

namespace kemlin::physics {

using jobs::test::TestPool;
namespace {

using namespace std::chrono_literals;

TEST(JoltJobSystem, ConcurrencyIsTheWorkerCountAndAtLeastOne) {
  TestPool one(1);
  TestPool four(4);
  EXPECT_EQ(jobs::JoltJobSystem(one.scheduler(), 16, 2).GetMaxConcurrency(), 1);
  EXPECT_EQ(jobs::JoltJobSystem(four.scheduler(), 16, 2).GetMaxConcurrency(), 4);
  EXPECT_EQ(jobs::JoltJobSystem(nullptr, 16, 2).GetMaxConcurrency(), 1);
}

// Both job systems: a job waits for its two dependencies, then runs once.
TEST(JobSystems, JobRunsOnlyAfterBothDependencies) {
  TestPool pool(2);
  std::vector<std::unique_ptr<JobSystem>> systems;
  systems.push_back(std::make_unique<jobs::JoltJobSystem>(pool.scheduler(), 64, 4));
  systems.push_back(std::make_unique<JobSystemSingleThreaded>(64));
  for (const auto& system : systems) {
    std::atomic<int> runs{0};
    JobSystem::Barrier* barrier = system->CreateBarrier();
    ASSERT_NE(barrier, nullptr);
    JobSystem::JobHandle job = system->CreateJob("dependent", 0, [&] { runs.fetch_add(1); }, 2);
    barrier->AddJob(job);
    job.RemoveDependency();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(job.IsDone());
    job.RemoveDependency();
    system->WaitForJobs(barrier);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(job.IsDone());
    system->DestroyBarrier(barrier);
  }
}

TEST(JoltJobSystem, BatchCreatesEveryJobAndTheBarrierWaitsForAll) {
  TestPool pool(4);
  jobs::JoltJobSystem system(pool.scheduler(), 64, 2);
  std::atomic<int> runs{0};
  std::vector<JobSystem::JobHandle> handles(40);
  JobSystem::Barrier* barrier = system.CreateBarrier();
  system.CreateJobs("batch", 0, [&] { runs.fetch_add(1); }, handles.data(), 40);
  barrier->AddJobs(handles.data(), 40);
  system.WaitForJobs(barrier);
  EXPECT_EQ(runs.load(), 40);
  system.DestroyBarrier(barrier);
}

TEST(JoltJobSystem, CreatingPastTheRecordsWaitsForRecordsAndRunsAll) {
  TestPool pool(2);
  constexpr int kJobs = 3000;
  std::atomic<bool> open{false};
  std::atomic<int> runs{0};
  std::atomic<bool> created{false};
  {
    jobs::JoltJobSystem system(pool.scheduler(), 2048, 2);
    std::thread creator([&] {
      for (int i = 0; i < kJobs; ++i) {
        system.CreateJob("held", 0, [&] {
          while (!open.load()) std::this_thread::yield();
          runs.fetch_add(1);
        });
      }
      created.store(true);
    });
    std::this_thread::sleep_for(100ms);
    // Every record is held by a job that waits for the gate.
    EXPECT_FALSE(created.load());
    EXPECT_EQ(runs.load(), 0);
    open.store(true);
    creator.join();
  }
  EXPECT_TRUE(created.load());
  EXPECT_EQ(runs.load(), kJobs);
}

TEST(JoltJobSystem, DestructionWaitsForRunningJobs) {
  TestPool pool(2);
  std::atomic<int> finished{0};
  {
    jobs::JoltJobSystem system(pool.scheduler(), 16, 2);
    for (int i = 0; i < 4; ++i) {
      system.CreateJob("slow", 0, [&] {
        std::this_thread::sleep_for(30ms);
        finished.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(JoltJobSystem, WaitOnThePoolsOnlyWorkerEnds) {
  TestPool pool(1);
  ASSERT_EQ(jobs::WorkerCount(pool.scheduler()), 1);
  jobs::JoltJobSystem system(pool.scheduler(), 64, 2);
  std::atomic<int> runs{0};
  std::promise<void> done;
  jobs::Submit(*pool.scheduler(), [&] {
    JobSystem::Barrier* barrier = system.CreateBarrier();
    for (int i = 0; i < 5; ++i) barrier->AddJob(system.CreateJob("inner", 0, [&] { runs.fetch_add(1); }));
    system.WaitForJobs(barrier);
    system.DestroyBarrier(barrier);
    done.set_value();
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(runs.load(), 5);
}

TEST(JobSystemWithBarrier, BarriersComeFromTheFixedSet) {
  JobSystemSingleThreaded system(8);
  std::vector<JobSystem::Barrier*> taken;
  for (int i = 0; i < 8; ++i) taken.push_back(system.CreateBarrier());
  for (JobSystem::Barrier* barrier : taken) EXPECT_NE(barrier, nullptr);
  EXPECT_EQ(system.CreateBarrier(), nullptr);
  system.DestroyBarrier(taken[3]);
  EXPECT_EQ(system.CreateBarrier(), taken[3]);
}

}  // namespace
}  // namespace kemlin::physics
