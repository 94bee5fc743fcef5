// Pipelines with their runs between merges, and frames.

#include <algorithm>
#include <chrono>
#include <set>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

namespace {

// Rank of a built-in phase, or 2 + the depth of a phase's DependsOn chain.
std::uint64_t default_rank(world_impl* w, entity_t phase) {
  if (phase == OnStart) return 0;
  if (phase == PreFrame) return 1;
  if (phase == PostFrame) return 1000;
  std::uint64_t depth = 2;
  entity_t cur = phase;
  for (int i = 0; i < 64; ++i) {
    entity_t next = kecs::entity(w->main(), cur).target(DependsOn);
    if (next == 0) break;
    cur = next;
    ++depth;
  }
  return depth;
}

std::uint64_t default_group(world_impl* w, table_impl* t, id_t, void*) {
  entity_t phase = kecs::table(w, t).target(DependsOn);
  return phase == 0 ? 0 : default_rank(w, phase);
}

}  // namespace

kecs::entity world::pipeline(const query_desc& desc, entity_t e) const {
  world_impl* w = impl();
  if (w->readonly) fatal("kecs: cannot create a pipeline while the world is read-only");
  if (e == 0) {
    e = new_entity_id(w);
    make_record(w, e, w->root);
  }
  add_now(w, e, Pipeline);
  auto old = w->pipelines.find(e);
  if (old != w->pipelines.end()) {
    query_free(w, old->second->query);
    old->second->~pipeline_impl();
    os::free(old->second);
    w->pipelines.erase(old);
  }
  void* mem = os::malloc(sizeof(pipeline_impl));
  auto* p = new (mem) pipeline_impl();
  p->entity = e;
  p->query = definition_query(w, desc, e, true);
  w->pipelines[e] = p;
  return kecs::entity(s_, e);
}

kecs::entity pipeline_builder::build() { return kecs::world(s_).pipeline(desc_, entity_); }

static pipeline_impl* default_pipeline(world_impl* w) {
  if (w->current_pipeline != 0) {
    auto it = w->pipelines.find(w->current_pipeline);
    if (it != w->pipelines.end()) return it->second;
  }
  kecs::world wd(w->main());
  entity_t scope = wd.set_scope(0);
  entity_t e = wd.entity("::kecs::pipeline::BuiltinPipeline").id();
  wd.set_scope(scope);
  query_desc d;
  term_t sys;
  sys.id = System;
  term_t phase;
  phase.id = Phase;
  phase.trav_flags = TravUp;
  phase.trav = DependsOn;
  // Systems of a disabled phase (or a phase it depends on) and of a disabled scope (a
  // module) stay out.
  term_t phase_on;
  phase_on.id = Disabled;
  phase_on.trav_flags = TravUp;
  phase_on.trav = DependsOn;
  phase_on.oper = oper_kind::Not;
  term_t scope_on = phase_on;
  scope_on.trav = ChildOf;
  d.terms = {sys, phase, phase_on, scope_on};
  d.group_by_id = DependsOn;
  d.group_by = default_group;
  wd.pipeline(d, e);
  w->current_pipeline = e;
  return w->pipelines[e];
}

void world::set_pipeline(entity_t p) const {
  if (impl()->pipelines.count(p) == 0) fatal("kecs: entity " + std::to_string(p) + " is no pipeline");
  impl()->current_pipeline = p;
}

entity_t world::get_pipeline() const { return default_pipeline(impl())->entity; }

kecs::query world::pipeline_query(entity_t p) const {
  auto it = impl()->pipelines.find(p);
  if (it == impl()->pipelines.end()) return {};
  return kecs::query(s_, it->second->query);
}

namespace {

struct write_state {
  bool barrier = false;
  std::set<id_t> ids;
  std::set<id_t> wildcard_ids;
  void clear() {
    barrier = false;
    ids.clear();
    wildcard_ids.clear();
  }
};

bool is_wild_pattern(id_t id) {
  if (id == Wildcard || id == Any) return true;
  if (!is_pair(id)) return false;
  entity_t f = pair_first(id), s = pair_second(id);
  return f == Wildcard || f == Any || s == Wildcard || s == Any;
}

// Whether a term of a system needs a merge before it, recording the system's writes.
bool staged_write_check(const term_t& t, bool active, write_state& ws) {
  if (t.inout == inout_kind::Filter) return false;
  bool staged = ws.barrier;
  if (!staged && t.id == Wildcard && (!ws.ids.empty() || !ws.wildcard_ids.empty())) staged = true;
  if (!staged && is_wild_pattern(t.id)) {
    for (id_t x : ws.ids)
      if (id_match(x, t.id)) staged = true;
  }
  if (!staged && ws.ids.count(t.id) != 0) staged = true;
  if (!staged) {
    for (id_t p : ws.wildcard_ids)
      if (id_match(t.id, p)) staged = true;
  }
  if (t.src == src_kind::This) return staged;
  inout_kind access = t.inout;
  if (access == inout_kind::Default) {
    if (t.src == src_kind::None) return false;
    access = inout_kind::In;
  }
  if (active && (access == inout_kind::InOut || access == inout_kind::Out)) {
    if (t.id == Wildcard) {
      ws.barrier = true;
    } else if (is_wild_pattern(t.id)) {
      ws.wildcard_ids.insert(t.id);
    } else {
      ws.ids.insert(t.id);
    }
  }
  return (access == inout_kind::InOut || access == inout_kind::In) && staged;
}

}  // namespace

