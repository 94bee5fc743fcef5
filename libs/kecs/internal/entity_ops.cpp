// Entity operations: immediate changes with their events, deferred commands and merges.

#include <algorithm>
#include <chrono>
#include <thread>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

void unindex_name(world_impl* w, entity_t e);
void index_name(world_impl* w, entity_t e);
void forget_names(world_impl* w, entity_t e);

namespace detail {
void copy_bytes(void* dst, const void* src, std::int32_t count, const type_info_t* ti) {
  std::memcpy(dst, src, ti->size * static_cast<std::size_t>(count));
}
}  // namespace detail

void assign(const type_info_t* ti, void* dst, const void* src, bool move) {
  if (move && ti->hooks.move) {
    ti->hooks.move(dst, src, 1, ti);
  } else if (ti->hooks.copy) {
    ti->hooks.copy(dst, src, 1, ti);
  } else {
    std::memcpy(dst, src, ti->size);
  }
}

namespace {

void* column_ptr(const column_t& c, std::int32_t row) { return c.data + c.ti->size * static_cast<std::size_t>(row); }

// One value of a type whose copies are plain bytes: the common sizes without a call.
inline void copy_plain(void* dst, const void* src, std::size_t size) {
  switch (size) {
    case 4:
      std::memcpy(dst, src, 4);
      break;
    case 8:
      std::memcpy(dst, src, 8);
      break;
    default:
      std::memcpy(dst, src, size);
  }
}

// Row moves of long merges copy every value once: plain types go without their hook call.
inline void construct_from(const type_info_t* ti, void* dst, const void* src, bool move) {
  const copy_t hook = move && ti->hooks.move_ctor ? ti->hooks.move_ctor : ti->hooks.copy_ctor;
  if (hook == nullptr || hook == &detail::copy_bytes) {
    copy_plain(dst, src, ti->size);
  } else {
    hook(dst, src, 1, ti);
  }
}

void destroy(const type_info_t* ti, void* p) {
  if (ti->hooks.dtor) ti->hooks.dtor(p, 1, ti);
}

[[noreturn]] void not_alive(world_impl*, const char* what, entity_t e) {
  fatal(std::string("kecs: ") + what + ": entity " + std::to_string(e) + " (index " +
        std::to_string(entity_index(e)) + ", generation " + std::to_string(entity_generation(e)) +
        ") is not alive");
}

record_t* live_record(world_impl* w, entity_t e, const char* what) {
  record_t* r = w->record(e);
  if (r == nullptr) not_alive(w, what, e);
  if (r->table == nullptr) make_record(w, e, w->root);
  return r;
}

// Swap-removes a row; values in it are destroyed.
void table_remove_row(world_impl* w, table_impl* t, std::int32_t row) {
  std::int32_t last = t->count - 1;
  for (column_t& c : t->columns) {
    void* p = column_ptr(c, row);
    destroy(c.ti, p);
    if (row != last) {
      void* l = column_ptr(c, last);
      construct_from(c.ti, p, l, true);
      destroy(c.ti, l);
    }
    c.dirty++;
  }
  if (row != last) {
    entity_t moved = t->entities[static_cast<std::size_t>(last)];
    t->entities[static_cast<std::size_t>(row)] = moved;
    w->record_at(entity_index(moved))->row = row;
  }
  t->count--;
  t->structural_dirty++;
}

// The hooks that events of an id run: a component's own, or for a pair the hooks of the
// type that gives the pair its data (relation first, else target).
const type_hooks_t* event_hooks(world_impl* w, id_t id) {
  if (is_pair(id)) {
    const type_info_t* ti = type_info_of(w, id);
    return ti ? &ti->hooks : nullptr;
  }
  if (entity_index(id) >= w->type_infos.size() || w->type_infos[entity_index(id)] == nullptr) return nullptr;
  return &w->type_infos[entity_index(id)]->hooks;
}

// OnRemove observers first, then the type's on_remove hook, while the value is still there.
void fire_remove_events(world_impl* w, entity_t e, id_t id, record_t* r) {
  emit(w, OnRemove, e, id, r->table, r->row);
  const type_hooks_t* hooks = event_hooks(w, id);
  if (hooks == nullptr || !hooks->on_remove) return;
  r = w->record(e);
  // An observer that removed the id or deleted the entity ran the hook already.
  if (r == nullptr || r->table == nullptr || r->table->type_index_of(id) < 0) return;
  hooks->on_remove(entity(w->main(), e), get_ptr(w, e, id));
}

// The type's on_add hook, then OnAdd observers; a tag's add is also its set.
void fire_add_events(world_impl* w, entity_t e, id_t id, record_t* r) {
  const type_hooks_t* hooks = event_hooks(w, id);
  if (hooks != nullptr && hooks->on_add) hooks->on_add(entity(w->main(), e), get_ptr(w, e, id));
  r = w->record(e);
  if (r == nullptr) return;
  emit(w, OnAdd, e, id, r->table, r->row);
  if (type_info_of(w, id) != nullptr) return;
  r = w->record(e);
  if (r != nullptr && r->table->type_index_of(id) >= 0) emit(w, OnSet, e, id, r->table, r->row);
}

void fire_set_events(world_impl* w, entity_t e, id_t id, record_t* r) {
  const type_hooks_t* hooks = event_hooks(w, id);
  if (hooks != nullptr && hooks->on_set) hooks->on_set(entity(w->main(), e), get_ptr(w, e, id));
  r = w->record(e);
  if (r == nullptr) return;
  emit(w, OnSet, e, id, r->table, r->row);
}

// Whether an id names only live entities (a pair's elements by index).
bool id_live(world_impl* w, id_t id) {
  if (is_pair(id)) {
    auto element_live = [w](entity_t x) { return x == Wildcard || x == Any || alive_of(w, x) != 0; };
    return element_live(pair_first(id)) && element_live(pair_second(id));
  }
  return w->record(id) != nullptr;
}

void check_id(world_impl* w, id_t id, entity_t e, const char* what) {
  if (id == 0) fatal(std::string("kecs: ") + what + " of id 0 on entity " + std::to_string(e));
  if (is_pair(id)) {
    if (pair_first(id) == 0 || pair_second(id) == 0) {
      fatal(std::string("kecs: ") + what + " of pair " + std::to_string(id) + " with a 0 element on entity " + std::to_string(e));
    }
    // Pairs keep indexes only: one naming a dead entity would name whoever gets the index next.
    if (!is_wildcard(id) && !id_live(w, id)) {
      fatal(std::string("kecs: ") + what + " of pair (" + std::to_string(pair_first(id)) + ", " +
            std::to_string(pair_second(id)) + "), which names an index that is not alive, on entity " +
            std::to_string(e));
    }
    return;
  }
  if (is_wildcard(id)) return;
  if (w->record(id) == nullptr) {
    fatal(std::string("kecs: ") + what + " of id " + std::to_string(id) + " (index " +
          std::to_string(entity_index(id)) + ", generation " + std::to_string(entity_generation(id)) +
          "), which is not alive, on entity " + std::to_string(e));
  }
}

}  // namespace

