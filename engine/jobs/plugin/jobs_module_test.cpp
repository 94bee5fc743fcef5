#include "engine/jobs/plugin/jobs_module.h"

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/landing.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

TEST(JobsModuleTest, PoolsFollowTheThreadSetting) {
  struct Case {
    std::int32_t threads;
    std::int32_t frame, background;
  };
  const WorkerCounts automatic = CountWorkers(ActiveProcessorCount());
  const Case cases[] = {{1, 1, 1},
                        {3, 1, 2},
                        {4, 2, 3},
                        {16, 14, 15},
                        {0, automatic.frame, automatic.background},
                        {-1, automatic.frame, automatic.background}};
  for (const Case& c : cases) {
    kecs::world world;
    world.component<PoolSettings>().add_trait(kecs::Singleton);
    world.set(PoolSettings{c.threads, nullptr, false});
    world.import<JobsModule>();
    const Jobs* jobs = world.get<Jobs>();
    const Background* background = world.get<Background>();
    ASSERT_NE(jobs, nullptr);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(WorkerCount(jobs->scheduler), c.frame) << c.threads;
    EXPECT_EQ(WorkerCount(background->scheduler), c.background) << c.threads;
    ASSERT_NE(background->cancel, nullptr);
    EXPECT_FALSE(background->cancel->load());
    ASSERT_NE(world.get<FlecsTaskThreads>(), nullptr);
    EXPECT_EQ(world.get<FlecsTaskThreads>()->count, 1);
    EXPECT_EQ(world.get_task_threads(), 1);
    EXPECT_FALSE(world.has<Lockstep>());
  }
}

TEST(JobsModuleTest, HostCancelFlagAndLockstepAreKept) {
  std::atomic<bool> host_cancel{false};
  kecs::world world;
  world.component<PoolSettings>().add_trait(kecs::Singleton);
  world.set(PoolSettings{2, &host_cancel, true});
  world.import<JobsModule>();
  EXPECT_EQ(world.get<Background>()->cancel, &host_cancel);
  EXPECT_TRUE(world.has<Lockstep>());

  // The background lane runs jobs; with the host's flag set they skip their work.
  const Background* background = world.get<Background>();
  Lane lane{background->scheduler, background->cancel};
  Landing<int> landing;
  landing.Submit(lane, "test", [] { return 7; });
  landing.Wait();
  ASSERT_NE(landing.Result(), nullptr);
  host_cancel = true;
  landing.Submit(lane, "test", [] { return 8; });
  landing.Wait();
  EXPECT_EQ(landing.Result(), nullptr);
}

TEST(JobsModuleTest, WithoutJobsFlecsTasksTouchesNothing) {
  kecs::world world;
  const std::int32_t before = world.get_task_threads();
  world.import<FlecsTasks>();
  EXPECT_EQ(world.get_task_threads(), before);
  EXPECT_EQ(world.get<Jobs>(), nullptr);
}

TEST(JobsModuleTest, TaskThreadsFollowTheSetting) {
  kecs::world world;
  world.component<PoolSettings>().add_trait(kecs::Singleton);
  world.set(PoolSettings{6, nullptr, false});
  world.import<JobsModule>();
  EXPECT_EQ(world.get_task_threads(), 1);
  // A second world that asks for more task threads than the module's default.
  kecs::world other;
  other.component<Jobs>().add_trait(kecs::Singleton);
  other.component<FlecsTaskThreads>().add_trait(kecs::Singleton);
  other.set(Jobs{world.get<Jobs>()->scheduler});
  other.set(FlecsTaskThreads{3});
  other.import<FlecsTasks>();
  EXPECT_EQ(other.get_task_threads(), 3);
  kecs::world defaulted;
  defaulted.component<Jobs>().add_trait(kecs::Singleton);
  defaulted.set(Jobs{world.get<Jobs>()->scheduler});
  defaulted.import<FlecsTasks>();
  EXPECT_EQ(defaulted.get_task_threads(), WorkerCount(world.get<Jobs>()->scheduler) + 1);
}

struct Handoff {
  kecs::os::mutex_t* mutex;
  kecs::os::cond_t* cond;
  bool ready = false;
  int seen = 0;
};

void* WaitForReady(void* argument) {
  auto* h = static_cast<Handoff*>(argument);
  const auto& api = kecs::os::api();
  api.mutex_lock_(h->mutex);
  while (!h->ready) api.cond_wait_(h->cond, h->mutex);
  h->seen = 42;
  api.mutex_unlock_(h->mutex);
  return &h->seen;
}

void* MakeReady(void* argument) {
  auto* h = static_cast<Handoff*>(argument);
  const auto& api = kecs::os::api();
  api.mutex_lock_(h->mutex);
  h->ready = true;
  api.cond_broadcast_(h->cond);
  api.mutex_unlock_(h->mutex);
  return nullptr;
}

// Both tasks land on the only frame worker: the waiting task must park its fiber so that
// the other can run and wake it.
TEST(FlecsTasksTest, ConditionWaitParksOnTheOnlyFrameWorker) {
  const auto& api = kecs::os::api();
  auto run_pair = [&] {
    Handoff handoff{api.mutex_new_(), api.cond_new_()};
    kecs::os::task_t* waiter = api.task_new_(&WaitForReady, &handoff);
    kecs::os::task_t* maker = api.task_new_(&MakeReady, &handoff);
    EXPECT_EQ(api.task_join_(waiter), &handoff.seen);
    EXPECT_EQ(api.task_join_(maker), nullptr);
    EXPECT_EQ(handoff.seen, 42);
    api.cond_free_(handoff.cond);
    api.mutex_free_(handoff.mutex);
  };
  {
    kecs::world world;
    world.component<PoolSettings>().add_trait(kecs::Singleton);
    world.set(PoolSettings{2, nullptr, false});
    world.import<JobsModule>();
    ASSERT_EQ(WorkerCount(world.get<Jobs>()->scheduler), 1);
    for (int i = 0; i < 20; ++i) run_pair();
  }
  // The world and its pools are gone: tasks still run and join.
  run_pair();
}

void* CountCall(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return argument;
}

// Tasks keep being created and joined on other threads while worlds, and with them the
// pools the tasks are handed to, come and go (run it in the sanitizer builds).
TEST(FlecsTasksTest, TasksCreatedDuringTeardownsStillRunOnce) {
  auto make_world = [] {
    auto world = std::make_unique<kecs::world>();
    world->component<PoolSettings>().add_trait(kecs::Singleton);
    world->set(PoolSettings{2, nullptr, false});
    world->import<JobsModule>();
    return world;
  };
  auto world = make_world();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> joins{0};
  std::atomic<int> wrong_results{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 3; ++t) {
    creators.emplace_back([&] {
      while (!stop.load()) {
        kecs::os::task_t* task = kecs::os::api().task_new_(&CountCall, &calls);
        if (kecs::os::api().task_join_(task) != &calls) wrong_results.fetch_add(1);
        joins.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    world.reset();
    world = make_world();
  }
  world.reset();
  stop = true;
  for (std::thread& creator : creators) creator.join();
  EXPECT_EQ(wrong_results.load(), 0);
  EXPECT_EQ(calls.load(), joins.load());
  EXPECT_GT(joins.load(), 0);
}

TEST(JobsModuleTest, RegistersItsImportFunction) {
  plugin::ImportFunction import = plugin::FindImport("kemlin::jobs::JobsModule");
  ASSERT_NE(import, nullptr);
  kecs::world world;
  import(world);
  EXPECT_NE(world.get<Jobs>(), nullptr);
}

}  // namespace
}  // namespace kemlin::jobs
