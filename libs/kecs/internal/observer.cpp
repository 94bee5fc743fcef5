// Observers: which events trigger them, firing, creation and removal.

#include <algorithm>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

static bool observes(const observer_impl* o, entity_t event) {
  return std::find(o->events.begin(), o->events.end(), event) != o->events.end();
}

namespace {

// A disabled observer, or one in a disabled scope (a module), does not fire.
bool observer_disabled(world_impl* w, observer_impl* o) {
  if (o->disabled_seen == w->disabled_version) return o->disabled;
  bool disabled = false;
  entity_t cur = o->entity;
  for (int depth = 0; depth < 256 && cur != 0 && !disabled; ++depth) {
    record_t* r = w->record(cur);
    if (r == nullptr || r->table == nullptr) break;
    disabled = r->table->has_disabled;
    cur = kecs::table(w, r->table).target(ChildOf);
  }
  o->disabled = disabled;
  o->disabled_seen = w->disabled_version;
  return disabled;
}

// Fires the observers of `event` that one of `ids` triggers. Plain events trigger through
// the observers' positive terms; `via_not` ones through their Not terms. Filter terms
// never trigger: they only constrain the match.
void run_fires(world_impl* w, entity_t event, entity_t e, std::size_t begin);

// Whether one of the observer's positive, non-filter terms names `id` (patterns included);
// `fixed_only` tells whether every such term has a fixed source entity.
bool names_for_event(const observer_impl* o, id_t id, bool* fixed_only) {
  bool named = false;
  *fixed_only = true;
  for (const term_t& t : o->query->desc.terms) {
    if (t.oper == oper_kind::Not || t.inout == inout_kind::Filter || !id_match(id, t.id)) continue;
    named = true;
    if (t.src != src_kind::Entity) *fixed_only = false;
  }
  return named;
}

// The candidates of a single-id event, made on first use after any observer change. Many
// distinct pair ids (a relation to many targets) would grow the cache without end, so it
// starts over past a bound.
const vec<observer_candidate_t>& candidates_of(world_impl* w, entity_t event, id_t id) {
  constexpr std::size_t kMaxCached = 4096;
  if (w->candidates_version != w->observer_version || w->observer_candidates.size() >= kMaxCached) {
    w->observer_candidates.clear();
    w->candidates_version = w->observer_version;
  }
  auto [at, fresh] = w->observer_candidates.try_emplace(event_id_key_t{event, id});
  if (fresh) {
    for (observer_impl* o : w->observer_order) {
      bool fixed_only = false;
      if (!observes(o, event) || !names_for_event(o, id, &fixed_only)) continue;
      at->second.push_back({o, fixed_only});
    }
  }
  return at->second;
}

void fire_observers(world_impl* w, entity_t event, entity_t e, const id_t* ids, std::size_t id_count, bool via_not) {
  if (w->observers.empty() || w->finishing) return;
  if (via_not && w->not_observers == 0) return;
  if (id_count == 1 && !via_not) {
    // The usual event (one id, positive terms): its candidates come from the cache, which
    // lists what the walk over every observer below would find for any entity, less the
    // fixed-source check that depends on the entity.
    const vec<observer_candidate_t>& cached = candidates_of(w, event, ids[0]);
    if (cached.empty()) return;
    vec<fire_t>& list = w->fire_scratch;
    const std::size_t begin = list.size();
    for (const observer_candidate_t& candidate : cached) {
      if (candidate.check_source) {
        bool fires = false;
        for (const term_t& t : candidate.observer->query->desc.terms) {
          if (t.oper == oper_kind::Not || t.inout == inout_kind::Filter || !id_match(ids[0], t.id)) continue;
          if (t.src_entity == e) fires = true;
        }
        if (!fires) continue;
      }
      list.push_back({candidate.observer->entity, ids[0]});
    }
    run_fires(w, event, e, begin);
    return;
  }
  // Fast exit for ids no observer names, directly or through a pattern.
  bool observed = false;
  for (std::size_t k = 0; k < id_count && !observed; ++k) {
    id_t id = ids[k];
    if (w->observed_ids.count(id) || w->observed_ids.count(Wildcard) || w->observed_ids.count(Any)) observed = true;
    if (is_pair(id)) {
      entity_t r = pair_first(id), t = pair_second(id);
      for (id_t pattern : {pair(r, Wildcard), pair(Wildcard, t), pair(Wildcard, Wildcard), pair(r, Any), pair(Any, t), pair(Any, Any)})
        if (w->observed_ids.count(pattern)) observed = true;
    }
  }
  if (!observed) return;
  // Snapshot the candidates, in creation order: a callback may add or delete observers.
  // An observer fires once for the whole change, with the first of its ids that changed.
  // The snapshot is a stretch of one scratch list that nested events extend and give back,
  // so steady events allocate nothing.
  vec<fire_t>& list = w->fire_scratch;
  const std::size_t begin = list.size();
  for (observer_impl* o : w->observer_order) {
    if (!observes(o, event) || (via_not && !o->has_not)) continue;
    bool found = false;
    for (std::size_t k = 0; k < id_count && !found; ++k) {
      id_t id = ids[k];
      for (const term_t& t : o->query->desc.terms) {
        if ((t.oper == oper_kind::Not) != via_not) continue;
        if (t.inout == inout_kind::Filter) continue;
        if (!id_match(id, t.id)) continue;
        if (t.src == src_kind::Entity && t.src_entity != e) continue;
        list.push_back({o->entity, id});
        found = true;
        break;
      }
    }
  }
  run_fires(w, event, e, begin);
}

// Runs the fires listed from `begin` on in the scratch list, then gives the stretch back.
void run_fires(world_impl* w, entity_t event, entity_t e, std::size_t begin) {
  vec<fire_t>& list = w->fire_scratch;
  const std::size_t end = list.size();
  // Observers deleted by a callback are freed once no event is running any more.
  w->emit_depth++;
  for (std::size_t k = begin; k < end; ++k) {
    const fire_t fire = list[k];
    auto found = w->observers.find(fire.observer);
    if (found == w->observers.end()) continue;
    observer_impl* o = found->second;
    if (observer_disabled(w, o)) continue;
    record_t* r = w->record(e);
    if (r == nullptr) break;
    table_impl* t = r->table;
    std::int32_t at = r->row;
    iter it;
    iter_init(it, w, w->main(), o->query);
    it.single_ = true;
    it.event_ = event;
    it.event_id_ = fire.id;
    it.system_ = o->entity;
    it.ctx_ = o->ctx;
    it.table_ = t;
    it.entities_ = &t->entities[static_cast<std::size_t>(at)];
    it.count_ = 1;
    if (!evaluate(w, o->query, o->query->has_this ? t : nullptr, &it, at)) continue;
    it.table_ = t;
    it.entities_ = &t->entities[static_cast<std::size_t>(at)];
    it.count_ = 1;
    o->callback(it);
    it.table_ = nullptr;
  }
  list.resize(begin);
  if (--w->emit_depth == 0 && !w->retired_observers.empty()) {
    vec<observer_impl*> retired;
    retired.swap(w->retired_observers);
    for (observer_impl* o : retired) observer_free(w, o);
  }
}

}  // namespace