void* get_ptr(world_impl* w, entity_t e, id_t id) {
  record_t* r = w->record(e);
  if (r == nullptr || r->table == nullptr) return nullptr;
  std::int32_t c = r->table->column_index(id);
  if (c < 0) return nullptr;
  return column_ptr(r->table->columns[static_cast<std::size_t>(c)], r->row);
}

void move_entity(world_impl* w, entity_t e, record_t* r, table_impl* dst, id_t, id_t) {
  table_impl* src = r->table;
  if (src == dst) return;
  std::int32_t src_row = r->row;
  table_grow(w, dst, dst->count + 1);
  std::int32_t dst_row = dst->count++;
  dst->entities[static_cast<std::size_t>(dst_row)] = e;
  // Both column lists are in id order: one walk pairs them without a search per column,
  // which merges of many structural commands feel.
  auto sc = src->columns.begin();
  const auto sc_end = src->columns.end();
  for (column_t& c : dst->columns) {
    void* p = column_ptr(c, dst_row);
    while (sc != sc_end && sc->id < c.id) ++sc;
    if (sc != sc_end && sc->id == c.id) {
      construct_from(c.ti, p, column_ptr(*sc, src_row), true);
    } else if (c.ti->hooks.ctor) {
      c.ti->hooks.ctor(p, 1, c.ti);
    } else {
      std::memset(p, 0, c.ti->size);
    }
    c.dirty++;
  }
  dst->structural_dirty++;
  table_remove_row(w, src, src_row);
  r->table = dst;
  r->row = dst_row;
}

void add_now(world_impl* w, entity_t e, id_t id) {
  check_id(w, id, e, "add");
  record_t* r = live_record(w, e, "add");
  table_impl* src = r->table;
  table_impl* dst = table_with(w, src, id);
  if (dst == src) return;
  bool child_of = is_pair(id) && pair_first(id) == ChildOf;
  if (child_of) {
    // One parent at a time: a new ChildOf replaces the old one.
    for (id_t x : src->type) {
      if (is_pair(x) && pair_first(x) == ChildOf && x != id) {
        remove_now(w, e, x);
        r = w->record(e);
        src = r->table;
        dst = table_with(w, src, id);
        break;
      }
    }
    unindex_name(w, e);
  }
  if (id == Disabled) w->disabled_version++;
  // Observers that exclude the id see the entity as it leaves their match.
  emit_not(w, OnRemove, e, id);
  r = w->record(e);
  if (r == nullptr) return;
  if (r->table != src) {
    dst = table_with(w, r->table, id);
    if (dst == r->table) return;
  }
  move_entity(w, e, r, dst, id, 0);
  if (child_of) index_name(w, e);
  fire_add_events(w, e, id, r);
  if (w->record(e) == nullptr) return;  // an observer deleted it
  // Components with (With, X) bring X along.
  if (!is_pair(id)) {
    record_t* cr = w->record(alive_of(w, id));
    if (cr != nullptr && cr->table != nullptr) {
      vec<id_t> with;
      for (id_t x : cr->table->type)
        if (is_pair(x) && pair_first(x) == With) with.push_back(alive_of(w, pair_second(x)));
      for (id_t x : with)
        if (x != 0 && w->record(e) != nullptr) add_now(w, e, x);
    }
  }
}

namespace {
// not_events: observers that exclude the id hear of the removal (not when clearing, which
// takes everything at once).
void remove_one(world_impl* w, entity_t e, id_t id, bool not_events) {
  record_t* r = w->record(e);
  if (r == nullptr) not_alive(w, "remove", e);
  if (r->table == nullptr) return;
  if (is_wildcard(id)) {
    vec<id_t> matches;
    for (id_t x : r->table->type)
      if (id_match(x, id)) matches.push_back(x);
    for (id_t x : matches) remove_one(w, e, x, not_events);
    return;
  }
  if (r->table->type_index_of(id) < 0) return;
  fire_remove_events(w, e, id, r);
  r = w->record(e);
  if (r == nullptr || r->table->type_index_of(id) < 0) return;  // an observer did it
  bool child_of = is_pair(id) && pair_first(id) == ChildOf;
  if (child_of) unindex_name(w, e);
  if (id == Disabled) w->disabled_version++;
  move_entity(w, e, r, table_without(w, r->table, id), 0, id);
  if (child_of) index_name(w, e);
  if (not_events) emit_not(w, OnAdd, e, id);
}
}  // namespace

void remove_now(world_impl* w, entity_t e, id_t id) { remove_one(w, e, id, true); }

void* ensure_now(world_impl* w, entity_t e, id_t id, bool* added) {
  record_t* r = live_record(w, e, "ensure");
  *added = false;
  if (r->table->type_index_of(id) < 0) {
    add_now(w, e, id);
    *added = true;
  }
  return get_ptr(w, e, id);
}

void set_now(world_impl* w, entity_t e, id_t id, const void* value, bool move) {
  type_info_t* ti = type_info_of(w, id);
  if (ti == nullptr) fatal("kecs: set of " + path_of(w, is_pair(id) ? alive_of(w, pair_first(id)) : id, "::", "::") + ", which carries no data");
  record_t* r = live_record(w, e, "set");
  if (r->table->type_index_of(id) < 0) {
    add_now(w, e, id);
    r = w->record(e);
    if (r == nullptr) return;
  }
  // Every set, the first included (the old value is then the constructed one).
  if (ti->hooks.on_replace) {
    void* old = get_ptr(w, e, id);
    if (old == nullptr) return;
    ti->hooks.on_replace(entity(w->main(), e), old, value);
    r = w->record(e);
    if (r == nullptr) return;
  }
  void* p = get_ptr(w, e, id);
  if (p == nullptr) return;
  assign(ti, p, value, move);
  std::int32_t c = r->table->column_index(id);
  r->table->columns[static_cast<std::size_t>(c)].dirty++;
  fire_set_events(w, e, id, r);
}