// Systems of a pipeline by group, then by id within a group.
static void collect_order(world_impl* w, pipeline_impl* p, std::vector<std::pair<std::uint64_t, entity_t>>* order) {
  order->clear();
  iter walk;
  iter_init(walk, w, w->main(), p->query);
  walk.passive_ = true;
  while (walk.next()) {
    for (std::int32_t i = 0; i < walk.count(); ++i) order->emplace_back(walk.group_id(), walk.entities()[i]);
  }
  std::sort(order->begin(), order->end());
}

static std::vector<std::vector<entity_t>> build_ops(world_impl* w,
                                                     const std::vector<std::pair<std::uint64_t, entity_t>>& order) {
  std::vector<std::vector<entity_t>> ops;
  write_state ws;
  bool first = true, rem_mt = false, rem_imm = false;
  bool open = false;
  for (const auto& [group, e] : order) {
    system_impl* s = system_of(w, e);
    if (s == nullptr) continue;
    const std::vector<term_t> empty;
    const std::vector<term_t>& terms = s->query ? s->query->desc.terms : empty;
    bool wants_merge = false;
    for (int pass = 0; pass < 2; ++pass) {
      for (const term_t& t : terms) {
        bool own = t.src == src_kind::This;
        if ((pass == 0) != own) continue;
        if (staged_write_check(t, true, ws)) wants_merge = true;
      }
    }
    bool forced = false;
    if (first) {
      rem_mt = s->info.multi_threaded;
      rem_imm = s->info.immediate;
      first = false;
    } else {
      if (s->info.immediate != rem_imm) forced = true;
      if (s->info.multi_threaded != rem_mt) wants_merge = true;
      rem_mt = s->info.multi_threaded;
      rem_imm = s->info.immediate;
    }
    if (forced || rem_imm || wants_merge) {
      ws.clear();
      if (open && !ops.back().empty()) open = false;
      for (int pass = 0; pass < 2; ++pass) {
        for (const term_t& t : terms) {
          bool own = t.src == src_kind::This;
          if ((pass == 0) != own) continue;
          staged_write_check(t, true, ws);
        }
      }
    }
    if (!open) {
      ops.emplace_back();
      open = true;
    }
    ops.back().push_back(e);
  }
  if (!ops.empty() && ops.back().empty()) ops.pop_back();
  return ops;
}

static const std::vector<std::vector<entity_t>>& current_ops(world_impl* w, pipeline_impl* p) {
  collect_order(w, p, &p->scratch);
  if (p->scratch != p->order || p->system_version != w->system_version) {
    p->order.swap(p->scratch);
    p->ops = build_ops(w, p->order);
    p->system_version = w->system_version;
  }
  return p->ops;
}

std::vector<entity_t> world::pipeline_systems(entity_t p) const {
  world_impl* w = impl();
  auto it = w->pipelines.find(p);
  if (it == w->pipelines.end()) return {};
  std::vector<std::pair<std::uint64_t, entity_t>> order;
  collect_order(w, it->second, &order);
  std::vector<entity_t> out;
  for (const auto& [group, e] : order) out.push_back(e);
  return out;
}

std::vector<std::vector<entity_t>> world::pipeline_ops(entity_t p) const {
  world_impl* w = impl();
  auto it = w->pipelines.find(p);
  if (it == w->pipelines.end()) return {};
  return current_ops(w, it->second);
}

struct worker_job {
  world_impl* w;
  stage_impl* stage;
  system_impl* s;
  std::int32_t index;
  std::int32_t count;
  float dt;
  std::uint64_t order_key;
};

static void* worker_main(void* arg) {
  auto* job = static_cast<worker_job*>(arg);
  run_system(job->w, job->stage, job->s, job->index, job->count, job->dt, nullptr, job->order_key);
  return nullptr;
}

