#include "engine/jobs/api/graph.h"

#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::jobs::graph {
namespace {

Node MakeNode(std::string name, double cost, std::vector<std::string> after = {},
              std::vector<std::uint64_t> writes = {}) {
  Node node;
  node.name = std::move(name);
  node.cost = cost;
  node.after = std::move(after);
  node.writes = std::move(writes);
  return node;
}

ScheduleOptions Options(std::int32_t workers, double min_task_cost, double overhead,
                        double speedup) {
  ScheduleOptions options;
  options.workers = workers;
  options.min_task_cost = min_task_cost;
  options.task_overhead = overhead;
  options.min_speedup = speedup;
  return options;
}

TEST(ScheduleTest, EmptyOrBrokenGraphsGiveAnEmptySchedule) {
  for (const Graph& graph : {Graph({}), Graph({MakeNode("a", 1, {"a"})})}) {
    const Schedule schedule = MakeSchedule(graph, Options(4, 1, 0, 1));
    EXPECT_TRUE(schedule.tasks.empty());
    EXPECT_EQ(schedule.serial_cost, 0.0);
    EXPECT_EQ(schedule.estimate, 0.0);
    Executor executor(schedule, {});
    executor.Run(nullptr);  // does nothing
  }
}

TEST(ScheduleTest, SerialAndParallelDecisions) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    ScheduleOptions options;
    std::size_t tasks;
    double estimate;
  };
  const std::vector<Case> cases = {
      {"one worker", {MakeNode("a", 50), MakeNode("b", 50)}, Options(1, 10, 0, 1.2), 1, 100},
      {"cheap in total", {MakeNode("a", 4), MakeNode("b", 5)}, Options(4, 5, 0, 1.2), 1, 9},
      // Three cheap nodes in a chain merge into one cluster: serial.
      {"cheap chain",
       {MakeNode("a", 4), MakeNode("b", 4, {"a"}), MakeNode("c", 4, {"b"})},
       Options(2, 5, 0, 1.0),
       1,
       12},
      {"two independent, pays", {MakeNode("a", 10), MakeNode("b", 10)}, Options(2, 5, 0, 1.5), 2, 10},
      {"two independent, short of the speedup",
       {MakeNode("a", 10), MakeNode("b", 4.5)},
       Options(2, 4, 0, 1.5),
       1,
       14.5},
  };
  for (const Case& c : cases) {
    Graph graph(c.nodes);
    ASSERT_TRUE(graph.errors.empty()) << c.what;
    const Schedule schedule = MakeSchedule(graph, c.options);
    ASSERT_EQ(schedule.tasks.size(), c.tasks) << c.what;
    EXPECT_DOUBLE_EQ(schedule.estimate, c.estimate) << c.what;
    if (c.tasks == 1) {
      EXPECT_EQ(schedule.tasks[0].nodes, graph.order) << c.what;
    }
    std::size_t nodes = 0;
    for (const ScheduledTask& task : schedule.tasks) nodes += task.nodes.size();
    EXPECT_EQ(nodes, c.nodes.size()) << c.what;
  }
}

