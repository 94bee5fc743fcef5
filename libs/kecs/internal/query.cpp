// Queries (matching, cached tables, groups, change detection) and iterators.

#include <algorithm>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

namespace {

bool is_this(const term_t& t) { return t.src == src_kind::This; }

// The entity that provides `id` for a table through upward traversal, 0 when none.
entity_t find_up(world_impl* w, table_impl* t, const term_t& term, id_t* matched) {
  table_impl* cur = t;
  for (int depth = 0; depth < 64 && cur != nullptr; ++depth) {
    entity_t target = 0;
    for (id_t x : cur->type) {
      if (is_pair(x) && pair_first(x) == entity_index(term.trav)) {
        target = alive_of(w, pair_second(x));
        break;
      }
    }
    if (target == 0) return 0;
    record_t* r = w->record(target);
    if (r == nullptr || r->table == nullptr) return 0;
    for (id_t x : r->table->type) {
      if (id_match(x, term.id)) {
        *matched = x;
        return target;
      }
    }
    cur = r->table;
  }
  return 0;
}

// The skip-th id of the table that matches `id` (a wildcard pattern may match several).
bool self_match(table_impl* t, id_t id, id_t* matched, std::int32_t skip = 0) {
  if (!is_wildcard(id)) {
    if (skip > 0 || t->type_index_of(id) < 0) return false;
    *matched = id;
    return true;
  }
  for (id_t x : t->type) {
    if (id_match(x, id) && skip-- == 0) {
      *matched = x;
      return true;
    }
  }
  return false;
}

struct term_match {
  bool ok = false;
  bool self = true;
  entity_t src = 0;
  id_t id = 0;
};

term_match match_term(world_impl* w, const term_t& term, table_impl* t, std::int32_t skip = 0) {
  term_match m;
  m.id = term.id;
  if (term.src == src_kind::None) {
    m.ok = true;
    m.self = false;
    return m;
  }
  if (term.src == src_kind::Entity) {
    m.self = false;
    m.src = term.src_entity;
    record_t* r = w->record(term.src_entity);
    if (r == nullptr || r->table == nullptr) return m;
    if (term.trav_flags & TravSelf) {
      if (self_match(r->table, term.id, &m.id)) {
        m.ok = true;
        return m;
      }
    }
    if (term.trav_flags & TravUp) {
      entity_t up = find_up(w, r->table, term, &m.id);
      if (up != 0) {
        m.ok = true;
        m.src = up;
      }
    }
    return m;
  }
  if (t == nullptr) return m;
  if (term.trav_flags & TravSelf) {
    if (self_match(t, term.id, &m.id, skip)) {
      m.ok = true;
      return m;
    }
    if (skip > 0) return m;
  }
  if (term.trav_flags & TravUp) {
    entity_t up = find_up(w, t, term, &m.id);
    if (up != 0) {
      m.ok = true;
      m.self = false;
      m.src = up;
    }
  }
  return m;
}

// Whether a term asks for `id` on the matched entity itself (Disabled and Prefab then
// match); terms that look up a hierarchy for it do not.
bool names_id(const query_impl* q, id_t id) {
  for (const term_t& t : q->desc.terms)
    if (t.id == id && is_this(t) && (t.trav_flags & TravSelf)) return true;
  return false;
}

}  // namespace

