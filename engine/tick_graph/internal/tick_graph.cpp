#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/log/api/log.h"
#include "engine/tick_graph/internal/tick_graph_impl.h"

namespace kemlin::jobs {
namespace {

using kecs::entity_t;
using kecs::id_t;
using kecs::inout_kind;
using kecs::oper_kind;
using kecs::src_kind;
using kecs::term_t;

bool IsWildElement(entity_t e) { return e == kecs::Wildcard || e == kecs::Any; }

bool IsWildPattern(id_t id) {
  if (IsWildElement(id)) return true;
  if (!kecs::is_pair(id)) return false;
  return IsWildElement(kecs::pair_first(id)) || IsWildElement(kecs::pair_second(id));
}

template <class T>
entity_t KnownId(const kecs::world& world) {
  return kecs::type_id_lookup(world.impl(), kecs::type_index<T>());
}

struct Access {
  entity_t reads = 0;
  entity_t writes = 0;
  entity_t creates = 0;
  entity_t after = 0;
  entity_t reads_all = 0;
  entity_t rank = 0;
};

// A relation the world never registered cannot be on any system. Looking it up never
// registers it: a new entity here would shift every later entity id, and the world would
// no longer match one run by the library's own pipeline.
Access FindAccess(const kecs::world& world) {
  Access a;
  a.reads = KnownId<ecs::Reads>(world);
  a.writes = KnownId<ecs::Writes>(world);
  a.creates = KnownId<ecs::Creates>(world);
  a.after = KnownId<ecs::After>(world);
  a.reads_all = KnownId<ecs::ReadsAll>(world);
  a.rank = KnownId<ecs::phase::Rank>(world);
  return a;
}

std::vector<entity_t> PairTargets(const kecs::world& world, entity_t system, entity_t relation) {
  std::vector<entity_t> targets;
  if (relation == 0) return targets;
  world.entity(system).each(kecs::pair(relation, kecs::Wildcard), [&](id_t id) {
    const entity_t target = world.get_alive(kecs::pair_second(id));
    targets.push_back(target != 0 ? target : kecs::pair_second(id));
  });
  return targets;
}

std::string NodeName(const kecs::world& world, entity_t e) { return world.path(e, ".", ""); }

bool CarriesData(const kecs::world& world, id_t id) {
  const kecs::type_info_t* info = kecs::get_type_info(world, id);
  return info != nullptr && kecs::type_info_size(info) > 0;
}

void SortUnique(std::vector<id_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void RemoveAll(std::vector<id_t>& from, const std::vector<id_t>& what) {
  std::erase_if(from, [&](id_t id) { return std::binary_search(what.begin(), what.end(), id); });
}

struct SystemNode {
  graph::Node node;
  bool exclusive = false;
};

SystemNode MakeNode(const kecs::world& world, const Access& access, entity_t system, bool shuffle) {
  SystemNode out;
  const kecs::system_info_t* info = world.system_info(system);
  out.node.name = NodeName(world, system);
  const entity_t phase = world.entity(system).target(kecs::DependsOn);
  if (phase != 0 && access.rank != 0) {
    if (const void* rank = world.entity(phase).get(access.rank); rank != nullptr) {
      std::memcpy(&out.node.phase, rank, sizeof out.node.phase);
    }
  }
  std::vector<id_t> own_reads, own_writes, other_reads, other_writes, created;
  bool wildcard = false;
  if (info != nullptr && info->query.valid()) {
    for (const term_t& t : info->query.terms()) {
      if (t.id == kecs::System) continue;
      if (t.inout == inout_kind::None || t.inout == inout_kind::Filter) continue;
      if (t.oper == oper_kind::Not && t.inout != inout_kind::Out) continue;
      const bool own = t.src == src_kind::This && t.trav_flags == kecs::TravSelf;
      inout_kind mode = t.inout;
      if (mode == inout_kind::Default) {
        const bool no_source = t.src == src_kind::None || (t.src == src_kind::Entity && t.src_entity == 0);
        if (no_source || !CarriesData(world, t.id)) continue;
        mode = own ? inout_kind::InOut : inout_kind::In;
      }
      if (IsWildPattern(t.id)) {
        wildcard = true;
        continue;
      }
      const bool to_own = own && t.oper != oper_kind::Not;
      if (mode == inout_kind::In) {
        (to_own ? own_reads : other_reads).push_back(t.id);
      } else {
        (to_own ? own_writes : other_writes).push_back(t.id);
      }
    }
  }
  for (const entity_t x : PairTargets(world, system, access.reads)) other_reads.push_back(x);
  for (const entity_t x : PairTargets(world, system, access.writes)) other_writes.push_back(x);
  for (const entity_t x : PairTargets(world, system, access.creates)) created.push_back(x);
  const bool reads_all = access.reads_all != 0 && world.entity(system).has(access.reads_all);
  for (std::vector<id_t>* v : {&own_reads, &own_writes, &other_reads, &other_writes, &created}) SortUnique(*v);
  RemoveAll(other_writes, created);
  RemoveAll(own_writes, created);
  RemoveAll(other_reads, other_writes);
  RemoveAll(own_reads, own_writes);
  out.node.reads = own_reads;
  out.node.reads.insert(out.node.reads.end(), other_reads.begin(), other_reads.end());
  out.node.writes = own_writes;
  out.node.writes.insert(out.node.writes.end(), other_writes.begin(), other_writes.end());
  for (const entity_t target : PairTargets(world, system, access.after)) {
    out.node.after.push_back(NodeName(world, target));
  }
  const bool multi_threaded = info != nullptr && info->multi_threaded;
  const bool immediate = info != nullptr && info->immediate;
  out.exclusive = reads_all || wildcard || !multi_threaded || immediate;
  out.node.alone = reads_all || wildcard || (!shuffle && (!multi_threaded || immediate));
  return out;
}

bool IsPowerOfTwo(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

double AverageSystemTime(double stored, double sample) {
  return stored == 0.0 ? sample : 0.1 * sample + 0.9 * stored;
}

std::uint64_t SplitMix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Lets the world's end reach a tick graph that is still alive, and nothing once it is gone.
struct TickGraph::Impl::FiniLink {
  Impl* impl = nullptr;
};

namespace {
void OnWorldFini(kecs::world_impl*, void* context) {
  auto* link = static_cast<std::shared_ptr<TickGraph::Impl::FiniLink>*>(context);
  if ((*link)->impl != nullptr) (*link)->impl->WorldEnding();
  delete link;
}
}  // namespace

TickGraph::Impl::Impl(const kecs::world& w, const Settings& s)
    : world(w.get_world()), settings(s), link_(std::make_shared<FiniLink>()) {
  link_->impl = this;
  world.atfini(&OnWorldFini, new std::shared_ptr<FiniLink>(link_));
}

TickGraph::Impl::~Impl() {
  link_->impl = nullptr;
  ops.clear();
  if (!world_gone_) {
    for (kecs::world& stage : stages) stage.stage_free();
  }
}

void TickGraph::Impl::WorldEnding() {
  ops.clear();
  for (kecs::world& stage : stages) stage.stage_free();
  stages.clear();
  world_gone_ = true;
}

// The library's run order: by group (phase rank), then by entity id within a group.
std::vector<entity_t> TickGraph::Impl::CollectSystems() const { return world.pipeline_systems(world.get_pipeline()); }

std::int32_t TickGraph::Impl::Workers() const {
  if (settings.schedule.workers >= 1) return settings.schedule.workers;
  return scheduler != nullptr ? WorkerCount(scheduler) + 1 : 1;
}

void TickGraph::Impl::Rebuild() {
  pipeline_query = world.pipeline_query(world.get_pipeline());
  systems = CollectSystems();
  ops.clear();
  ++build;
  system_count = 0;
  alone_count = 0;
  const Access access = FindAccess(world);

  // Normal mode cuts exactly where the library cuts its runs, so commands merge at the
  // same points; shuffle mode cuts only around immediate systems.
  std::set<entity_t> library_cuts;
  if (!settings.shuffle) {
    for (const std::vector<entity_t>& run : world.pipeline_ops(world.get_pipeline())) {
      if (!run.empty()) library_cuts.insert(run.front());
    }
  }
  bool first = true, remembered_immediate = false;
  bool open = false;
  for (const entity_t system : systems) {
    const kecs::system_info_t* info = world.system_info(system);
    if (info == nullptr) continue;
    const bool forced = !first && info->immediate != remembered_immediate;
    first = false;
    remembered_immediate = info->immediate;
    const bool cut = settings.shuffle ? forced || remembered_immediate : library_cuts.count(system) != 0;
    if (cut && open && !ops.back().systems.empty()) open = false;
    if (!open) {
      ops.emplace_back();
      open = true;
    }
    Op& op = ops.back();
    if (op.systems.empty()) op.immediate = remembered_immediate;
    SystemNode made = MakeNode(world, access, system, settings.shuffle);
    op.systems.push_back(system);
    if (made.node.alone) ++alone_count;
    op.nodes.push_back(std::move(made.node));
    op.exclusive.push_back(made.exclusive ? 1 : 0);
    op.start_only.push_back(world.entity(system).target(kecs::DependsOn) == kecs::OnStart ? 1 : 0);
  }
  if (!ops.empty() && ops.back().systems.empty()) ops.pop_back();

  std::size_t largest = 0;
  for (Op& op : ops) {
    std::set<std::string> names;
    for (const graph::Node& node : op.nodes) names.insert(node.name);
    for (graph::Node& node : op.nodes) {
      std::erase_if(node.after, [&](const std::string& name) { return names.count(name) == 0; });
    }
    op.times.assign(op.systems.size(), 0.0);
    system_count += static_cast<std::int32_t>(op.systems.size());
    largest = std::max(largest, op.systems.size());
  }
  while (stages.size() < largest) stages.push_back(world.async_stage());
  // Long merges after an op spread their column work over the same workers as the op.
  world.set_merge_threads(Workers());
  op_count = static_cast<std::int32_t>(ops.size());
  Replan();
  if (IsPowerOfTwo(build)) {
    KEMLIN_LOG_INFO("tick graph (build {}): {} systems in {} ops, {} run alone, {} ops parallel, {} workers", build,
                    system_count, op_count, alone_count, parallel_ops, Workers());
  }
}

void TickGraph::Impl::Replan() {
  graph::ScheduleOptions options = settings.schedule;
  options.workers = Workers();
  if (settings.parallel) {
    options.min_task_cost = 0;
    options.task_overhead = 0;
    options.min_speedup = 0;
  }
  parallel_ops = 0;
  for (Op& op : ops) {
    std::vector<graph::Node> nodes = op.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].cost = settings.parallel ? 1.0 : op.times[i];
    op.executor.reset();
    op.graph = std::make_unique<graph::Graph>(std::move(nodes));
    graph::Schedule schedule = graph::MakeSchedule(*op.graph, options);
    if (schedule.tasks.size() > 1) ++parallel_ops;
    op.functions.clear();
    Op* op_pointer = &op;
    for (std::size_t i = 0; i < op.systems.size(); ++i) {
      op.functions.emplace_back([this, op_pointer, i] { RunSystem(*op_pointer, i); });
    }
    op.executor = std::make_unique<graph::Executor>(std::move(schedule), op.functions);
  }
}

void TickGraph::Impl::RunSystem(Op& op, std::size_t index) {
  if (op.done[index] != 0) return;
  const bool exclusive = op.exclusive[index] != 0;
  // An exclusive system has the op to itself (its node runs alone), so it may see the
  // world as single-threaded while it stays read-only.
  if (exclusive) world.readonly_begin(false);
  const auto start = std::chrono::steady_clock::now();
  stages[index].run_worker(op.systems[index], 0, 1, delta_time);
  const auto end = std::chrono::steady_clock::now();
  if (exclusive) world.readonly_begin(true);
  const double sample = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1000.0;
  op.times[index] = AverageSystemTime(op.times[index], sample);
}

void TickGraph::Impl::RunOp(std::size_t k) {
  Op& op = ops[k];
  op.done.assign(op.systems.size(), 0);
  for (std::size_t i = 0; i < op.systems.size(); ++i) {
    std::uint64_t& mark = last_tick[op.systems[i]];
    op.done[i] = (mark == tick || op.start_only[i] != 0) ? 1 : 0;
    mark = tick;
  }
  if (op.immediate) {
    for (std::size_t i = 0; i < op.systems.size(); ++i) {
      if (op.done[i] == 0) world.run(op.systems[i], delta_time);
    }
    return;
  }
  // Slot stages look names up where the main stage does, as the library's own stages would.
  const entity_t scope = world.get_scope();
  for (std::size_t i = 0; i < op.systems.size(); ++i) stages[i].set_scope(scope);
  world.readonly_begin(true);
  if (settings.shuffle && op.graph->errors.empty()) {
    const std::uint64_t derived = SplitMix64(SplitMix64(SplitMix64(k) ^ tick) ^ settings.seed);
    const std::vector<std::int32_t> order = settings.seed == 0 ? op.graph->order : op.graph->ShuffledOrder(derived);
    for (const std::int32_t i : order) RunSystem(op, static_cast<std::size_t>(i));
  } else {
    op.executor->Run(scheduler);
  }
  world.readonly_end();
  // Slot order is pipeline order: the world changes the same way whoever finished first.
  for (std::size_t i = 0; i < op.systems.size(); ++i) stages[i].merge();
}

std::size_t TickGraph::Impl::Resume() {
  bool found = false;
  std::size_t op_at = 0, index_at = 0;
  for (std::size_t r = 0; r < ops.size(); ++r) {
    for (std::size_t j = 0; j < ops[r].systems.size(); ++j) {
      const auto mark = last_tick.find(ops[r].systems[j]);
      if (mark != last_tick.end() && mark->second == tick) {
        found = true;
        op_at = r;
        index_at = j;
      }
    }
  }
  if (!found) return 0;
  for (std::size_t r = 0; r <= op_at; ++r) {
    const std::size_t end = r == op_at ? index_at + 1 : ops[r].systems.size();
    for (std::size_t j = 0; j < end; ++j) last_tick[ops[r].systems[j]] = tick;
  }
  return index_at + 1 < ops[op_at].systems.size() ? op_at : op_at + 1;
}

bool TickGraph::Impl::Run(float dt) {
  if (world.info().frame_count_total == 0) return world.progress(dt);
  const Jobs* jobs = world.get<Jobs>();
  Scheduler* pool = jobs != nullptr ? jobs->scheduler : nullptr;
  if (pool != scheduler || build == 0) {
    scheduler = pool;
    Rebuild();
  } else if (CollectSystems() != systems) {
    Rebuild();
  } else if (tick % 256 == 0) {
    Replan();
  }
  ++tick;
  delta_time = world.frame_begin(dt);
  const entity_t scope = world.set_scope(0);
  std::size_t k = 0;
  while (k < ops.size()) {
    RunOp(k);
    if (CollectSystems() == systems) {
      ++k;
    } else {
      Rebuild();
      k = Resume();
    }
  }
  world.set_scope(scope);
  world.frame_end();
  return !world.should_quit();
}

TickGraph::TickGraph(const kecs::world& world, const Settings& settings)
    : impl_(std::make_unique<Impl>(world, settings)) {
  if (settings.shuffle) KEMLIN_LOG_INFO("tick graph: systems in a shuffled valid order, seed {}", settings.seed);
}

TickGraph::~TickGraph() = default;

bool TickGraph::Run(float dt) { return impl_->Run(dt); }

std::uint64_t TickGraph::TicksRun() const { return impl_->tick; }

TickGraphChoice ParseTickGraphChoice(std::string_view value) {
  TickGraphChoice choice;
  if (value == "off") {
    choice.off = true;
    return choice;
  }
  if (value == "parallel") {
    choice.settings.parallel = true;
    return choice;
  }
  constexpr std::string_view kShuffle = "shuffle:";
  if (!value.starts_with(kShuffle)) return choice;
  const std::string_view digits = value.substr(kShuffle.size());
  std::uint64_t seed = 0;
  choice.valid = !digits.empty();
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      choice.valid = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seed > (UINT64_MAX - digit) / 10) {
      choice.valid = false;
      break;
    }
    seed = seed * 10 + digit;
  }
  if (choice.valid) {
    choice.settings.shuffle = true;
    choice.settings.seed = seed;
  }
  return choice;
}

}  // namespace kemlin::jobs
