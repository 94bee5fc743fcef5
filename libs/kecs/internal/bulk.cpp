// Whole-world questions and bulk operations that callers use instead of one call per entity.

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/internal/world_impl.h"

#include <algorithm>
#include <mutex>

namespace kecs {

std::uint32_t world::entity_index_limit() const {
  world_impl* w = impl();
  std::lock_guard<std::mutex> lock(w->id_mutex);
  return w->next_index;
}

const void* world::get(entity_t e, id_t id, column_hint& hint) const {
  world_impl* w = impl();
  const record_t* r = w->record(e);
  if (r == nullptr || r->table == nullptr) return nullptr;
  const table_impl* t = r->table;
  if (hint.table != t || hint.id != id) {
    hint.table = t;
    hint.id = id;
    hint.column = t->column_index(id);
  }
  if (hint.column < 0) return nullptr;
  const column_t& c = t->columns[static_cast<std::size_t>(hint.column)];
  return c.data + c.ti->size * static_cast<std::size_t>(r->row);
}

namespace {

using value_ref = world::value_ref;

bool plan_fits(world_impl* w, std::span<const value_ref> values) {
  const entity_plan_t& plan = w->entity_plan;
  if (plan.observer_version != w->observer_version || plan.ids.size() != values.size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const id_t id = values[i].id;
    if (plan.ids[i] != id || plan.infos[i] != type_info_of(w, id)) return false;
    const record_t* r = is_pair(id) ? nullptr : w->record(id);
    if ((r != nullptr ? r->table : nullptr) != plan.component_tables[i]) return false;
  }
  return true;
}

// The tables one add at a time passes, and whether an entity may skip them: an observer
// of several terms (or of a pattern, another source, upward) could match an intermediate
// table differently from the final one, a component with (With, X) brings X along between
// its events, and an id given twice is set twice.
void make_plan(world_impl* w, std::span<const value_ref> values) {
  entity_plan_t& plan = w->entity_plan;
  plan.ids.clear();
  plan.component_tables.clear();
  plan.infos.clear();
  plan.passed.clear();
  plan.columns.clear();
  plan.heard_add.assign(values.size(), 0);
  plan.heard_set.assign(values.size(), 0);
  plan.direct = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const id_t id = values[i].id;
    plan.ids.push_back(id);
    plan.infos.push_back(type_info_of(w, id));
    const record_t* r = is_pair(id) ? nullptr : w->record(id);
    plan.component_tables.push_back(r != nullptr ? r->table : nullptr);
    if (r == nullptr || is_wildcard(id)) plan.direct = false;
    if (r != nullptr && r->table != nullptr) {
      for (id_t x : r->table->type)
        if (is_pair(x) && pair_first(x) == With) plan.direct = false;
    }
    for (std::size_t j = 0; j < i; ++j)
      if (values[j].id == id) plan.direct = false;
  }
  for (const observer_impl* o : w->observer_order) {
    if (!plan.direct) break;
    if (o->tables_only) continue;  // tables are made in the same order either way
    const auto& terms = o->query->desc.terms;
    bool named = false;
    for (const term_t& term : terms)
      for (const value_ref& v : values) named = named || id_match(v.id, term.id);
    if (!named) continue;
    const term_t& term = terms.front();
    if (terms.size() != 1 || is_wildcard(term.id) || term.src != src_kind::This || term.trav_flags != TravSelf ||
        term.oper != oper_kind::And || term.inout == inout_kind::Filter) {
      plan.direct = false;
      break;
    }
    const auto& events = o->events;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].id != term.id) continue;
      if (std::find(events.begin(), events.end(), OnAdd) != events.end()) plan.heard_add[i] = 1;
      if (std::find(events.begin(), events.end(), OnSet) != events.end()) plan.heard_set[i] = 1;
    }
  }
  // The tables are made only for an entity that will pass them, in the order one add at a
  // time makes them: tables are numbered in creation order, which queries walk.
  if (plan.direct) {
    table_impl* t = w->root;
    for (const value_ref& v : values) {
      t = table_with(w, t, v.id);
      plan.passed.push_back(t);
    }
    for (const value_ref& v : values) plan.columns.push_back(t->column_index(v.id));
  }
  plan.observer_version = w->observer_version;
}

}  // namespace

result<kecs::entity> world::entity_with(std::span<const value_ref> values) const {
  world_impl* w = impl();
  for (const value_ref& v : values) {
    const type_info_t* ti = type_info_of(w, v.id);
    if (ti == nullptr) {
      return result<kecs::entity>::failure("kecs: entity_with of id " + std::to_string(v.id) +
                                           ": the id carries no data");
    }
    if (v.value == nullptr || ti->size != v.size) {
      return result<kecs::entity>::failure("kecs: entity_with of " + path_of(w, ti->component, "::", "::") +
                                           ": value of " + std::to_string(v.value == nullptr ? 0 : v.size) +
                                           " bytes, component of " + std::to_string(ti->size));
    }
  }
  bool direct = !deferring(s_) && !w->readonly && s_->scope == 0 && w->not_observers == 0 && !values.empty();
  for (std::size_t i = 0; i < values.size() && direct; ++i) {
    const type_hooks_t& hooks = type_info_of(w, values[i].id)->hooks;
    direct = !hooks.on_add && !hooks.on_set && !hooks.on_replace;
  }
  if (direct && !plan_fits(w, values)) make_plan(w, values);
  direct = direct && w->entity_plan.direct;
  if (!direct) {
    kecs::entity e = entity();
    for (const value_ref& v : values) (void)e.set_ptr(v.id, v.size, v.value);
    return e;
  }

  // Made in its final table at once (one row built, no moves), then the events of each
  // add and set in order. The tables an entity passes one add at a time see the same
  // structural change they would.
  const entity_t e = new_entity_id(w);
  make_record(w, e, w->root);
  const vec<table_impl*>& passed = w->entity_plan.passed;
  for (std::size_t i = 0; i + 1 < passed.size(); ++i) {
    passed[i]->structural_dirty++;
    for (column_t& c : passed[i]->columns) c.dirty++;
  }
  table_impl* final_table = passed.back();
  move_entity(w, e, w->record(e), final_table, 0, 0);
  const std::uint64_t observer_version = w->observer_version;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const value_ref& v = values[i];
    const entity_plan_t& plan = w->entity_plan;
    record_t* r = w->record(e);
    if (r == nullptr) break;  // a callback deleted it
    // Until a callback changes the entity or the observers, events nobody hears are left
    // out; after that each add and set goes the ordinary way (an id a callback took away
    // meanwhile is added again by the set, with its events).
    bool planned = r->table == final_table && w->observer_version == observer_version;
    if (!planned || plan.heard_add[i]) {
      if (r->table->type_index_of(v.id) >= 0) emit(w, OnAdd, e, v.id, r->table, r->row);
      r = w->record(e);
      if (r == nullptr) break;
      planned = planned && r->table == final_table && w->observer_version == observer_version;
    }
    if (!planned) {
      set_now(w, e, v.id, v.value, false);
      continue;
    }
    // The set as set_now makes it: no on_replace or on_set hook runs here.
    column_t& c = final_table->columns[static_cast<std::size_t>(plan.columns[i])];
    assign(c.ti, c.data + c.ti->size * static_cast<std::size_t>(r->row), v.value, false);
    c.dirty++;
    if (plan.heard_set[i]) emit(w, OnSet, e, v.id, r->table, r->row);
  }
  return kecs::entity(s_, e);
}

}  // namespace kecs