bool evaluate(world_impl* w, query_impl* q, table_impl* t, iter* it, std::int32_t offset, bool static_only,
              std::int32_t wild_k) {
  if (t != nullptr && q->has_this) {
    if (t->has_disabled && !q->desc.match_disabled && !names_id(q, Disabled)) return false;
    if (t->has_prefab && !q->desc.match_prefab && !names_id(q, Prefab)) return false;
  }
  const auto& terms = q->desc.terms;
  std::size_t i = 0;
  while (i < terms.size()) {
    // One field: a single term, or a chain of terms joined by Or.
    std::size_t end = i;
    while (end < terms.size() && terms[end].oper == oper_kind::Or) ++end;
    if (end == terms.size()) end = terms.size() - 1;
    std::int32_t field = q->field_of_term[i];
    term_match found;
    const term_t* found_term = &terms[i];
    bool chain = end > i;
    if (static_only) {
      // Cached matching keeps tables whatever traversed or fixed sources say; those are
      // checked again on every walk.
      bool dynamic = false;
      for (std::size_t k = i; k <= end; ++k)
        if (terms[k].src != src_kind::This || (terms[k].trav_flags & TravUp)) dynamic = true;
      if (dynamic) {
        i = end + 1;
        continue;
      }
    }
    for (std::size_t k = i; k <= end; ++k) {
      std::int32_t skip = static_cast<std::int32_t>(k) == q->wild_term ? wild_k : 0;
      term_match m = match_term(w, terms[k], t, skip);
      if (m.ok) {
        found = m;
        found_term = &terms[k];
        break;
      }
    }
    oper_kind op = chain ? oper_kind::Or : terms[i].oper;
    if (op == oper_kind::Not) {
      if (found.ok) return false;
    } else if (op == oper_kind::And || op == oper_kind::Or) {
      if (!found.ok) return false;
    }
    if (it != nullptr) {
      bool present = found.ok && op != oper_kind::Not;
      it->ids_[field] = present ? found.id : found_term->id;
      it->srcs_[field] = present && !found.self ? found.src : 0;
      it->self_[field] = present ? found.self : is_this(*found_term);
      it->set_[field] = present;
      it->ptrs_[field] = nullptr;
      it->sizes_[field] = 0;
      if (present && found_term->src != src_kind::None) {
        type_info_t* ti = type_info_of(w, found.id);
        if (ti != nullptr) {
          it->sizes_[field] = ti->size;
          if (found.self) {
            std::int32_t c = t->column_index(found.id);
            if (c >= 0) {
              const column_t& col = t->columns[static_cast<std::size_t>(c)];
              it->ptrs_[field] = col.data + ti->size * static_cast<std::size_t>(offset);
            }
          } else {
            it->ptrs_[field] = get_ptr(w, found.src, found.id);
          }
        }
      }
    }
    i = end + 1;
  }
  return true;
}

