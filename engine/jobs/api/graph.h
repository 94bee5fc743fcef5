#pragma once

// Named task graphs: a list of named nodes with phases, data access and `after` names
// becomes a validated graph with a deterministic run order, its warnings, the reduced
// ordering relation, and schedules that run it on a pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kemlin::jobs {
class Scheduler;
class Latch;
}  // namespace kemlin::jobs

namespace kemlin::jobs::graph {

struct Node {
  std::string name;
  std::int32_t phase = 0;
  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> writes;
  std::vector<std::string> after;
  bool alone = false;
  double cost = 0.0;
};

enum class IssueKind : std::int32_t {
  NoName = 0,
  DuplicateName = 1,
  MissingAfter = 2,
  LaterPhase = 3,
  Cycle = 4,
  InputOrder = 5,
};

struct Issue {
  IssueKind kind = IssueKind::NoName;
  std::string message;
  std::int32_t first = -1;
  std::int32_t second = -1;
};

class Graph {
 public:
  explicit Graph(std::vector<Node> nodes);

  // A random order that respects the ordering relation; empty when the graph has errors.
  std::vector<std::int32_t> ShuffledOrder(std::uint64_t seed) const;

  // True when node `later` must run after node `earlier` (directly or transitively).
  bool Reaches(std::int32_t earlier, std::int32_t later) const;

  std::vector<Node> nodes;
  std::vector<Issue> errors;
  std::vector<Issue> warnings;
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> position;
  std::vector<std::vector<std::int32_t>> successors;
  std::vector<std::vector<std::int32_t>> predecessors;
  std::size_t row_words = 0;
  std::vector<std::uint64_t> reach;
};

// Closure of a relation between positions where every listed later position is greater
// than its source: fills `reach` (row_words words per position) and the reduction.
void CloseRelation(std::vector<std::vector<std::int32_t>>& later, std::size_t row_words,
                   std::vector<std::uint64_t>& reach,
                   std::vector<std::vector<std::int32_t>>& reduction);

struct ScheduleOptions {
  std::int32_t workers = 1;  // threads that can run tasks at once, the caller included
  double min_task_cost = 0.0;
  double task_overhead = 0.0;
  double min_speedup = 1.0;
};

struct ScheduledTask {
  std::vector<std::int32_t> nodes;
  std::vector<std::int32_t> successors;
  std::int32_t predecessors = 0;
  double cost = 0.0;
};

struct Schedule {
  std::vector<ScheduledTask> tasks;
  double serial_cost = 0.0;
  double estimate = 0.0;
};

Schedule MakeSchedule(const Graph& graph, const ScheduleOptions& options);

// Runs a schedule's tasks on a pool, one dependency counter per task. Run is called by one
// thread at a time; it returns when every node has run once. Ready tasks wait in a queue
// that the calling thread and the pool's workers take from, so a worker slow to wake
// never holds up a task the caller could run.
class Executor {
 public:
  Executor(Schedule schedule, std::vector<std::function<void()>> functions);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Run(Scheduler* scheduler);
  const Schedule& schedule() const { return schedule_; }

 private:
  struct Ready;

  void RunTask(std::int32_t task, Scheduler* scheduler);
  void RunNodes(const ScheduledTask& task);
  void SubmitHelper(Scheduler* scheduler);

  Schedule schedule_;
  std::vector<std::function<void()>> functions_;
  std::unique_ptr<std::atomic<std::int32_t>[]> pending_;
  Latch* completion_;
  Ready* ready_;  // shared with the helper jobs, which may outlive a run or the executor
  std::uint32_t run_ = 0;
  Scheduler* running_on_ = nullptr;
};

}  // namespace kemlin::jobs::graph