void modified_now(world_impl* w, entity_t e, id_t id) {
  record_t* r = live_record(w, e, "modified");
  std::int32_t c = r->table->column_index(id);
  if (c < 0) return;
  r->table->columns[static_cast<std::size_t>(c)].dirty++;
  fire_set_events(w, e, id, r);
}

void clear_now(world_impl* w, entity_t e) {
  record_t* r = live_record(w, e, "clear");
  vec<id_t> type = r->table->type;
  for (auto it = type.rbegin(); it != type.rend(); ++it) remove_one(w, e, *it, false);
}

record_t* fire_delete_events(world_impl* w, entity_t e) {
  record_t* r = w->record(e);
  if (r == nullptr || r->table == nullptr) return r;
  // OnRemove for every id while the other values are still readable: each observer once,
  // then the type hooks.
  vec<id_t> type = r->table->type;
  if (std::find(type.begin(), type.end(), Disabled) != type.end()) w->disabled_version++;
  emit_ids(w, OnRemove, e, type.data(), type.size(), r->table, r->row);
  for (id_t id : type) {
    const type_hooks_t* hooks = event_hooks(w, id);
    if (hooks == nullptr || !hooks->on_remove) continue;
    r = w->record(e);
    if (r == nullptr) return nullptr;
    if (r->table->type_index_of(id) >= 0) hooks->on_remove(entity(w->main(), e), get_ptr(w, e, id));
  }
  return w->record(e);
}

static void collect_with_id(world_impl* w, id_t id, vec<std::pair<entity_t, id_t>>* out) {
  auto it = w->tables_by_id.find(id);
  if (it == w->tables_by_id.end()) return;
  for (table_impl* t : it->second) {
    for (std::int32_t row = 0; row < t->count; ++row) {
      entity_t holder = t->entities[static_cast<std::size_t>(row)];
      for (id_t x : t->type)
        if (id_match(x, id)) out->emplace_back(holder, x);
    }
  }
}

void delete_now(world_impl* w, entity_t e) {
  record_t* r = w->record(e);
  if (r == nullptr) return;
  if (e < kFirstUserId) fatal("kecs: cannot delete built-in entity " + path_of(w, e, "::", "::"));
  if (r->table == nullptr) make_record(w, e, w->root);
  // Children go first, deepest first.
  vec<entity_t> children;
  auto ch = w->tables_by_id.find(pair(ChildOf, e));
  if (ch != w->tables_by_id.end()) {
    for (table_impl* t : ch->second)
      for (std::int32_t row = 0; row < t->count; ++row) children.push_back(t->entities[static_cast<std::size_t>(row)]);
  }
  for (entity_t c : children) delete_now(w, c);
  // Every id that names the entity is removed from its holders.
  vec<std::pair<entity_t, id_t>> holders;
  collect_with_id(w, e, &holders);
  collect_with_id(w, pair(e, Wildcard), &holders);
  collect_with_id(w, pair(Wildcard, e), &holders);
  for (const auto& [holder, id] : holders)
    if (holder != e && w->record(holder) != nullptr) remove_now(w, holder, id);

  r = fire_delete_events(w, e);
  if (r == nullptr) return;
  auto sys = w->systems.find(e);
  if (sys != w->systems.end()) system_delete(w, e);
  pipeline_delete(w, e);
  observer_remove(w, e);
  auto q = w->query_entities.find(e);
  if (q != w->query_entities.end()) {
    query_impl* qi = q->second;
    w->query_entities.erase(q);
    query_free(w, qi);
  }
  unindex_name(w, e);
  table_remove_row(w, r->table, r->row);
  forget_names(w, e);
  std::uint32_t index = entity_index(e);
  if (index < w->type_infos.size() && w->type_infos[index] != nullptr) {
    w->retired_type_infos.push_back(w->type_infos[index]);
    w->type_infos[index] = nullptr;
    w->component_count--;
    w->info.component_id_count = w->component_count;
  }
  std::lock_guard<std::mutex> lock(w->id_mutex);
  r->alive = false;
  r->table = nullptr;
  r->generation = static_cast<std::uint16_t>((r->generation + 1) & 0xffffu);
  w->free_ranges.push_back({index, index + 1});
}

// ---------------------------------------------------------------------------------
// Deferred commands

void* arena_t::alloc(std::size_t size, std::size_t alignment) {
  if (alignment == 0) alignment = 1;
  while (true) {
    if (current < blocks.size()) {
      block& b = blocks[current];
      // Aligned by address: blocks are only as aligned as the allocation hook makes them.
      auto base = reinterpret_cast<std::uintptr_t>(b.data);
      std::size_t start = static_cast<std::size_t>(((base + used + alignment - 1) & ~(alignment - 1)) - base);
      if (start + size <= b.size) {
        used = start + size;
        return b.data + start;
      }
      ++current;
      used = 0;
      continue;
    }
    std::size_t bytes = std::max<std::size_t>(64 * 1024, size + alignment);
    blocks.push_back({static_cast<std::uint8_t*>(os::malloc(bytes)), bytes});
  }
}

arena_t::~arena_t() {
  for (block& b : blocks) os::free(b.data);
}

bool deferring(stage_impl* s) {
  return s->suspend == 0 && (s->defer > 0 || s->async || s->world->readonly);
}

stage_impl* new_stage(world_impl* w, std::int32_t id, bool async) {
  void* mem = os::malloc(sizeof(stage_impl));
  auto* s = new (mem) stage_impl();
  s->world = w;
  s->id = id;
  s->async = async;
  return s;
}

void discard_commands(stage_impl* s) {
  for (command_t& c : s->commands)
    if (c.value != nullptr && c.ti != nullptr) destroy(c.ti, c.value);
  s->commands.clear();
  s->names.clear();
  s->arena.reset();
  s->marks.clear();
  s->visits.clear();
}

void free_stage(stage_impl* s) {
  discard_commands(s);
  s->~stage_impl();
  os::free(s);
}