namespace {

bool dynamic_terms(const query_impl* q) {
  for (const term_t& t : q->desc.terms)
    if (t.src != src_kind::This || (t.trav_flags & TravUp)) return true;
  return false;
}

// Walks of systems that run side by side (on their own stages) mark and read change
// counters at once; the counters are only ever compared for equality.
std::uint32_t load_counter(std::uint32_t& counter) {
  return std::atomic_ref<std::uint32_t>(counter).load(std::memory_order_relaxed);
}
void bump_counter(std::uint32_t& counter) {
  std::atomic_ref<std::uint32_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// Counters whose changes a query sees in a table: its structure, then the columns of the
// data terms on $this it reads.
template <class Fn>
void each_read_counter(const query_impl* q, table_impl* t, Fn&& fn) {
  fn(load_counter(t->structural_dirty));
  for (const term_t& term : q->desc.terms) {
    if (!is_this(term) || !(term.trav_flags & TravSelf)) continue;
    if (term.inout == inout_kind::Out || term.inout == inout_kind::None || term.inout == inout_kind::Filter) continue;
    if (term.oper == oper_kind::Not) continue;
    std::int32_t c = t->column_index(term.id);
    if (c >= 0) fn(load_counter(t->columns[static_cast<std::size_t>(c)].dirty));
  }
}

void read_columns(const query_impl* q, table_impl* t, vec<std::uint32_t>* out) {
  out->clear();
  each_read_counter(q, t, [out](std::uint32_t v) { out->push_back(v); });
}

// Compares without a copy, so change tests allocate nothing.
bool columns_differ(const query_impl* q, table_impl* t, const vec<std::uint32_t>& seen) {
  std::size_t k = 0;
  bool differ = false;
  each_read_counter(q, t, [&](std::uint32_t v) {
    if (k >= seen.size() || seen[k] != v) differ = true;
    ++k;
  });
  return differ || k != seen.size();
}

// Where a term read from a fixed entity (a singleton, a fixed source) stands: the
// entity's table, and the column's change counter (all ones for a tag or a missing value).
std::uint64_t fixed_state(world_impl* w, const term_t& term) {
  record_t* r = w->record(term.src_entity);
  if (r == nullptr || r->table == nullptr) return ~0ull;
  std::int32_t c = r->table->column_index(term.id);
  std::uint32_t dirty = c < 0 ? 0xffffffffu : load_counter(r->table->columns[static_cast<std::size_t>(c)].dirty);
  return (static_cast<std::uint64_t>(r->table->index) << 32) | dirty;
}

bool fixed_changed(world_impl* w, const query_impl* q) {
  if (q->fixed_terms.empty()) return false;
  if (q->fixed_seen.size() != q->fixed_terms.size()) return true;  // never walked
  for (std::size_t k = 0; k < q->fixed_terms.size(); ++k) {
    if (fixed_state(w, q->desc.terms[static_cast<std::size_t>(q->fixed_terms[k])]) != q->fixed_seen[k]) return true;
  }
  return false;
}

// The end of a walk: its writes through fixed terms, then (cached) what it has seen of them.
void close_fixed(world_impl* w, query_impl* q) {
  for (std::int16_t k : q->fixed_terms) {
    const term_t& term = q->desc.terms[static_cast<std::size_t>(k)];
    if (term.inout != inout_kind::InOut && term.inout != inout_kind::Out) continue;
    record_t* r = w->record(term.src_entity);
    if (r == nullptr || r->table == nullptr) continue;
    std::int32_t c = r->table->column_index(term.id);
    if (c >= 0) bump_counter(r->table->columns[static_cast<std::size_t>(c)].dirty);
  }
  if (!q->desc.cached) return;
  q->fixed_seen.clear();
  for (std::int16_t k : q->fixed_terms) q->fixed_seen.push_back(fixed_state(w, q->desc.terms[static_cast<std::size_t>(k)]));
}

void mark_writes(const query_impl* q, table_impl* t) {
  for (const term_t& term : q->desc.terms) {
    if (!is_this(term) || term.oper == oper_kind::Not) continue;
    if (term.inout != inout_kind::InOut && term.inout != inout_kind::Out && term.inout != inout_kind::Default) continue;
    std::int32_t c = t->column_index(term.id);
    if (c >= 0) bump_counter(t->columns[static_cast<std::size_t>(c)].dirty);
  }
}

std::uint64_t group_of(world_impl* w, query_impl* q, table_impl* t) {
  if (q->desc.group_by == nullptr) return 0;
  return q->desc.group_by(w, t, q->desc.group_by_id, q->desc.group_by_ctx);
}

void insert_matched(world_impl* w, query_impl* q, table_impl* t) {
  matched_table_t m;
  m.table = t;
  m.group = group_of(w, q, t);
  auto pos = std::upper_bound(q->matched.begin(), q->matched.end(), m, [](const matched_table_t& a, const matched_table_t& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.table->index < b.table->index;
  });
  q->matched.insert(pos, std::move(m));
}

// Tables worth testing: those holding the first plain term's id, else all.
const vec<table_impl*>* candidates(world_impl* w, query_impl* q) {
  bool prev_or = false;
  for (const term_t& t : q->desc.terms) {
    bool in_chain = prev_or || t.oper == oper_kind::Or;
    prev_or = t.oper == oper_kind::Or;
    if (!in_chain && is_this(t) && t.oper == oper_kind::And && t.trav_flags == TravSelf) {
      id_t key = t.id;
      if (is_pair(key) && (pair_first(key) == Any)) key = pair(Wildcard, pair_second(key));
      if (is_pair(key) && (pair_second(key) == Any)) key = pair(pair_first(key), Wildcard);
      if (key == Wildcard || key == Any) break;
      auto it = w->tables_by_id.find(key);
      static const vec<table_impl*> none;
      return it == w->tables_by_id.end() ? &none : &it->second;
    }
  }
  return &w->tables;
}

}  // namespace

bool table_matches(world_impl* w, query_impl* q, table_impl* t) { return evaluate(w, q, t, nullptr, 0); }

query_impl* definition_query(world_impl* w, const query_desc& desc, entity_t owner, bool cached) {
  query_desc d = desc;
  d.cached = cached;
  d.entity = owner;
  return query_new(w, d);
}

query_impl* query_new(world_impl* w, const query_desc& desc) {
  if (desc.terms.size() > static_cast<std::size_t>(kMaxFields)) {
    fatal("kecs: a query has " + std::to_string(desc.terms.size()) + " terms, at most " +
          std::to_string(kMaxFields) + " are allowed");
  }
  void* mem = os::malloc(sizeof(query_impl));
  auto* q = new (mem) query_impl();
  q->desc = desc;
  std::int32_t field = -1;
  bool prev_or = false;
  for (term_t& t : q->desc.terms) {
    if (!prev_or) ++field;
    t.field_index = static_cast<std::int8_t>(field);
    q->field_of_term.push_back(static_cast<std::int16_t>(field));
    // A term of an Or chain: its field may come from another term, so the chain is not
    // walked match by match.
    const bool in_chain = prev_or || t.oper == oper_kind::Or;
    prev_or = t.oper == oper_kind::Or;
    // A term on a singleton component reads the component's own entity.
    if (t.src == src_kind::This && !is_pair(t.id) && !is_wildcard(t.id) && t.id != Singleton) {
      record_t* r = w->record(alive_of(w, t.id));
      if (r != nullptr && r->table != nullptr && r->table->type_index_of(Singleton) >= 0) {
        t.src = src_kind::Entity;
        t.src_entity = alive_of(w, t.id);
      }
    }
    if (t.src == src_kind::This) q->has_this = true;
    if (t.src == src_kind::Entity && t.trav_flags == TravSelf && t.oper != oper_kind::Not) {
      q->fixed_terms.push_back(static_cast<std::int16_t>(&t - q->desc.terms.data()));
    }
    if (q->wild_term < 0 && !in_chain && t.src == src_kind::This && (t.trav_flags & TravSelf) && is_wildcard(t.id) &&
        (t.oper == oper_kind::And || t.oper == oper_kind::Optional)) {
      q->wild_term = static_cast<std::int32_t>(&t - q->desc.terms.data());
    }
  }
  q->field_count = field + 1;
  q->entity = desc.entity;
  w->queries.push_back(q);
  if (q->desc.cached) {
    w->cached_queries.push_back(q);
    if (q->has_this) {
      for (table_impl* t : w->tables)
        if (evaluate(w, q, t, nullptr, 0, true)) insert_matched(w, q, t);
    }
  }
  return q;
}

void query_free(world_impl* w, query_impl* q) {
  auto it = std::find(w->queries.begin(), w->queries.end(), q);
  if (it != w->queries.end()) w->queries.erase(it);
  auto ct = std::find(w->cached_queries.begin(), w->cached_queries.end(), q);
  if (ct != w->cached_queries.end()) w->cached_queries.erase(ct);
  if (q->desc.group_by_ctx_free) q->desc.group_by_ctx_free(q->desc.group_by_ctx);
  q->~query_impl();
  os::free(q);
}

void query_table_created(world_impl* w, table_impl* t) {
  for (query_impl* q : w->cached_queries) {
    if (!q->has_this) continue;
    // Traversed terms are checked again on every walk; keep candidates that pass the
    // terms on the table itself.
    if (evaluate(w, q, t, nullptr, 0, true)) insert_matched(w, q, t);
  }
}

// ---------------------------------------------------------------------------------
// Iteration

void iter_init(iter& it, world_impl* w, stage_impl* s, query_impl* q) {
  it.w_ = w;
  it.stage_ = s;
  it.q_ = q;
  it.field_count_ = q->field_count;
  it.cursor_ = -1;
}

iter::iter(iter&& o) noexcept {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(iter));
  o.deferred_ = false;
  o.finished_ = true;
}

