// Systems: creation, deletion, their records and running one.

#include <chrono>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

system_impl* system_of(world_impl* w, entity_t e) {
  auto it = w->systems.find(e);
  return it == w->systems.end() ? nullptr : it->second;
}

namespace {

void system_free(world_impl* w, system_impl* s) {
  if (s->ctx_free) s->ctx_free(s->ctx);
  if (s->query) {
    auto it = w->query_entities.find(s->info.entity);
    if (it != w->query_entities.end() && it->second == s->query) w->query_entities.erase(it);
    query_free(w, s->query);
  }
  s->~system_impl();
  os::free(s);
}

}  // namespace

void system_delete(world_impl* w, entity_t e) {
  auto it = w->systems.find(e);
  if (it == w->systems.end()) return;
  system_impl* s = it->second;
  w->systems.erase(it);
  if (s->running.load() > 0) {
    s->doomed = true;
  } else {
    system_free(w, s);
  }
  w->system_version++;
}

void systems_fini(world_impl* w) {
  for (auto& [e, s] : w->systems) system_free(w, s);
  w->systems.clear();
  for (auto& [e, p] : w->pipelines) {
    auto it = w->query_entities.find(e);
    if (it != w->query_entities.end() && it->second == p->query) w->query_entities.erase(it);
    query_free(w, p->query);
    p->~pipeline_impl();
    os::free(p);
  }
  w->pipelines.clear();
}

kecs::entity make_system(stage_impl* s_, world_impl* w, const query_desc& desc_, const system_config& config,
                         std::function<void(iter&)> fn) {
  if (w->readonly) fatal("kecs: cannot create system \"" + config.name + "\" while the world is read-only");
  entity_t e = definition_entity(w, s_, config.name);
  if (w->systems.count(e) != 0) fatal("kecs: system " + path_of(w, e, "::", "::") + " exists already");
  add_now(w, e, System);
  if (config.phase != 0) add_now(w, e, pair(DependsOn, config.phase));
  void* mem = os::malloc(sizeof(system_impl));
  auto* s = new (mem) system_impl();
  s->info.entity = e;
  s->phase = config.phase;
  s->info.multi_threaded = config.multi_threaded;
  s->info.immediate = config.immediate;
  s->callback = std::move(fn);
  s->ctx = config.ctx;
  s->ctx_free = config.ctx_free;
  if (!desc_.terms.empty()) {
    s->query = definition_query(w, desc_, e, true);
    s->info.has_query = true;
    s->info.query = kecs::query(w->main(), s->query);
  }
  w->systems[e] = s;
  w->system_version++;
  return kecs::entity(s_, e);
}

const system_info_t* world::system_info(entity_t e) const {
  system_impl* s = system_of(impl(), e);
  return s ? &s->info : nullptr;
}

bool world::system_active(entity_t e) const {
  system_impl* s = system_of(impl(), e);
  if (s == nullptr) return false;
  if (s->query == nullptr) return true;
  iter it;
  iter_init(it, impl(), s_, s->query);
  it.passive_ = true;  // asking leaves the system's change detection alone
  bool any = it.next();
  it.fini();
  return any;
}

void pipeline_delete(world_impl* w, entity_t e) {
  auto it = w->pipelines.find(e);
  if (it == w->pipelines.end()) return;
  query_free(w, it->second->query);
  it->second->~pipeline_impl();
  os::free(it->second);
  w->pipelines.erase(it);
  if (w->current_pipeline == e) w->current_pipeline = 0;
}

void world::set_system_ctx(entity_t e, void* ctx, void (*ctx_free)(void*)) const {
  system_impl* s = system_of(impl(), e);
  if (s == nullptr) fatal("kecs: entity " + std::to_string(e) + " is no system");
  if (s->ctx_free && s->ctx != ctx) s->ctx_free(s->ctx);
  s->ctx = ctx;
  s->ctx_free = ctx_free;
}

void* world::get_system_ctx(entity_t e) const {
  system_impl* s = system_of(impl(), e);
  return s ? s->ctx : nullptr;
}

// A run of commands that ends a system's part of an ordered merge (after its last result).
constexpr std::uint64_t kAfterWalk = (1ull << 48) - 1;

void run_system(world_impl* w, stage_impl* stage, system_impl* s, std::int32_t index, std::int32_t count, float dt,
                void* param, std::uint64_t order_key) {
  auto start = w->measure_system_time ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  s->running++;
  kecs::world sw(stage);
  bool immediate = s->info.immediate && !stage->async;
  if (immediate) {
    sw.defer_suspend();
  } else {
    sw.defer_begin();
  }
  iter it;
  if (s->query != nullptr) {
    iter_init(it, w, stage, s->query);
    it.worker_index_ = index;
    it.worker_count_ = count < 1 ? 1 : count;
  } else {
    it.w_ = w;
    it.stage_ = stage;
    it.single_ = true;
    it.count_ = 0;
  }
  it.delta_time_ = dt;
  it.system_ = s->info.entity;
  it.ctx_ = s->ctx;
  it.param_ = param;
  if (order_key != 0) {
    stage->marks.push_back({order_key, stage->commands.size()});
    if (s->query != nullptr) it.order_key_ = order_key;
  }
  s->callback(it);
  it.fini();
  if (order_key != 0) stage->marks.push_back({order_key | kAfterWalk, stage->commands.size()});
  if (immediate) {
    sw.defer_resume();
  } else {
    sw.defer_end();
  }
  // Worker 0 keeps the system's figures; other workers of the same run leave them alone.
  if (index == 0) {
    s->info.invoke_count++;
    if (w->measure_system_time) {
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      s->info.time_spent += secs;
      w->info.system_time_total += secs;
    }
  }
  // Deletion happens on the owning thread, so a doomed system is never run by workers.
  if (--s->running == 0 && s->doomed) system_free(w, s);
}

void world::run(entity_t system, float delta_time, void* param) const { run_worker(system, 0, 1, delta_time, param); }

void world::run_worker(entity_t system, std::int32_t index, std::int32_t count, float delta_time, void* param) const {
  system_impl* s = system_of(impl(), system);
  if (s == nullptr) fatal("kecs: run of entity " + std::to_string(system) + ", which is no system");
  run_system(impl(), s_, s, index, count, delta_time, param);
}

}  // namespace kecs