void emit(world_impl* w, entity_t event, entity_t e, id_t id, table_impl*, std::int32_t) {
  fire_observers(w, event, e, &id, 1, false);
}

void emit_ids(world_impl* w, entity_t event, entity_t e, const id_t* ids, std::size_t id_count, table_impl*,
              std::int32_t) {
  fire_observers(w, event, e, ids, id_count, false);
}

void emit_table_created(world_impl* w, table_impl* t) {
  if (w->table_observers == 0 || w->finishing) return;
  // Candidates first, in creation order: a callback may make tables or observers.
  std::vector<fire_t> candidates;
  for (observer_impl* o : w->observer_order) {
    if (!observes(o, OnTableCreate)) continue;
    for (const term_t& term : o->query->desc.terms) {
      if (term.oper == oper_kind::Not || term.inout == inout_kind::Filter) continue;
      const auto hit = std::find_if(t->type.begin(), t->type.end(), [&](id_t id) { return id_match(id, term.id); });
      if (hit == t->type.end()) continue;
      candidates.push_back({o->entity, *hit});
      break;
    }
  }
  w->emit_depth++;
  for (const fire_t& fire : candidates) {
    auto found = w->observers.find(fire.observer);
    if (found == w->observers.end()) continue;
    observer_impl* o = found->second;
    if (observer_disabled(w, o)) continue;
    iter it;
    iter_init(it, w, w->main(), o->query);
    it.single_ = true;
    it.passive_ = true;
    it.event_ = OnTableCreate;
    it.event_id_ = fire.id;
    it.system_ = o->entity;
    it.ctx_ = o->ctx;
    it.table_ = t;
    it.count_ = 0;
    o->callback(it);
    it.table_ = nullptr;
  }
  if (--w->emit_depth == 0 && !w->retired_observers.empty()) {
    vec<observer_impl*> retired;
    retired.swap(w->retired_observers);
    for (observer_impl* o : retired) observer_free(w, o);
  }
}