// A diamond of expensive nodes with a conflict: the executor must respect every ordering
// whatever the pool, and run each node once.
TEST(ExecutorTest, RunsEveryNodeOnceInAValidOrder) {
  std::vector<Node> nodes = {MakeNode("root", 100),
                             MakeNode("left", 100, {"root"}, {1}),
                             MakeNode("right", 100, {"root"}, {2}),
                             MakeNode("mid", 100, {"root"}, {1}),
                             MakeNode("join", 100, {"left", "right", "mid"}),
                             MakeNode("free", 100)};
  Graph graph(nodes);
  ASSERT_TRUE(graph.errors.empty());
  const Schedule schedule = MakeSchedule(graph, Options(4, 10, 1, 1.1));
  ASSERT_GT(schedule.tasks.size(), 1u);
  for (std::int32_t workers : {0, 1, 3}) {
    auto pool = workers > 0 ? MakePool(workers) : nullptr;
    std::mutex mutex;
    std::vector<std::int32_t> ran;
    std::vector<std::function<void()>> functions;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(nodes.size()); ++i) {
      functions.push_back([&, i] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex);
        ran.push_back(i);
      });
    }
    Executor executor(schedule, std::move(functions));
    for (int round = 0; round < 5; ++round) {
      ran.clear();
      executor.Run(pool.get());
      ASSERT_EQ(ran.size(), nodes.size()) << workers << " workers";
      std::vector<std::int32_t> at(nodes.size(), -1);
      for (std::size_t i = 0; i < ran.size(); ++i) {
        ASSERT_EQ(at[ran[i]], -1) << "node ran twice";
        at[ran[i]] = static_cast<std::int32_t>(i);
      }
      for (std::int32_t a = 0; a < static_cast<std::int32_t>(nodes.size()); ++a) {
        for (std::int32_t b = 0; b < static_cast<std::int32_t>(nodes.size()); ++b) {
          if (graph.Reaches(a, b)) {
            EXPECT_LT(at[a], at[b]) << nodes[a].name << " before " << nodes[b].name;
          }
        }
      }
    }
  }
}

TEST(ExecutorTest, RunFromAJobOnTheOnlyWorker) {
  std::vector<Node> nodes = {MakeNode("a", 100), MakeNode("b", 100), MakeNode("c", 100)};
  Graph graph(nodes);
  const Schedule schedule = MakeSchedule(graph, Options(3, 10, 0, 1.1));
  ASSERT_EQ(schedule.tasks.size(), 3u);
  auto pool = MakePool(1);
  std::atomic<int> count{0};
  std::vector<std::function<void()>> functions(3, [&] { ++count; });
  Executor executor(schedule, std::move(functions));
  Latch* done = Latch::Create(1);
  pool->Submit([&] {
    executor.Run(pool.get());
    done->CountDown();
  });
  done->Wait();
  done->Release();
  EXPECT_EQ(count.load(), 3);
}

// With every worker held, the caller runs each run's tasks itself and the helper jobs
// queue up; they run only after later runs, and after their executors are gone, and must
// then take nothing: no node runs twice, none is lost, and nothing touches a freed
// executor (the sanitizer build checks that).
TEST(ExecutorTest, HelpersLeftFromEarlierRunsAndGoneExecutorsTakeNothing) {
  std::vector<Node> nodes = {MakeNode("a", 100), MakeNode("b", 100), MakeNode("c", 100),
                             MakeNode("d", 100, {"a"})};
  Graph graph(nodes);
  const Schedule schedule = MakeSchedule(graph, Options(4, 10, 0, 1.1));
  ASSERT_GT(schedule.tasks.size(), 2u);
  constexpr std::int32_t kWorkers = 2;
  auto pool = MakePool(kWorkers);
  std::atomic<bool> go{false};
  std::atomic<std::int32_t> held{0};
  for (std::int32_t i = 0; i < kWorkers; ++i) {
    pool->Submit([&] {
      held.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
    });
  }
  // Both blockers usually start at once; the test holds whatever the pool started.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (held.load() < kWorkers && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  std::vector<std::atomic<std::int32_t>> ran(nodes.size());
  constexpr std::int32_t kExecutors = 20;
  constexpr std::int32_t kRuns = 3;
  for (std::int32_t e = 0; e < kExecutors; ++e) {
    std::vector<std::function<void()>> functions;
    for (std::size_t i = 0; i < nodes.size(); ++i) functions.push_back([&ran, i] { ran[i].fetch_add(1); });
    Executor executor(schedule, std::move(functions));
    for (std::int32_t r = 0; r < kRuns; ++r) executor.Run(pool.get());
  }
  go.store(true);
  pool.reset();  // runs every queued helper before it stops
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(ran[i].load(), kExecutors * kRuns) << nodes[i].name;
}

}  // namespace
}  // namespace kemlin::jobs::graph