iter::~iter() { fini(); }

// Closes the table the walk leaves: the query's writes to it, then what the query has now
// seen of it. The workers of a split walk only note the table on their stage; the thread
// that owns the world applies the notes once every worker is done (apply_visits), so
// workers never write counters other workers read.
static void close_table(iter& it) {
  table_impl* t = it.table_;
  query_impl* q = it.q_;
  if (t == nullptr || q == nullptr || it.single_ || it.passive_) return;
  if (it.worker_count_ > 1) {
    it.stage_->visits.push_back({q, t, it.skip_});
    return;
  }
  // A skipped table is left as it was: unmarked, and still changed for this query.
  if (it.skip_) return;
  mark_writes(q, t);
  if (!q->desc.cached) return;
  auto& m = q->matched;
  auto c = static_cast<std::size_t>(it.cursor_);
  if (it.cursor_ >= 0 && c < m.size() && m[c].table == t) read_columns(q, t, &m[c].seen);
}

void apply_visits(world_impl* w) {
  auto each_visit = [w](auto&& fn) {
    for (stage_impl* s : w->stages)
      for (const visit_t& v : s->visits) fn(v);
    for (stage_impl* s : w->async_stages)
      for (const visit_t& v : s->visits) fn(v);
  };
  // Every worker's writes first, so what each query has seen includes all of them.
  // A visit without a table is the end of a split walk: its fixed terms.
  each_visit([w](const visit_t& v) {
    if (v.table == nullptr) {
      close_fixed(w, v.query);
    } else if (!v.skipped) {
      mark_writes(v.query, v.table);
    }
  });
  each_visit([](const visit_t& v) {
    if (v.table == nullptr || v.skipped || !v.query->desc.cached) return;
    for (matched_table_t& mt : v.query->matched)
      if (mt.table == v.table) read_columns(v.query, v.table, &mt.seen);
  });
  for (stage_impl* s : w->stages) s->visits.clear();
  for (stage_impl* s : w->async_stages) s->visits.clear();
}