namespace {

// Long merges are mostly adds and removes of ids that nothing watches, and most of their
// cost is moving each column's value from row to row. Such a move is done at once in the
// entity lists and records, and its column work is put off: each column then replays the
// moves that touch it, in command order, so it ends exactly as moving entity by entity
// would leave it, while different columns replay on different threads.

// An add or remove of `id` that fires nothing and brings nothing along: no type hook, no
// observer that names it (also through a Not term) or a wildcard, no (With, X) on it, not
// a built-in (some keep their own counts), no pair (ChildOf renames, pairs have more
// observer patterns).
bool quiet_id(world_impl* w, id_t id) {
  if (is_pair(id) || is_wildcard(id) || id < kFirstUserId) return false;
  if (!w->observers.empty() &&
      (w->observed_ids.count(id) != 0 || w->observed_ids.count(Wildcard) != 0 || w->observed_ids.count(Any) != 0)) {
    return false;
  }
  const type_hooks_t* hooks = event_hooks(w, id);
  if (hooks != nullptr && (hooks->on_add || hooks->on_remove)) return false;
  record_t* cr = w->record(alive_of(w, id));
  if (cr != nullptr && cr->table != nullptr) {
    for (id_t x : cr->table->type)
      if (is_pair(x) && pair_first(x) == With) return false;
  }
  return true;
}

column_t* column_for(table_impl* t, id_t id) {
  const std::int32_t c = t->column_index(id);
  return c < 0 ? nullptr : &t->columns[static_cast<std::size_t>(c)];
}

// One column's part of the pending moves, in order: what move_entity and table_remove_row
// do to that column. With a stream, the moves as they are handed over, until it closes.
void replay_column(world_impl* w, id_t id, replay_stream_t* stream) {
  // The moves mostly shuttle between a few tables: remember where the column sits in
  // them. Change counts are added up here and written once: the column records of one
  // table share cache lines, and other threads replay their neighbours.
  struct seen_t {
    table_impl* table = nullptr;
    column_t* column = nullptr;
    std::uint32_t writes = 0;
  };
  constexpr std::size_t kSeen = 4;
  seen_t seen[kSeen];
  std::size_t next = 0;
  // `keep` is never given up: the source's entry while the destination's is found.
  auto find = [&](table_impl* t, const seen_t* keep) -> seen_t* {
    for (seen_t& k : seen)
      if (k.table == t) return &k;
    seen_t* slot = &seen[next++ % kSeen];
    if (slot == keep) slot = &seen[next++ % kSeen];
    if (slot->column != nullptr) slot->column->dirty += slot->writes;
    *slot = {t, column_for(t, id), 0};
    return slot;
  };
  const pending_move_t* moves = stream != nullptr ? stream->moves : w->pending_moves.data();
  std::size_t done = 0;
  for (;;) {
    const std::size_t end = stream != nullptr ? stream->handed.load(std::memory_order_acquire) : w->pending_moves.size();
    if (done == end) {
      // The last moves are handed over before the close.
      if (stream == nullptr || (stream->closed.load(std::memory_order_acquire) &&
                                stream->handed.load(std::memory_order_acquire) == done)) {
        break;
      }
      std::this_thread::yield();
      continue;
    }
    const pending_move_t& m = moves[done++];
    seen_t* from = find(m.src, nullptr);
    seen_t* to = find(m.dst, from);
    if (to->column != nullptr) {
      const column_t& c = *to->column;
      void* p = column_ptr(c, m.dst_row);
      if (from->column != nullptr) {
        construct_from(c.ti, p, column_ptr(*from->column, m.src_row), true);
      } else if (c.ti->hooks.ctor) {
        c.ti->hooks.ctor(p, 1, c.ti);
      } else {
        std::memset(p, 0, c.ti->size);
      }
      to->writes++;
    }
    if (from->column != nullptr) {
      const column_t& c = *from->column;
      void* p = column_ptr(c, m.src_row);
      destroy(c.ti, p);
      if (m.src_row != m.src_last) {
        void* l = column_ptr(c, m.src_last);
        construct_from(c.ti, p, l, true);
        destroy(c.ti, l);
      }
      from->writes++;
    }
  }
  for (const seen_t& k : seen)
    if (k.column != nullptr) k.column->dirty += k.writes;
}

struct replay_job {
  world_impl* w;
  const id_t* ids;
  std::size_t count;
  std::size_t first;
  std::size_t step;
};

void* replay_main(void* arg) {
  auto* job = static_cast<replay_job*>(arg);
  for (std::size_t k = job->first; k < job->count; k += job->step) replay_column(job->w, job->ids[k], nullptr);
  return nullptr;
}

// A share of a stream: one column each, so columns keep up with the moves side by side.
void* stream_main(void* arg) {
  auto* share = static_cast<replay_stream_t::share_t*>(arg);
  // A task hook that runs the task on the merging thread itself would wait here for moves
  // that thread can no longer hand over: such a share waits for the close instead.
  if (std::this_thread::get_id() == share->stream->merger && !share->stream->closed.load(std::memory_order_acquire)) {
    share->skipped = true;
    return nullptr;
  }
  replay_column(share->w, share->stream->ids[share->first], share->stream);
  return nullptr;
}

// The columns of the pending moves' tables, each once.
vec<id_t> pending_columns(world_impl* w) {
  vec<id_t> ids;
  for (table_impl* t : w->pending_tables)
    for (const column_t& c : t->columns) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Below this many moves the replay stays on the merging thread: handing columns out
// costs more than it saves.
constexpr std::size_t kSpreadMoves = 2048;

// Does the column work of the pending moves. Columns never share memory, so they replay
// side by side; the merging thread takes its share and waits for the rest.
void flush_moves(world_impl* w) {
  replay_stream_t& stream = w->stream;
  if (stream.running) {
    // The replay is under way: hand over the rest, close, wait. A share whose task could
    // not start runs here.
    stream.handed.store(w->pending_moves.size(), std::memory_order_release);
    stream.closed.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < stream.tasks.size(); ++i) {
      if (stream.tasks[i] != nullptr) os::api().task_join_(stream.tasks[i]);
      if (stream.tasks[i] == nullptr || stream.shares[i].skipped) stream_main(&stream.shares[i]);
    }
    stream.tasks.clear();
    stream.shares.clear();
    stream.running = false;
    stream.closed.store(false, std::memory_order_relaxed);
    stream.handed.store(0, std::memory_order_relaxed);
    w->pending_moves.clear();
    w->pending_tables.clear();
    return;
  }
  if (w->pending_moves.empty()) return;
  const vec<id_t> ids = pending_columns(w);
  w->pending_tables.clear();
  constexpr std::size_t kMaxThreads = 64;
  std::size_t threads = std::min<std::size_t>({static_cast<std::size_t>(std::max(w->merge_threads, 1)), ids.size(), kMaxThreads});
  if (w->pending_moves.size() < kSpreadMoves) threads = 1;
  replay_job jobs[kMaxThreads];
  os::task_t* tasks[kMaxThreads] = {};
  for (std::size_t i = 0; i < threads; ++i) jobs[i] = {w, ids.data(), ids.size(), i, threads};
  for (std::size_t i = 1; i < threads; ++i) tasks[i] = os::api().task_new_(replay_main, &jobs[i]);
  replay_main(&jobs[0]);
  // A share whose task could not start is replayed here, so no column is left behind.
  for (std::size_t i = 1; i < threads; ++i) {
    if (tasks[i] != nullptr) {
      os::api().task_join_(tasks[i]);
    } else {
      replay_main(&jobs[i]);
    }
  }
  w->pending_moves.clear();
}

// Long runs of moves replay their columns while the merge goes on moving rows: one share
// per column on the task hooks (the merging thread keeps moving), reading the moves as
// they are handed over. Room for more moves is made first, so they never move meanwhile.
void start_stream(world_impl* w) {
  replay_stream_t& stream = w->stream;
  const vec<id_t> ids = pending_columns(w);
  const std::size_t shares = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(w->merge_threads - 1));
  if (shares == 0) return;
  w->pending_moves.reserve(std::max<std::size_t>(4 * w->pending_moves.size(), 65536));
  stream.ids.assign(ids.begin(), ids.end());
  stream.moves = w->pending_moves.data();
  stream.merger = std::this_thread::get_id();
  stream.handed.store(w->pending_moves.size(), std::memory_order_release);
  stream.closed.store(false, std::memory_order_release);
  stream.running = true;
  // Columns beyond the shares replay on the merging thread once the stream closes.
  stream.shares.resize(ids.size());
  stream.tasks.assign(ids.size(), nullptr);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    stream.shares[i] = {w, &stream, i, false};
    if (i < shares) stream.tasks[i] = os::api().task_new_(stream_main, &stream.shares[i]);
  }
}

