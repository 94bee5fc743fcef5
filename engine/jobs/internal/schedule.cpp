#include "engine/jobs/api/graph.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/scheduler.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace kemlin::jobs::graph {

namespace {

struct Cluster {
  std::vector<std::int32_t> members;  // positions in the graph's order, ascending
  double cost = 0.0;
  bool alive = true;
};

// The live clusters in a topological list with their reduced edges between list indices.
struct ClusterGraph {
  std::vector<std::int32_t> list;  // cluster ids
  std::vector<std::vector<std::int32_t>> successors;  // per list index
  std::vector<std::vector<std::int32_t>> predecessors;
  std::vector<std::int32_t> index_of;  // cluster id -> list index, -1 when dead
};

ClusterGraph BuildClusterGraph(const Graph& graph, const std::vector<Cluster>& clusters,
                               const std::vector<std::int32_t>& cluster_of_position) {
  const auto cluster_count = static_cast<std::int32_t>(clusters.size());
  std::vector<std::vector<std::int32_t>> edges(cluster_count);
  std::vector<std::int32_t> incoming(cluster_count, 0);
  for (std::size_t node = 0; node < graph.nodes.size(); ++node) {
    const std::int32_t from = cluster_of_position[graph.position[node]];
    for (const std::int32_t next : graph.successors[node]) {
      const std::int32_t to = cluster_of_position[graph.position[next]];
      if (from != to) edges[from].push_back(to);
    }
  }
  for (auto& list : edges) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (const std::int32_t to : list) ++incoming[to];
  }

  ClusterGraph out;
  out.index_of.assign(cluster_count, -1);
  using Key = std::pair<std::int32_t, std::int32_t>;  // (first member position, cluster id)
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> heap;
  for (std::int32_t c = 0; c < cluster_count; ++c)
    if (clusters[c].alive && incoming[c] == 0) heap.push({clusters[c].members.front(), c});
  while (!heap.empty()) {
    const std::int32_t c = heap.top().second;
    heap.pop();
    out.index_of[c] = static_cast<std::int32_t>(out.list.size());
    out.list.push_back(c);
    for (const std::int32_t to : edges[c])
      if (--incoming[to] == 0) heap.push({clusters[to].members.front(), to});
  }

  const std::size_t live = out.list.size();
  std::vector<std::vector<std::int32_t>> later(live);
  for (std::size_t i = 0; i < live; ++i)
    for (const std::int32_t to : edges[out.list[i]]) later[i].push_back(out.index_of[to]);
  std::vector<std::uint64_t> reach;
  CloseRelation(later, (live + 63) / 64, reach, out.successors);
  out.predecessors.assign(live, {});
  for (std::size_t i = 0; i < live; ++i)
    for (const std::int32_t j : out.successors[i])
      out.predecessors[j].push_back(static_cast<std::int32_t>(i));
  return out;
}

void Merge(std::vector<Cluster>& clusters, std::vector<std::int32_t>& cluster_of_position,
           std::int32_t keeper, std::int32_t other) {
  Cluster& into = clusters[keeper];
  Cluster& from = clusters[other];
  for (const std::int32_t p : from.members) {
    into.members.push_back(p);
    cluster_of_position[p] = keeper;
  }
  std::sort(into.members.begin(), into.members.end());
  into.cost += from.cost;
  from.members.clear();
  from.cost = 0.0;
  from.alive = false;
}

Schedule Serial(const Graph& graph, double serial_cost) {
  Schedule schedule;
  ScheduledTask task;
  task.nodes = graph.order;
  task.cost = serial_cost;
  schedule.tasks.push_back(std::move(task));
  schedule.serial_cost = serial_cost;
  schedule.estimate = serial_cost;
  return schedule;
}

}  // namespace

