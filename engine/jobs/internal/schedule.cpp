#include "engine/jobs/api/graph.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/scheduler.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <thread>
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

// Ready tasks of one run, in the order they became ready. `head` holds the run number
// beside the next slot to take, so a helper left over from an earlier run (or from an
// executor that is gone) takes nothing: its compare-exchange fails on the run number. The
// owner is only reached through a task taken in the current run, which the run's latch
// waits for.
struct Executor::Ready {
  explicit Ready(Executor* executor, std::int32_t size)
      : owner(executor), slots(new std::atomic<std::int32_t>[static_cast<std::size_t>(size)]), size(size) {
    for (std::int32_t i = 0; i < size; ++i) slots[i].store(-1, std::memory_order_relaxed);
  }

  void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void Start(std::uint32_t run) {
    for (std::int32_t i = 0; i < size; ++i) slots[i].store(-1, std::memory_order_relaxed);
    tail.store(0, std::memory_order_relaxed);
    head.store(static_cast<std::uint64_t>(run) << 32, std::memory_order_release);
  }

  void Publish(std::int32_t task) {
    const std::int32_t at = tail.fetch_add(1, std::memory_order_acq_rel);
    slots[at].store(task, std::memory_order_release);
  }

  // The next ready task of `run`, or -1 when none is there yet (or the run is over).
  std::int32_t Take(std::uint32_t run) {
    std::uint64_t h = head.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<std::uint32_t>(h >> 32) != run) return -1;
      const auto at = static_cast<std::int32_t>(h & 0xffffffffu);
      if (at >= size) return -1;
      const std::int32_t task = slots[at].load(std::memory_order_acquire);
      if (task < 0) return -1;
      if (head.compare_exchange_weak(h, h + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return task;
    }
  }

  // A pool job: takes ready tasks of its run until there are none.
  static void Help(Ready* ready, std::uint32_t run) {
    for (std::int32_t task = ready->Take(run); task >= 0; task = ready->Take(run)) {
      ready->owner->RunTask(task, ready->owner->running_on_);
    }
    ready->Release();
  }

  std::atomic<std::int32_t> references{1};
  std::atomic<std::uint64_t> head{0};
  std::atomic<std::int32_t> tail{0};
  Executor* owner;
  std::unique_ptr<std::atomic<std::int32_t>[]> slots;
  std::int32_t size;
};

Executor::Executor(Schedule schedule, std::vector<std::function<void()>> functions)
    : schedule_(std::move(schedule)),
      functions_(std::move(functions)),
      pending_(new std::atomic<std::int32_t>[schedule_.tasks.size()]),
      completion_(Latch::Create(0)),
      ready_(new Ready(this, static_cast<std::int32_t>(schedule_.tasks.size()))) {
  for (std::size_t t = 0; t < schedule_.tasks.size(); ++t) pending_[t].store(0);
}

Executor::~Executor() {
  ready_->Release();
  completion_->Release();
}

void Executor::RunNodes(const ScheduledTask& task) {
  for (const std::int32_t node : task.nodes) functions_.at(static_cast<std::size_t>(node))();
}

void Executor::SubmitHelper(Scheduler* scheduler) {
  // Two words: small enough to submit without allocating.
  Ready* ready = ready_;
  const std::uint32_t run = run_;
  ready->AddReference();
  scheduler->Submit([ready, run] { Ready::Help(ready, run); });
}

void Executor::Run(Scheduler* scheduler) {
  const auto task_count = static_cast<std::int32_t>(schedule_.tasks.size());
  if (task_count <= 1 || scheduler == nullptr) {
    for (const ScheduledTask& task : schedule_.tasks) RunNodes(task);
    return;
  }
  for (std::int32_t t = 0; t < task_count; ++t)
    pending_[t].store(schedule_.tasks[t].predecessors, std::memory_order_seq_cst);
  running_on_ = scheduler;
  ++run_;
  ready_->Start(run_);
  completion_->Add(task_count);
  std::int32_t helpers = -1;  // the calling thread takes one itself
  for (std::int32_t t = 0; t < task_count; ++t) {
    if (schedule_.tasks[t].predecessors != 0) continue;
    ready_->Publish(t);
    ++helpers;
  }
  for (std::int32_t i = 0; i < helpers; ++i) SubmitHelper(scheduler);
  // The calling thread runs ready tasks too; when there are none it watches briefly for
  // more (or the end) before it blocks: a wake-up costs more than most tasks wait.
  constexpr std::int64_t kWatchRounds = 512;
  std::int64_t idle = 0;
  while (completion_->pending.load(std::memory_order_acquire) != 0) {
    const std::int32_t task = ready_->Take(run_);
    if (task >= 0) {
      RunTask(task, scheduler);
      idle = 0;
      continue;
    }
    if (++idle > kWatchRounds) {
      completion_->Wait();
      break;
    }
    for (int i = 0; i < 32; ++i) SpinPause();
    if (idle % 64 == 0) std::this_thread::yield();
  }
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
        ready_->Publish(s);
        SubmitHelper(scheduler);
      }
    }
    completion->CountDown();
    task = next;
  }
  completion->Release();
}

}  // namespace kemlin::jobs::graph