// Moves an entity's row to `dst` in the entity lists and records now; the column work
// waits in pending_moves. A table about to grow copies its columns, so those must be
// current first.
void move_entity_later(world_impl* w, entity_t e, record_t* r, table_impl* dst) {
  table_impl* src = r->table;
  if (dst->count + 1 > dst->capacity) {
    flush_moves(w);
    table_grow(w, dst, dst->count + 1);
  }
  // A running replay knows only the columns it started with, and reads the moves where
  // they lay when it started.
  replay_stream_t& stream = w->stream;
  auto known = [w](table_impl* t) {
    return std::find(w->pending_tables.begin(), w->pending_tables.end(), t) != w->pending_tables.end();
  };
  if (stream.running && (!known(src) || !known(dst) || w->pending_moves.size() == w->pending_moves.capacity())) {
    flush_moves(w);
  }
  const std::int32_t src_row = r->row;
  const std::int32_t dst_row = dst->count++;
  dst->entities[static_cast<std::size_t>(dst_row)] = e;
  dst->structural_dirty++;
  const std::int32_t last = src->count - 1;
  // The entity that fills the hole is the source's last; the next moves out of this table
  // most likely take the ones before it, whose records lie anywhere in the index.
  constexpr std::int32_t kAhead = 8;
  if (last >= kAhead) __builtin_prefetch(w->record_at(entity_index(src->entities[static_cast<std::size_t>(last - kAhead)])));
  if (src_row != last) {
    entity_t moved = src->entities[static_cast<std::size_t>(last)];
    src->entities[static_cast<std::size_t>(src_row)] = moved;
    w->record_at(entity_index(moved))->row = src_row;
  }
  src->count--;
  src->structural_dirty++;
  r->table = dst;
  r->row = dst_row;
  w->pending_moves.push_back({src, dst, src_row, dst_row, last});
  // The tables whose columns the flush replays. Moves mostly shuttle between a few; moves
  // spread over many tables are replayed early, so this list stays short to search.
  constexpr std::size_t kMaxPendingTables = 32;
  for (table_impl* t : {src, dst}) {
    if (std::find(w->pending_tables.begin(), w->pending_tables.end(), t) == w->pending_tables.end()) {
      w->pending_tables.push_back(t);
    }
  }
  if (w->pending_tables.size() >= kMaxPendingTables) {
    flush_moves(w);
  } else if (stream.running) {
    // Handed over in batches: the replay polls this count, and a store per move would
    // pull its cache line away from the merging thread every time.
    constexpr std::size_t kHandBatch = 512;
    if (w->pending_moves.size() % kHandBatch == 0) stream.handed.store(w->pending_moves.size(), std::memory_order_release);
  } else if (w->merge_threads > 1 && w->pending_moves.size() >= kSpreadMoves) {
    start_stream(w);
  }
}

// An add or remove of a quiet id (see quiet_id) as add_now and remove_now do it, with the
// column work put off. A table reached for the first time is made only with the columns
// current: making it walks the queries, whose grouping may read values.
// The last few (table, add or remove) -> table steps of one quiet id: such moves mostly
// shuttle between two tables, and a hash lookup per command shows in long merges. Valid
// while only quiet commands of that id run (they delete no table).
struct quiet_edges_t {
  struct step_t {
    table_impl* from = nullptr;
    table_impl* to = nullptr;
    bool add = false;
  };
  step_t steps[2];
  std::size_t next = 0;
  void clear() { steps[0] = steps[1] = {}; }
};