void iter::fini() {
  if (finished_) return;
  finished_ = true;
  close_table(*this);
  table_ = nullptr;
  if (started_ && q_ != nullptr && !single_ && !passive_ && !q_->fixed_terms.empty()) {
    // Split walks: worker 0 notes it once for the owning thread (see close_table).
    if (worker_count_ > 1) {
      if (worker_index_ == 0) stage_->visits.push_back({q_, nullptr, false});
    } else {
      close_fixed(w_, q_);
    }
  }
  if (deferred_) {
    deferred_ = false;
    kecs::world(stage_).defer_end();
  }
}

static bool row_range(iter& it, table_impl* t, std::int32_t* offset, std::int32_t* count) {
  std::int32_t n = t->count;
  std::int32_t begin = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * it.worker_index_ / it.worker_count_);
  std::int32_t end = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * (it.worker_index_ + 1) / it.worker_count_);
  *offset = begin;
  *count = end - begin;
  return *count > 0;
}

bool iter::next() {
  if (finished_) return false;
  world_impl* w = w_;
  query_impl* q = q_;
  if (single_) {
    if (started_) {
      fini();
      return false;
    }
    started_ = true;
    return true;
  }
  bool first = !started_;
  started_ = true;
  if (!q->has_this) {
    if (!first) {
      fini();
      return false;
    }
    entities_ = nullptr;
    count_ = 0;
    if (worker_index_ != 0 || !evaluate(w, q, nullptr, this, 0)) {
      fini();
      return false;
    }
    return true;
  }
  if (table_ != nullptr && q->wild_term >= 0) {
    // The next match of the wildcard term in the same table.
    // An optional term matches without a value: only a further value is a further match.
    if (evaluate(w, q, table_, this, offset_, false, wild_k_ + 1) &&
        set_[q->field_of_term[static_cast<std::size_t>(q->wild_term)]]) {
      ++wild_k_;
      note_result();
      return true;
    }
  }
  wild_k_ = 0;
  close_table(*this);
  skip_ = false;
  table_ = nullptr;
  // Cached: the matched tables by group, then creation. Uncached: candidate tables in
  // creation order.
  const vec<table_impl*>* list = q->desc.cached ? nullptr : candidates(w, q);
  const auto size = static_cast<std::int32_t>(list ? list->size() : q->matched.size());
  while (++cursor_ < size) {
    auto at = static_cast<std::size_t>(cursor_);
    table_impl* t = list ? (*list)[at] : q->matched[at].table;
    std::int32_t offset = 0, count = 0;
    bool rows = row_range(*this, t, &offset, &count);
    if (!rows && !q->desc.match_empty_tables) continue;
    if (!rows && worker_index_ != 0) continue;
    if (!evaluate(w, q, t, this, offset)) continue;
    table_ = t;
    entities_ = t->entities.data() + offset;
    count_ = count;
    offset_ = offset;
    group_id_ = list ? group_of(w, q, t) : q->matched[at].group;
    note_result();
    return true;
  }
  fini();
  return false;
}