Schedule MakeSchedule(const Graph& graph, const ScheduleOptions& options) {
  if (!graph.errors.empty() || graph.nodes.empty()) return {};
  double serial_cost = 0.0;
  for (const Node& node : graph.nodes) serial_cost += node.cost;
  if (options.workers < 2 || serial_cost < 2 * options.min_task_cost)
    return Serial(graph, serial_cost);

  const auto count = static_cast<std::int32_t>(graph.order.size());
  std::vector<Cluster> clusters(count);
  std::vector<std::int32_t> cluster_of_position(count);
  for (std::int32_t p = 0; p < count; ++p) {
    clusters[p].members = {p};
    clusters[p].cost = graph.nodes[graph.order[p]].cost;
    cluster_of_position[p] = p;
  }
  ClusterGraph cg = BuildClusterGraph(graph, clusters, cluster_of_position);

  for (bool merged_any = true; merged_any;) {
    merged_any = false;
    const std::vector<std::int32_t> pass = cg.list;
    for (const std::int32_t h : pass) {
      if (!clusters[h].alive || clusters[h].cost >= options.min_task_cost) continue;
      const std::int32_t at = cg.index_of[h];
      std::int32_t u = -1;
      std::int32_t w = -1;
      if (cg.predecessors[at].size() == 1) u = cg.list[cg.predecessors[at][0]];
      if (cg.successors[at].size() == 1) w = cg.list[cg.successors[at][0]];
      std::int32_t chosen = -1;
      if (u >= 0 && w >= 0) {
        const bool pick_w =
            clusters[w].cost < clusters[u].cost ||
            (clusters[w].cost == clusters[u].cost &&
             clusters[w].members.front() < clusters[u].members.front());
        chosen = pick_w ? w : u;
      } else {
        chosen = u >= 0 ? u : w;
      }
      if (chosen < 0) continue;
      const bool h_first = clusters[h].members.front() < clusters[chosen].members.front();
      Merge(clusters, cluster_of_position, h_first ? h : chosen, h_first ? chosen : h);
      cg = BuildClusterGraph(graph, clusters, cluster_of_position);
      merged_any = true;
    }
  }

  std::int32_t isolated_keeper = -1;
  bool merged_isolated = false;
  for (std::size_t i = 0; i < cg.list.size(); ++i) {
    const std::int32_t c = cg.list[i];
    if (clusters[c].cost >= options.min_task_cost || !cg.predecessors[i].empty() ||
        !cg.successors[i].empty())
      continue;
    if (isolated_keeper < 0) {
      isolated_keeper = c;
    } else {
      Merge(clusters, cluster_of_position, isolated_keeper, c);
      merged_isolated = true;
    }
  }
  if (merged_isolated) cg = BuildClusterGraph(graph, clusters, cluster_of_position);

  const std::size_t live = cg.list.size();
  std::vector<double> slots(static_cast<std::size_t>(options.workers), 0.0);
  std::vector<double> finish(live, 0.0);
  double estimate = 0.0;
  for (std::size_t i = 0; i < live; ++i) {
    double ready = 0.0;
    for (const std::int32_t p : cg.predecessors[i]) ready = std::max(ready, finish[p]);
    const auto slot = std::min_element(slots.begin(), slots.end());
    finish[i] = std::max(*slot, ready) + clusters[cg.list[i]].cost;
    if (i > 0) finish[i] += options.task_overhead;  // the first runs on the calling thread
    *slot = finish[i];
    estimate = std::max(estimate, finish[i]);
  }

  if (live < 2 || serial_cost < options.min_speedup * estimate) return Serial(graph, serial_cost);

  Schedule schedule;
  schedule.serial_cost = serial_cost;
  schedule.estimate = estimate;
  for (std::size_t i = 0; i < live; ++i) {
    const Cluster& cluster = clusters[cg.list[i]];
    ScheduledTask task;
    for (const std::int32_t p : cluster.members) task.nodes.push_back(graph.order[p]);
    task.cost = cluster.cost;
    task.successors = cg.successors[i];
    task.predecessors = static_cast<std::int32_t>(cg.predecessors[i].size());
    schedule.tasks.push_back(std::move(task));
  }
  return schedule;
}

Executor::Executor(Schedule schedule, std::vector<std::function<void()>> functions)
    : schedule_(std::move(schedule)),
      functions_(std::move(functions)),
      pending_(new std::atomic<std::int32_t>[schedule_.tasks.size()]),
      completion_(Latch::Create(0)) {
  for (std::size_t t = 0; t < schedule_.tasks.size(); ++t) pending_[t].store(0);
}

Executor::~Executor() { completion_->Release(); }

void Executor::RunNodes(const ScheduledTask& task) {
  for (const std::int32_t node : task.nodes) functions_.at(static_cast<std::size_t>(node))();
}

void Executor::Run(Scheduler* scheduler) {
  const auto task_count = static_cast<std::int32_t>(schedule_.tasks.size());
  if (task_count <= 1 || scheduler == nullptr) {
    for (const ScheduledTask& task : schedule_.tasks) RunNodes(task);
    return;
  }
  for (std::int32_t t = 0; t < task_count; ++t)
    pending_[t].store(schedule_.tasks[t].predecessors, std::memory_order_seq_cst);
  // Jobs carry only the executor and a task index: small enough to submit without allocating.
  running_on_ = scheduler;
  completion_->Add(task_count);
  for (std::int32_t t = 1; t < task_count; ++t) {
    if (schedule_.tasks[t].predecessors == 0)
      scheduler->Submit([this, t] { RunTask(t, running_on_); });
  }
  RunTask(0, scheduler);
  completion_->Wait();
}

void Executor::RunTask(std::int32_t task, Scheduler* scheduler) {
  // The waiter in Run may return, and the owner destroy this executor, as soon as the
  // count reaches zero; the latch outlives it through this reference.
  Latch* completion = completion_;
  completion->AddReference();
  while (task >= 0) {
    const ScheduledTask& current = schedule_.tasks[task];
    RunNodes(current);
    std::int32_t next = -1;
    for (const std::int32_t s : current.successors) {
      if (pending_[s].fetch_sub(1, std::memory_order_seq_cst) != 1) continue;
      if (next < 0) {
        next = s;
      } else {
        scheduler->Submit([this, s] { RunTask(s, running_on_); });
      }
    }
    completion->CountDown();
    task = next;
  }
  completion->Release();
}

}  // namespace kemlin::jobs::graph