// The caller has seen the entity and the id alive, which is all add_now's id check asks
// of a quiet id (never 0, a pair or a wildcard).
void quiet_add_or_remove(world_impl* w, record_t* r, entity_t e, id_t id, bool add, quiet_edges_t& cache) {
  if (add) {
    if (r->table == nullptr) make_record(w, e, w->root);
  } else {
    if (r->table == nullptr || r->table->type_index_of(id) < 0) return;
  }
  table_impl* dst = nullptr;
  for (const quiet_edges_t::step_t& step : cache.steps) {
    if (step.from == r->table && step.add == add) dst = step.to;
  }
  if (dst == nullptr) {
    auto& edges = add ? r->table->add_edges : r->table->remove_edges;
    auto edge = edges.find(id);
    if (edge != edges.end()) {
      dst = edge->second;
      cache.steps[cache.next++ % 2] = {r->table, dst, add};
    } else {
      // A new table runs the table observers, which may change tables: start afresh.
      flush_moves(w);
      dst = add ? table_with(w, r->table, id) : table_without(w, r->table, id);
      cache.clear();
    }
  }
  if (dst != r->table) move_entity_later(w, e, r, dst);
}

// Applies commands [begin, end) of a stage; end past the list means up to its end, read
// again after each command (a merge started from inside this one appends there).
void apply_commands(world_impl* w, stage_impl* s, std::size_t begin, std::size_t end) {
  // Whether the last id seen is quiet; any other command may change that (an observer
  // made by a callback), so it forgets.
  id_t quiet_known = 0;
  bool quiet = false;
  quiet_edges_t edges;
  // Commands name entities all over the entity index: fetching a few records ahead hides
  // most of the misses that otherwise dominate long merges.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = begin; i < end && i < s->commands.size(); ++i) {
    if (i + kAhead < s->commands.size()) {
      const entity_t ahead = s->commands[i + kAhead].e;
      if (ahead != 0 && ahead < kIdLimit) __builtin_prefetch(w->record_at(entity_index(ahead)));
    }
    command_t c = s->commands[i];
    // An id deleted by an earlier command (a component, a pair's target) is skipped.
    record_t* const record = w->record(c.e);
    bool alive = record != nullptr && (c.id == 0 || id_live(w, c.id));
    if (alive && (c.kind == cmd_kind::Add || c.kind == cmd_kind::Remove)) {
      if (c.id != quiet_known) {
        quiet_known = c.id;
        quiet = quiet_id(w, c.id);
        edges.clear();
      }
      if (quiet) {
        quiet_add_or_remove(w, record, c.e, c.id, c.kind == cmd_kind::Add, edges);
        continue;
      }
    }
    // Everything else sees every column current.
    flush_moves(w);
    quiet_known = 0;
    switch (c.kind) {
      case cmd_kind::Create:
        if (alive && w->record(c.e)->table == nullptr) make_record(w, c.e, w->root);
        break;
      case cmd_kind::Add:
        if (alive) {
          add_now(w, c.e, c.id);
        } else if (is_pair(c.id) && pair_first(c.id) == ChildOf && w->record(c.e) != nullptr &&
                   alive_of(w, pair_second(c.id)) == 0) {
          // A child made for a parent deleted earlier goes the way of the parent's children.
          delete_now(w, c.e);
        }
        break;
      case cmd_kind::Remove:
        if (alive) remove_now(w, c.e, c.id);
        break;
      case cmd_kind::Set:
        if (alive) set_now(w, c.e, c.id, c.value, true);
        break;
      case cmd_kind::AddValue:
        if (alive) {
          bool added = false;
          void* p = ensure_now(w, c.e, c.id, &added);
          if (p != nullptr) assign(c.ti, p, c.value, true);
        }
        break;
      case cmd_kind::Modified:
        if (alive) modified_now(w, c.e, c.id);
        break;
      case cmd_kind::Delete:
        if (alive) delete_now(w, c.e);
        break;
      case cmd_kind::Clear:
        if (alive) clear_now(w, c.e);
        break;
      case cmd_kind::SetName:
        if (alive) {
          const str& n = s->names[static_cast<std::size_t>(c.name_index)];
          set_name_now(w, c.e, std::string_view(n.data(), n.size()));
        }
        break;
    }
    if (c.value != nullptr && c.ti != nullptr) destroy(c.ti, c.value);
    s->commands[i].value = nullptr;
  }
  flush_moves(w);
}

constexpr std::size_t kToEnd = ~std::size_t{0};

// Observers fired by a merge act at once on the world; the stages being merged keep what
// such observers record for the running merge.
class merge_scope {
 public:
  merge_scope(world_impl* w, stage_impl* const* stages, std::size_t count)
      : w_(w), stages_(stages), count_(count), start_(std::chrono::steady_clock::now()) {
    for (std::size_t i = 0; i < count_; ++i) stages_[i]->merging = true;
    saved_defer_ = w->main()->defer;
    w->main()->defer = 0;
    saved_in_merge_ = w->in_merge;
    w->in_merge = true;
  }
  ~merge_scope() {
    for (std::size_t i = 0; i < count_; ++i) {
      stage_impl* s = stages_[i];
      s->commands.clear();
      s->names.clear();
      s->arena.reset();
      s->marks.clear();
      s->merging = false;
    }
    w_->in_merge = saved_in_merge_;
    w_->main()->defer = saved_defer_;
    if (w_->measure_frame_time) {
      w_->info.merge_time_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
  }
  merge_scope(const merge_scope&) = delete;
  merge_scope& operator=(const merge_scope&) = delete;

 private:
  world_impl* w_;
  stage_impl* const* stages_;
  std::size_t count_;
  std::chrono::steady_clock::time_point start_;
  std::int32_t saved_defer_ = 0;
  bool saved_in_merge_ = false;
};

// The stages' commands by mark key, then by slot; commands before a stage's first mark
// come first.
void merge_ordered(world_impl* w) {
  vec<merge_segment_t>& segments = w->merge_segments;
  segments.clear();
  for (std::size_t slot = 0; slot < w->stages.size(); ++slot) {
    stage_impl* s = w->stages[slot];
    const std::size_t n = s->commands.size();
    std::size_t first = s->marks.empty() ? n : s->marks.front().begin;
    if (first > 0) segments.push_back({0, slot, 0, first});
    for (std::size_t k = 0; k < s->marks.size(); ++k) {
      std::size_t begin = s->marks[k].begin;
      std::size_t end = k + 1 < s->marks.size() ? s->marks[k + 1].begin : n;
      if (end > begin) segments.push_back({s->marks[k].key, slot, begin, end});
    }
  }
  std::sort(segments.begin(), segments.end(), [](const merge_segment_t& a, const merge_segment_t& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.slot != b.slot) return a.slot < b.slot;
    return a.begin < b.begin;
  });
  vec<std::size_t>& ends = w->merge_ends;
  ends.clear();
  for (stage_impl* s : w->stages) ends.push_back(s->commands.size());
  merge_scope scope(w, w->stages.data(), w->stages.size());
  for (const merge_segment_t& seg : segments) apply_commands(w, w->stages[seg.slot], seg.begin, seg.end);
  // What observers recorded during the merge, stage by stage.
  for (std::size_t slot = 0; slot < w->stages.size(); ++slot) apply_commands(w, w->stages[slot], ends[slot], kToEnd);
  w->info.merge_count_total += static_cast<std::int64_t>(w->stages.size());
}

}  // namespace