void iter::note_result() {
  if (order_key_ == 0) return;
  // Commands recorded from here on belong to this result: the table's place in the walk,
  // then the wildcard match within it.
  std::uint64_t result = (static_cast<std::uint64_t>(cursor_ + 1) << 16) | std::min<std::int32_t>(wild_k_, 0xfffe);
  stage_->marks.push_back({order_key_ | result, stage_->commands.size()});
}

bool iter::changed() {
  if (q_ == nullptr || !q_->desc.cached) return true;
  if (fixed_changed(w_, q_)) return true;
  if (table_ == nullptr) return q_->has_this || q_->fixed_terms.empty();
  const matched_table_t& mt = q_->matched[static_cast<std::size_t>(cursor_)];
  if (mt.seen.empty()) return true;
  return columns_differ(q_, table_, mt.seen);
}

kecs::entity iter::entity(std::int32_t row) const { return kecs::entity(w_->main(), entities_[row]); }
kecs::entity iter::entity_or_none(std::int32_t row) const {
  return entities_ ? kecs::entity(w_->main(), entities_[row]) : kecs::entity(w_->main(), 0);
}
kecs::table iter::table() const { return kecs::table(w_, table_); }
kecs::world iter::world() const { return kecs::world(stage_ ? stage_ : w_->main()); }

// ---------------------------------------------------------------------------------
// query handle and builder

static iter start_iter(stage_impl* s, query_impl* q, std::int32_t index, std::int32_t count) {
  iter it;
  iter_init(it, s->world, s, q);
  it.worker_index_ = index;
  it.worker_count_ = count < 1 ? 1 : count;
  // Structural changes made while walking wait for the end of the walk.
  if (!s->world->readonly && !s->async) {
    kecs::world(s).defer_begin();
    it.deferred_ = true;
  }
  return it;
}

iter query::iterate() const { return start_iter(s_, q_, 0, 1); }
iter query::iterate_worker(std::int32_t index, std::int32_t count) const { return start_iter(s_, q_, index, count); }

bool query::changed() const {
  if (!q_->desc.cached) return true;
  world_impl* w = s_->world;
  if (fixed_changed(w, q_)) return true;
  for (const matched_table_t& mt : q_->matched) {
    if (mt.table->count == 0 && mt.seen.empty()) continue;
    if (mt.seen.empty()) return true;
    if (dynamic_terms(q_) && !table_matches(w, q_, mt.table)) continue;
    if (columns_differ(q_, mt.table, mt.seen)) return true;
  }
  return false;
}

// Results and rows of a walk that only looks.
static std::pair<std::int32_t, std::int32_t> count_walk(stage_impl* s, query_impl* q) {
  std::int32_t results = 0, rows = 0;
  iter it;
  iter_init(it, s->world, s, q);
  it.passive_ = true;
  while (it.next()) {
    ++results;
    rows += it.count();
  }
  return {results, rows};
}

std::int32_t query::count() const { return count_walk(s_, q_).second; }
std::int32_t query::table_count() const { return count_walk(s_, q_).first; }

entity_t query::entity() const { return q_->entity; }
const std::vector<term_t>& query::terms() const { return q_->desc.terms; }
std::int32_t query::field_count() const { return q_->field_count; }

void query::destruct() {
  if (q_ == nullptr) return;
  world_impl* w = s_->world;
  // Queries of systems, observers and pipelines end with their entity.
  if (q_->entity != 0 && (w->systems.count(q_->entity) || w->observers.count(q_->entity) || w->pipelines.count(q_->entity))) {
    q_ = nullptr;
    return;
  }
  if (q_->entity != 0) {
    auto it = w->query_entities.find(q_->entity);
    if (it != w->query_entities.end() && it->second == q_) {
      w->query_entities.erase(it);
      entity_t e = q_->entity;
      query_free(w, q_);
      q_ = nullptr;
      if (!w->readonly) delete_now(w, e);
      return;
    }
  }
  query_free(w, q_);
  q_ = nullptr;
}

query query_builder::build() {
  world_impl* w = w_;
  query_desc d = desc_;
  if (d.cached && d.entity == 0 && !w->readonly) {
    entity_t e = new_entity_id(w);
    make_record(w, e, w->root);
    add_now(w, e, Query);
    d.entity = e;
  }
  query_impl* q = query_new(w, d);
  if (d.cached && d.entity != 0) w->query_entities[d.entity] = q;
  return query(s_, q);
}

}  // namespace kecs