void emit_not(world_impl* w, entity_t event, entity_t e, id_t id) {
  if (w->not_observers == 0 || w->record(e) == nullptr) return;
  fire_observers(w, event, e, &id, 1, true);
}

void observer_remove(world_impl* w, entity_t e) {
  auto found = w->observers.find(e);
  if (found == w->observers.end()) return;
  observer_impl* o = found->second;
  w->observers.erase(found);
  w->observer_version++;
  auto pos = std::find(w->observer_order.begin(), w->observer_order.end(), o);
  if (pos != w->observer_order.end()) w->observer_order.erase(pos);
  if (o->has_not) w->not_observers--;
  if (observes(o, OnTableCreate)) w->table_observers--;
  if (o->query && !o->tables_only) {
    for (const term_t& t : o->query->desc.terms) {
      auto it = w->observed_ids.find(t.id);
      if (it != w->observed_ids.end() && --it->second <= 0) w->observed_ids.erase(it);
    }
  }
  // A callback may delete its own observer: the callback must outlive its run.
  if (w->emit_depth > 0) {
    w->retired_observers.push_back(o);
  } else {
    observer_free(w, o);
  }
}

void observer_free(world_impl* w, observer_impl* o) {
  if (o->ctx_free) o->ctx_free(o->ctx);
  if (o->query) query_free(w, o->query);
  o->~observer_impl();
  os::free(o);
}

kecs::entity make_observer(stage_impl* s_, world_impl* w, const query_desc& desc_, const observer_config& config,
                           std::function<void(iter&)> fn) {
  if (w->readonly) fatal("kecs: cannot create an observer while the world is read-only");
  if (desc_.terms.empty()) fatal("kecs: an observer needs at least one term");
  if (config.events.empty()) fatal("kecs: an observer needs at least one event");
  entity_t e = definition_entity(w, s_, config.name);
  add_now(w, e, Observer);
  // An observer made again under the same name replaces the old one.
  observer_remove(w, e);
  void* mem = os::malloc(sizeof(observer_impl));
  auto* o = new (mem) observer_impl();
  o->entity = e;
  o->query = definition_query(w, desc_, e, false);
  o->events = config.events;
  o->tables_only = std::all_of(o->events.begin(), o->events.end(), [](entity_t ev) { return ev == OnTableCreate; });
  if (observes(o, OnTableCreate)) w->table_observers++;
  for (const term_t& t : o->query->desc.terms) {
    if (!o->tables_only) w->observed_ids[t.id]++;
    if (t.oper == oper_kind::Not) o->has_not = true;
  }
  if (o->tables_only) o->has_not = false;  // entity events never reach it
  if (o->has_not) w->not_observers++;
  o->callback = std::move(fn);
  o->ctx = config.ctx;
  o->ctx_free = config.ctx_free;
  w->observers[e] = o;
  w->observer_order.push_back(o);
  w->observer_version++;
  if (config.yield_existing && (observes(o, OnAdd) || observes(o, OnSet))) {
    entity_t event = observes(o, OnAdd) ? OnAdd : OnSet;
    kecs::world(s_).defer_begin();
    iter it;
    iter_init(it, w, s_, o->query);
    it.passive_ = true;  // like an event, not a write of the tables it visits
    it.event_ = event;
    it.system_ = e;
    it.ctx_ = o->ctx;
    o->callback(it);
    it.fini();
    kecs::world(s_).defer_end();
  }
  return kecs::entity(s_, e);
}

}  // namespace kecs