void merge_stage(world_impl* w, stage_impl* s) {
  // A merge started from inside this stage's own merge (an observer that walks a query)
  // leaves its commands to the running merge, which reads to the end of the list.
  if (s->merging) return;
  w->info.merge_count_total++;
  if (s->commands.empty()) {
    s->marks.clear();
    return;
  }
  merge_scope scope(w, &s, 1);
  apply_commands(w, s, 0, kToEnd);
}

void merge_all(world_impl* w) {
  apply_visits(w);
  bool marked = false;
  for (stage_impl* s : w->stages) marked = marked || !s->marks.empty();
  if (!marked) {
    for (stage_impl* s : w->stages) merge_stage(w, s);
    return;
  }
  for (stage_impl* s : w->stages)
    if (s->merging) return;  // the running merge reads every stage to its end
  merge_ordered(w);
}

// ---------------------------------------------------------------------------------
// entity handle

namespace {
world_impl* wof(stage_impl* s) { return s->world; }

void push(stage_impl* s, cmd_kind kind, entity_t e, id_t id, void* value = nullptr, const type_info_t* ti = nullptr) {
  s->commands.push_back({e, id, value, ti, 0, kind});
}
}  // namespace

bool entity::is_valid() const { return s_ != nullptr && id_ != 0 && wof(s_)->record(id_) != nullptr; }
bool entity::is_alive() const { return is_valid(); }
kecs::world entity::world() const { return kecs::world(s_); }

void entity::check(const result<void>& r) {
  if (!r.ok()) fatal(r.error());
}

namespace {
// An add or remove: now, or as a command when the stage defers (a dead entity is refused
// at once either way).
void add_or_remove(stage_impl* s, entity_t e, id_t id, bool add) {
  world_impl* w = wof(s);
  if (deferring(s)) {
    if (w->record(e) == nullptr) not_alive(w, add ? "add" : "remove", e);
    push(s, add ? cmd_kind::Add : cmd_kind::Remove, e, id);
  } else if (add) {
    add_now(w, e, id);
  } else {
    remove_now(w, e, id);
  }
}
}  // namespace

entity& entity::add(id_t id) {
  add_or_remove(s_, id_, id, true);
  return *this;
}

entity& entity::remove(id_t id) {
  add_or_remove(s_, id_, id, false);
  return *this;
}

bool entity::has(id_t id) const {
  world_impl* w = wof(s_);
  record_t* r = w->record(id_);
  if (r == nullptr || r->table == nullptr) return false;
  if (!is_wildcard(id)) return r->table->type_index_of(id) >= 0;
  for (id_t x : r->table->type)
    if (id_match(x, id)) return true;
  return false;
}

result<void> entity::set_ptr(id_t id, std::size_t size, const void* value) {
  world_impl* w = wof(s_);
  if (w->record(id_) == nullptr) {
    return result<void>::failure("kecs: set on entity " + std::to_string(id_) + ", which is not alive");
  }
  type_info_t* ti = type_info_of(w, id);
  if (ti == nullptr) {
    return result<void>::failure("kecs: set of id " + std::to_string(id) + " on entity " + std::to_string(id_) +
                                 ": the id carries no data");
  }
  if (value == nullptr) {
    return result<void>::failure("kecs: set of " + path_of(w, ti->component, "::", "::") + " on entity " +
                                 std::to_string(id_) + " without a value");
  }
  if (ti->size != size) {
    return result<void>::failure("kecs: set of " + path_of(w, ti->component, "::", "::") + " on entity " +
                                 std::to_string(id_) + ": value of " + std::to_string(size) +
                                 " bytes, component of " + std::to_string(ti->size));
  }
  if (deferring(s_)) {
    void* p = s_->arena.alloc(ti->size, ti->alignment);
    construct_from(ti, p, value, false);
    push(s_, cmd_kind::Set, id_, id, p, ti);
  } else {
    set_now(w, id_, id, value, false);
  }
  return {};
}

const void* entity::get(id_t id) const { return get_ptr(wof(s_), id_, id); }
void* entity::get_mut(id_t id) const { return get_ptr(wof(s_), id_, id); }

void* entity::ensure(id_t id) {
  world_impl* w = wof(s_);
  if (deferring(s_)) {
    if (w->record(id_) == nullptr) not_alive(w, "ensure", id_);
    if (void* p = get_ptr(w, id_, id)) return p;
    type_info_t* ti = type_info_of(w, id);
    if (ti == nullptr) fatal("kecs: ensure of id " + std::to_string(id) + ", which carries no data");
    void* p = s_->arena.alloc(ti->size, ti->alignment);
    if (ti->hooks.ctor) {
      ti->hooks.ctor(p, 1, ti);
    } else {
      std::memset(p, 0, ti->size);
    }
    push(s_, cmd_kind::AddValue, id_, id, p, ti);
    return p;
  }
  if (type_info_of(w, id) == nullptr) fatal("kecs: ensure of id " + std::to_string(id) + ", which carries no data");
  bool added = false;
  return ensure_now(w, id_, id, &added);
}

entity& entity::modified(id_t id) {
  world_impl* w = wof(s_);
  if (deferring(s_)) {
    push(s_, cmd_kind::Modified, id_, id);
  } else {
    modified_now(w, id_, id);
  }
  return *this;
}

entity& entity::set_name(std::string_view name) {
  world_impl* w = wof(s_);
  if (w->record(id_) == nullptr) not_alive(w, "set_name", id_);
  if (w->readonly) {
    s_->names.emplace_back(name.data(), name.size());
    command_t c{id_, 0, nullptr, nullptr, static_cast<std::int32_t>(s_->names.size() - 1), cmd_kind::SetName};
    s_->commands.push_back(c);
  } else {
    if (w->record(id_)->table == nullptr) make_record(w, id_, w->root);
    set_name_now(w, id_, name);
  }
  return *this;
}