static void run_ops(world_impl* w, entity_t pipeline, float dt) {
  kecs::world wd(w->main());
  auto found = w->pipelines.find(pipeline);
  if (found == w->pipelines.end()) return;
  pipeline_impl* p = found->second;
  current_ops(w, p);
  entity_t scope = wd.set_scope(0);
  std::int64_t ran = 0;
  // A system (immediate, or through its merged commands) may delete the pipeline itself.
  auto pipeline_alive = [w, pipeline, p] {
    auto it = w->pipelines.find(pipeline);
    return it != w->pipelines.end() && it->second == p;
  };
  // Indexes, not references: a system may make or delete systems, which rebuilds the
  // runs at the next call; systems made meanwhile wait for the next run.
  for (std::size_t oi = 0; oi < p->ops.size(); ++oi) {
    if (p->ops[oi].empty()) continue;
    system_impl* first = system_of(w, p->ops[oi].front());
    if (first != nullptr && first->info.immediate) {
      for (std::size_t si = 0; oi < p->ops.size() && si < p->ops[oi].size(); ++si) {
        system_impl* s = system_of(w, p->ops[oi][si]);
        if (s == nullptr || (s->phase == OnStart && w->info.frame_count_total > 0)) continue;
        run_system(w, w->main(), s, 0, 1, dt, nullptr);
        ++ran;
        if (!pipeline_alive()) break;
      }
      if (!pipeline_alive()) break;
      continue;
    }
    constexpr std::int32_t kMaxThreads = 64;
    std::int32_t threads = std::clamp<std::int32_t>(
        std::min<std::int32_t>(w->task_threads, static_cast<std::int32_t>(w->stages.size())), 1, kMaxThreads);
    wd.readonly_begin(threads > 1);
    for (std::size_t si = 0; oi < p->ops.size() && si < p->ops[oi].size(); ++si) {
      system_impl* s = system_of(w, p->ops[oi][si]);
      if (s == nullptr) continue;
      // OnStart systems run in the first frame only.
      if (s->phase == OnStart && w->info.frame_count_total > 0) continue;
      ++ran;
      // With several stages, commands are tagged by system and result so the merge puts
      // them in the order a serial run records them.
      std::uint64_t order_key = threads > 1 ? std::min<std::uint64_t>(si + 1, 0xffff) << 48 : 0;
      if (s->info.multi_threaded && threads > 1 && s->query != nullptr) {
        worker_job jobs[kMaxThreads];
        os::task_t* tasks[kMaxThreads] = {};
        for (std::int32_t i = 0; i < threads; ++i) {
          jobs[i] = {w, w->stages[static_cast<std::size_t>(i)], s, i, threads, dt, order_key};
        }
        for (std::int32_t i = 1; i < threads; ++i) tasks[i] = os::api().task_new_(worker_main, &jobs[i]);
        worker_main(&jobs[0]);
        // A part whose task could not start runs here, so no rows are left out.
        for (std::int32_t i = 1; i < threads; ++i) {
          if (tasks[i] != nullptr) {
            os::api().task_join_(tasks[i]);
          } else {
            worker_main(&jobs[i]);
          }
        }
        apply_visits(w);
      } else {
        run_system(w, w->main(), s, 0, 1, dt, nullptr, order_key);
      }
    }
    wd.readonly_end();
    if (!pipeline_alive()) break;
  }
  wd.set_scope(scope);
  w->info.systems_ran_frame = ran;
}

void world::run_pipeline(entity_t pipeline, float delta_time) const {
  if (impl()->pipelines.count(pipeline) == 0) fatal("kecs: entity " + std::to_string(pipeline) + " is no pipeline");
  run_ops(impl(), pipeline, delta_time);
}

float world::frame_begin(float delta_time) const {
  world_impl* w = impl();
  auto now = std::chrono::steady_clock::now();
  if (delta_time == 0) {
    delta_time = w->has_last_frame ? std::chrono::duration<float>(now - w->last_frame).count() : 1.0f / 60.0f;
  }
  w->last_frame = now;
  w->has_last_frame = true;
  w->info.delta_time_raw = delta_time;
  w->info.delta_time = delta_time * w->info.time_scale;
  w->info.world_time_total += w->info.delta_time;
  w->frame_alloc_start = os::allocation_count();
  return w->info.delta_time;
}

void world::frame_end() const {
  world_impl* w = impl();
  w->info.frame_count_total++;
  w->info.allocations_frame = os::allocation_count() - w->frame_alloc_start;
}

bool world::progress(float delta_time) const {
  world_impl* w = impl();
  float dt = frame_begin(delta_time);
  run_ops(w, default_pipeline(w)->entity, dt);
  frame_end();
  return !w->quit;
}

void world::measure_system_time(bool on) const { impl()->measure_system_time = on; }
void world::measure_frame_time(bool on) const { impl()->measure_frame_time = on; }

void world::set_task_threads(std::int32_t count) const {
  if (count < 1) count = 1;
  impl()->task_threads = count;
  set_stage_count(count);
}

std::int32_t world::get_task_threads() const { return impl()->task_threads; }

}  // namespace kecs