std::string entity::name() const {
  const name_info_t* n = name_of(wof(s_), id_);
  return n ? std::string(n->name.data(), n->name.size()) : std::string();
}

entity& entity::set_symbol(std::string_view symbol) {
  world_impl* w = wof(s_);
  // Names live by index: a dead id would hand its symbol to the index's next entity.
  if (w->record(id_) == nullptr) not_alive(w, "set_symbol", id_);
  name_info_t& n = w->names[entity_index(id_)];
  if (!n.symbol.empty()) {
    auto old = w->symbol_index.find(n.symbol);
    if (old != w->symbol_index.end() && old->second == id_) w->symbol_index.erase(old);
  }
  n.symbol.assign(symbol.data(), symbol.size());
  if (!n.symbol.empty()) w->symbol_index[n.symbol] = id_;
  return *this;
}

std::string entity::symbol() const {
  const name_info_t* n = name_of(wof(s_), id_);
  return n ? std::string(n->symbol.data(), n->symbol.size()) : std::string();
}

std::string entity::path(std::string_view sep, std::string_view prefix) const {
  return path_of(wof(s_), id_, sep, prefix);
}

entity entity::parent() const { return entity(s_, target(ChildOf, 0)); }

entity_t entity::target(entity_t relation, std::int32_t index) const {
  world_impl* w = wof(s_);
  record_t* r = w->record(id_);
  if (r == nullptr || r->table == nullptr) return 0;
  std::int32_t n = 0;
  for (id_t x : r->table->type) {
    if (is_pair(x) && pair_first(x) == entity_index(relation)) {
      if (n++ == index) return alive_of(w, pair_second(x));
    }
  }
  return 0;
}

void entity::children(const std::function<void(entity)>& fn) const {
  world_impl* w = wof(s_);
  std::vector<entity_t> list;
  auto it = w->tables_by_id.find(pair(ChildOf, id_));
  if (it != w->tables_by_id.end()) {
    for (table_impl* t : it->second)
      for (std::int32_t row = 0; row < t->count; ++row) list.push_back(t->entities[static_cast<std::size_t>(row)]);
  }
  for (entity_t e : list) fn(entity(s_, e));
}

void entity::each(id_t pattern, const std::function<void(id_t)>& fn) const {
  std::vector<id_t> ids = type();
  for (id_t x : ids)
    if (id_match(x, pattern)) fn(x);
}

std::vector<id_t> entity::type() const {
  record_t* r = wof(s_)->record(id_);
  if (r == nullptr || r->table == nullptr) return {};
  return r->table->type_std;
}

kecs::table entity::table() const {
  record_t* r = wof(s_)->record(id_);
  return kecs::table(wof(s_), r ? r->table : nullptr);
}

entity& entity::clear() {
  if (deferring(s_)) {
    push(s_, cmd_kind::Clear, id_, 0);
  } else {
    clear_now(wof(s_), id_);
  }
  return *this;
}

void entity::destruct() {
  if (deferring(s_)) {
    push(s_, cmd_kind::Delete, id_, 0);
  } else {
    delete_now(wof(s_), id_);
  }
}

entity entity::mut(const kecs::world& stage) const { return entity(stage.stage(), id_); }

// ---------------------------------------------------------------------------------
// world: deferral and stages

bool world::defer_begin() const { return s_->defer++ == 0; }

bool world::defer_end() const {
  if (s_->defer <= 0) return false;
  if (--s_->defer == 0 && !impl()->readonly && !s_->async) {
    if (s_->commands.empty()) return false;  // nothing to apply: no merge counted
    merge_stage(impl(), s_);
    return true;
  }
  return false;
}

void world::defer_suspend() const { s_->suspend++; }
void world::defer_resume() const {
  if (s_->suspend > 0) s_->suspend--;
}
bool world::is_deferred() const { return deferring(s_); }

bool world::readonly_begin(bool multi_threaded) const {
  world_impl* w = impl();
  bool was = w->readonly;
  w->readonly = true;
  w->multi_threaded = multi_threaded;
  return !was;
}

void world::readonly_end() const {
  world_impl* w = impl();
  w->readonly = false;
  w->multi_threaded = false;
  merge_all(w);
}

bool world::is_readonly() const { return impl()->readonly; }

void world::set_stage_count(std::int32_t count) const {
  world_impl* w = impl();
  if (count < 1) count = 1;
  while (static_cast<std::int32_t>(w->stages.size()) > count) {
    merge_stage(w, w->stages.back());
    free_stage(w->stages.back());
    w->stages.pop_back();
  }
  while (static_cast<std::int32_t>(w->stages.size()) < count) {
    w->stages.push_back(new_stage(w, static_cast<std::int32_t>(w->stages.size()), false));
  }
}

std::int32_t world::get_stage_count() const { return static_cast<std::int32_t>(impl()->stages.size()); }

world world::get_stage(std::int32_t index) const {
  world_impl* w = impl();
  if (index < 0 || index >= static_cast<std::int32_t>(w->stages.size())) {
    fatal("kecs: no stage " + std::to_string(index) + " (the world has " + std::to_string(w->stages.size()) + ")");
  }
  return world(w->stages[static_cast<std::size_t>(index)]);
}

std::int32_t world::get_stage_id() const { return s_->id; }

world world::async_stage() const {
  world_impl* w = impl();
  stage_impl* s = new_stage(w, -1, true);
  s->scope = w->main()->scope;
  w->async_stages.push_back(s);
  return world(s);
}

void world::stage_free() const {
  if (!s_->async) return;
  world_impl* w = impl();
  auto it = std::find(w->async_stages.begin(), w->async_stages.end(), s_);
  if (it != w->async_stages.end()) w->async_stages.erase(it);
  free_stage(s_);
}

void world::set_merge_threads(std::int32_t count) const { impl()->merge_threads = std::max(count, 1); }
std::int32_t world::get_merge_threads() const { return impl()->merge_threads; }

void world::merge() const {
  if (s_->async) {
    merge_stage(impl(), s_);
  } else {
    merge_all(impl());
  }
}

}  // namespace kecs
