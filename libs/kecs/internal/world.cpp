// Entity index, tables, names and paths, type registration and the world handle.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "libs/kecs/api/meta.h"
#include "libs/kecs/internal/world_impl.h"

namespace kecs {

namespace detail {

std::int32_t next_type_index() {
  static std::atomic<std::int32_t> next{0};
  return next.fetch_add(1);
}

std::string type_name_from_signature(const char* signature) {
  // GCC: "... type_name() [with T = ns::Type]"
  std::string_view s(signature);
  std::size_t start = s.find("T = ");
  if (start == std::string_view::npos) return std::string(s);
  start += 4;
  std::size_t end = s.find_first_of(";]", start);
  return std::string(s.substr(start, end - start));
}

}  // namespace detail

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------------
// Entity index

static record_t* ensure_slot(world_impl* w, std::uint32_t index) {
  record_t*& page = w->pages[index >> world_impl::kPageBits];
  if (page == nullptr) page = static_cast<record_t*>(os::calloc(sizeof(record_t) * world_impl::kPageSize));
  return &page[index & (world_impl::kPageSize - 1)];
}

entity_t new_entity_id(world_impl* w) {
  std::lock_guard<std::mutex> lock(w->id_mutex);
  std::uint32_t index;
  if (!w->free_ranges.empty()) {
    world_impl::index_range_t& range = w->free_ranges.back();
    index = range.lo++;
    if (range.lo == range.hi) w->free_ranges.pop_back();
  } else {
    index = w->next_index++;
  }
  record_t* r = ensure_slot(w, index);
  r->alive = true;
  r->table = nullptr;
  r->row = 0;
  return (static_cast<entity_t>(r->generation) << 32) | index;
}

entity_t alive_of(world_impl* w, entity_t index) {
  std::uint32_t i = entity_index(index);
  if (i == 0) return 0;
  record_t* r = w->record_at(i);
  if (r == nullptr || !r->alive) return 0;
  return (static_cast<entity_t>(r->generation) << 32) | i;
}

// ---------------------------------------------------------------------------------
// Tables

std::int32_t type_index_of(const vec<id_t>& type, id_t id) {
  auto it = std::lower_bound(type.begin(), type.end(), id);
  if (it == type.end() || *it != id) return -1;
  return static_cast<std::int32_t>(it - type.begin());
}

std::int32_t table_impl::type_index_of(id_t id) const { return kecs::type_index_of(type, id); }

std::int32_t table_impl::column_index(id_t id) const {
  std::int32_t i = type_index_of(id);
  return i < 0 ? -1 : column_of[static_cast<std::size_t>(i)];
}

bool is_wildcard(id_t id) {
  if (is_pair(id)) {
    entity_t f = pair_first(id), s = pair_second(id);
    return f == Wildcard || f == Any || s == Wildcard || s == Any;
  }
  return id == Wildcard || id == Any;
}

bool id_match(id_t id, id_t pattern) {
  if (id == pattern) return true;
  if (!is_pair(pattern)) return pattern == Wildcard || pattern == Any;
  if (!is_pair(id)) return false;
  entity_t pf = pair_first(pattern), ps = pair_second(pattern);
  bool first = pf == Wildcard || pf == Any || pf == pair_first(id);
  bool second = ps == Wildcard || ps == Any || ps == pair_second(id);
  return first && second;
}

static bool entity_has_now(world_impl* w, entity_t index_or_id, id_t id) {
  entity_t e = alive_of(w, index_or_id);
  record_t* r = w->record(e);
  return r != nullptr && r->table != nullptr && r->table->type_index_of(id) >= 0;
}

type_info_t* type_info_of(world_impl* w, id_t id) {
  auto at = [w](entity_t index) -> type_info_t* {
    std::uint32_t i = entity_index(index);
    if (i >= w->type_infos.size()) return nullptr;
    type_info_t* ti = w->type_infos[i];
    return ti != nullptr && ti->size > 0 ? ti : nullptr;
  };
  if (!is_pair(id)) return at(id);
  entity_t rel = pair_first(id);
  if (rel == Wildcard || rel == Any) return nullptr;
  if (entity_has_now(w, rel, PairIsTag)) return nullptr;
  if (type_info_t* ti = at(rel)) return ti;
  entity_t tgt = pair_second(id);
  if (tgt == Wildcard || tgt == Any) return nullptr;
  return at(tgt);
}

// Column storage aligned for its type, also past what the allocation hook promises.
static std::uint8_t* column_alloc(const type_info_t* ti, std::int32_t cap, void** block) {
  std::size_t bytes = ti->size * static_cast<std::size_t>(cap);
  std::size_t extra = ti->alignment > alignof(std::max_align_t) ? ti->alignment : 0;
  *block = os::malloc(bytes + extra);
  auto at = reinterpret_cast<std::uintptr_t>(*block);
  if (extra != 0) at = (at + extra - 1) & ~(static_cast<std::uintptr_t>(extra) - 1);
  return reinterpret_cast<std::uint8_t*>(at);
}

static void column_free(column_t& c) {
  os::free(c.block);
  c.block = nullptr;
  c.data = nullptr;
}

void table_grow(world_impl*, table_impl* t, std::int32_t min_capacity) {
  if (t->capacity >= min_capacity) return;
  std::int32_t cap = std::max({min_capacity, t->capacity * 2, 8});
  for (column_t& c : t->columns) {
    const type_info_t* ti = c.ti;
    void* block = nullptr;
    std::uint8_t* data = column_alloc(ti, cap, &block);
    if (t->count > 0) {
      if (ti->hooks.move_ctor) {
        ti->hooks.move_ctor(data, c.data, t->count, ti);
        if (ti->hooks.dtor) ti->hooks.dtor(c.data, t->count, ti);
      } else if (ti->hooks.copy_ctor) {
        ti->hooks.copy_ctor(data, c.data, t->count, ti);
        if (ti->hooks.dtor) ti->hooks.dtor(c.data, t->count, ti);
      } else {
        std::memcpy(data, c.data, ti->size * static_cast<std::size_t>(t->count));
      }
    }
    column_free(c);
    c.data = data;
    c.block = block;
  }
  t->entities.resize(static_cast<std::size_t>(cap));
  t->capacity = cap;
}

table_impl* find_or_create_table(world_impl* w, const vec<id_t>& type) {
  auto found = w->table_map.find(type);
  if (found != w->table_map.end()) return found->second;
  void* mem = os::malloc(sizeof(table_impl));
  auto* t = new (mem) table_impl();
  t->index = static_cast<std::uint32_t>(w->tables.size());
  t->type = type;
  t->type_std.assign(type.begin(), type.end());
  t->column_of.resize(type.size(), -1);
  for (std::size_t i = 0; i < type.size(); ++i) {
    id_t id = type[i];
    if (id == Disabled) t->has_disabled = true;
    if (id == Prefab) t->has_prefab = true;
    if (id == Component || id == Module || id == System || id == Observer || id == Query || id == Pipeline ||
        (id >= meta::Struct && id <= meta::Primitive)) {
      t->has_builtins = true;
    }
    if (type_info_t* ti = type_info_of(w, id)) {
      t->column_of[i] = static_cast<std::int16_t>(t->columns.size());
      column_t c;
      c.id = id;
      c.ti = ti;
      t->columns.push_back(c);
    }
  }
  w->tables.push_back(t);
  w->table_map.emplace(type, t);
  auto index = [w, t](id_t key) {
    auto& list = w->tables_by_id[key];
    if (list.empty() || list.back() != t) list.push_back(t);  // once per table
  };
  for (id_t id : type) {
    index(id);
    if (is_pair(id)) {
      index(pair(pair_first(id), Wildcard));
      index(pair(Wildcard, pair_second(id)));
    }
  }
  w->info.table_count = static_cast<std::int64_t>(w->tables.size());
  query_table_created(w, t);
  emit_table_created(w, t);
  return t;
}

// The table reached from `from` by adding or removing one id; edges remember the way.
static table_impl* table_edge(world_impl* w, table_impl* from, id_t id, bool add) {
  auto& edges = add ? from->add_edges : from->remove_edges;
  auto edge = edges.find(id);
  if (edge != edges.end()) return edge->second;
  vec<id_t> type = from->type;
  auto pos = std::lower_bound(type.begin(), type.end(), id);
  bool present = pos != type.end() && *pos == id;
  table_impl* to = from;
  if (add != present) {
    if (add) {
      type.insert(pos, id);
    } else {
      type.erase(pos);
    }
    to = find_or_create_table(w, type);
  }
  edges.emplace(id, to);
  return to;
}

table_impl* table_with(world_impl* w, table_impl* from, id_t id) { return table_edge(w, from, id, true); }
table_impl* table_without(world_impl* w, table_impl* from, id_t id) { return table_edge(w, from, id, false); }

entity_t definition_entity(world_impl* w, stage_impl* s, const std::string& name) {
  if (!name.empty()) return kecs::world(s).entity(name).id();
  entity_t e = new_entity_id(w);
  make_record(w, e, w->root);
  if (s->scope != 0) add_now(w, e, pair(ChildOf, s->scope));
  return e;
}

// ---------------------------------------------------------------------------------
// Names and paths

const name_info_t* name_of(world_impl* w, entity_t e) {
  auto it = w->names.find(entity_index(e));
  return it == w->names.end() ? nullptr : &it->second;
}

static entity_t parent_index_of(world_impl* w, entity_t e) {
  record_t* r = w->record(e);
  if (r == nullptr || r->table == nullptr) return 0;
  const vec<id_t>& type = r->table->type;
  auto it = std::lower_bound(type.begin(), type.end(), pair(ChildOf, 0));
  if (it != type.end() && is_pair(*it) && pair_first(*it) == ChildOf) return pair_second(*it);
  return 0;
}

void unindex_name(world_impl* w, entity_t e) {
  auto it = w->names.find(entity_index(e));
  if (it == w->names.end() || it->second.name.empty()) return;
  auto key = std::make_pair(parent_index_of(w, e), it->second.name);
  auto found = w->name_index.find(key);
  if (found != w->name_index.end() && entity_index(found->second) == entity_index(e)) w->name_index.erase(found);
}

void index_name(world_impl* w, entity_t e) {
  auto it = w->names.find(entity_index(e));
  if (it == w->names.end() || it->second.name.empty()) return;
  w->name_index[std::make_pair(parent_index_of(w, e), it->second.name)] = e;
}

void set_name_now(world_impl* w, entity_t e, std::string_view name) {
  unindex_name(w, e);
  name_info_t& info = w->names[entity_index(e)];
  info.name.assign(name.data(), name.size());
  index_name(w, e);
}

void forget_names(world_impl* w, entity_t e) {
  unindex_name(w, e);
  auto it = w->names.find(entity_index(e));
  if (it == w->names.end()) return;
  if (!it->second.symbol.empty()) {
    auto s = w->symbol_index.find(it->second.symbol);
    if (s != w->symbol_index.end() && s->second == e) w->symbol_index.erase(s);
  }
  w->names.erase(it);
}

static bool parse_numeric(std::string_view text, entity_t* out) {
  if (text.size() < 2 || text[0] != '#') return false;
  entity_t v = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
    if (v > (kIdLimit / 10)) return false;
    v = v * 10 + static_cast<entity_t>(c - '0');
  }
  *out = v;
  return true;
}

entity_t lookup_child(world_impl* w, entity_t parent, std::string_view name) {
  entity_t numeric = 0;
  if (parse_numeric(name, &numeric)) return w->record(numeric) ? numeric : 0;
  if (parent == 0) {
    if (name == "*") return Wildcard;
    if (name == "_") return Any;
  }
  str key(name.data(), name.size());
  auto it = w->name_index.find(std::make_pair(static_cast<entity_t>(entity_index(parent)), key));
  if (it == w->name_index.end()) return 0;
  return w->record(it->second) ? it->second : 0;
}

std::string path_of(world_impl* w, entity_t e, std::string_view sep, std::string_view prefix) {
  if (e == 0) return "#0";
  if (e == Wildcard) return "*";
  if (e == Any) return "_";
  std::vector<std::string> parts;
  entity_t cur = e;
  for (int depth = 0; cur != 0 && depth < 256; ++depth) {
    const name_info_t* n = name_of(w, cur);
    if (n != nullptr && !n->name.empty()) {
      parts.emplace_back(n->name.data(), n->name.size());
    } else {
      parts.push_back("#" + std::to_string(cur));
    }
    entity_t p = parent_index_of(w, cur);
    cur = p ? alive_of(w, p) : 0;
  }
  std::string out(prefix);
  for (std::size_t i = parts.size(); i-- > 0;) {
    out += parts[i];
    if (i != 0) out += sep;
  }
  return out;
}

static std::vector<std::string_view> split_path(std::string_view path, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    out.push_back(path);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t pos = path.find(sep, start);
    out.push_back(path.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + sep.size();
  }
  return out;
}

entity_t create_path(world_impl* w, stage_impl* s, std::string_view path, std::string_view sep,
                     std::string_view prefix) {
  entity_t parent = s->scope;
  if (!prefix.empty() && path.substr(0, prefix.size()) == prefix) {
    parent = 0;
    path.remove_prefix(prefix.size());
  }
  entity_t cur = parent;
  for (std::string_view elem : split_path(path, sep)) {
    if (elem.empty()) fatal("kecs: empty element in path \"" + std::string(path) + "\"");
    entity_t child = lookup_child(w, cur, elem);
    if (child == 0) {
      entity_t numeric = 0;
      if (parse_numeric(elem, &numeric)) {
        fatal("kecs: path \"" + std::string(path) + "\" names a dead id " + std::string(elem));
      }
      child = new_entity_id(w);
      make_record(w, child, w->root);
      if (cur != 0) add_now(w, child, pair(ChildOf, cur));
      set_name_now(w, child, elem);
    }
    cur = child;
  }
  return cur;
}

static entity_t lookup_path(world_impl* w, entity_t scope, std::string_view path, std::string_view sep,
                            std::string_view prefix, bool recursive) {
  if (path.empty()) return 0;
  entity_t numeric = 0;
  if (parse_numeric(path, &numeric)) return w->record(numeric) ? numeric : 0;
  bool from_root = !prefix.empty() && path.substr(0, prefix.size()) == prefix;
  if (from_root) {
    path.remove_prefix(prefix.size());
    scope = 0;
    recursive = false;
  }
  std::vector<std::string_view> elems = split_path(path, sep);
  entity_t start = scope;
  for (int depth = 0; depth < 256; ++depth) {
    entity_t cur = start;
    for (std::string_view elem : elems) {
      cur = lookup_child(w, cur, elem);
      if (cur == 0) break;
    }
    if (cur != 0) return cur;
    if (!recursive || start == 0) break;
    entity_t p = parent_index_of(w, start);
    start = p ? alive_of(w, p) : 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------
// Type registration

entity_t type_id_lookup(world_impl* w, std::int32_t type_index) {
  auto i = static_cast<std::size_t>(type_index);
  if (i >= w->type_ids.size()) return 0;
  entity_t id = w->type_ids[i];
  if (id != 0 && w->record(id) == nullptr) {
    w->type_ids[i] = 0;  // the component entity was deleted
    return 0;
  }
  return id;
}

static type_info_t* ensure_type_info(world_impl* w, entity_t c) {
  std::uint32_t i = entity_index(c);
  if (i >= w->type_infos.size()) w->type_infos.resize(i + 1, nullptr);
  if (w->type_infos[i] == nullptr) {
    void* mem = os::malloc(sizeof(type_info_t));
    w->type_infos[i] = new (mem) type_info_t();
    w->type_infos[i]->component = c;
  }
  return w->type_infos[i];
}

static void set_component_record(world_impl* w, entity_t c, std::size_t size, std::size_t alignment,
                                 const type_hooks_t* hooks) {
  type_info_t* ti = ensure_type_info(w, c);
  ti->size = size;
  ti->alignment = alignment;
  if (hooks != nullptr) ti->hooks = *hooks;
  component_t rec{static_cast<std::int32_t>(size), static_cast<std::int32_t>(alignment)};
  set_now(w, c, Component, &rec, false);
  w->component_count++;
  w->info.component_id_count = w->component_count;
}

static result<entity_t> register_component(world_impl* w, std::string_view path, std::size_t size,
                                           std::size_t alignment, const type_hooks_t* hooks) {
  // A system running alone may register what it uses; with systems on several threads
  // the new tables and records would move under the others' walks.
  if (w->readonly && w->multi_threaded) {
    return result<entity_t>::failure("kecs: cannot register \"" + std::string(path) +
                                     "\" while systems run on several threads");
  }
  stage_impl* s = w->main();
  entity_t e = lookup_path(w, s->scope, path, "::", "::", false);
  if (e == 0) {
    // Paths of run-time components may come from data: refuse what creating would abort on.
    std::string_view rest = path.substr(0, 2) == "::" ? path.substr(2) : path;
    for (std::string_view elem : split_path(rest, "::")) {
      entity_t numeric = 0;
      if (elem.empty() || (parse_numeric(elem, &numeric) && w->record(numeric) == nullptr)) {
        return result<entity_t>::failure("kecs: cannot register \"" + std::string(path) + "\": bad path element \"" +
                                         std::string(elem) + "\"");
      }
    }
    e = create_path(w, s, path, "::", "::");
  }
  record_t* r = w->record(e);
  if (r->table->type_index_of(Component) >= 0) {
    const auto* rec = static_cast<const component_t*>(get_ptr(w, e, Component));
    if (static_cast<std::size_t>(rec->size) != size || static_cast<std::size_t>(rec->alignment) != alignment) {
      return result<entity_t>::failure("kecs: component \"" + std::string(path) + "\" has size " +
                                       std::to_string(rec->size) + " and alignment " +
                                       std::to_string(rec->alignment) + ", not " + std::to_string(size) +
                                       " and " + std::to_string(alignment));
    }
    type_info_t* ti = ensure_type_info(w, e);
    if (hooks != nullptr && ti->hooks.ctor == nullptr && ti->hooks.dtor == nullptr) {
      // Keep event hooks set before the C++ type was bound.
      type_hooks_t merged = *hooks;
      merged.on_add = ti->hooks.on_add;
      merged.on_remove = ti->hooks.on_remove;
      merged.on_set = ti->hooks.on_set;
      merged.on_replace = ti->hooks.on_replace;
      ti->hooks = merged;
    }
    return e;
  }
  set_component_record(w, e, size, alignment, hooks);
  return e;
}

// The last "::"-separated element of a type name ("a::B<c::D>" gives "B<c::D>").
static std::string_view last_name_element(std::string_view name) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

// Where a C++ type is registered without an explicit path: inside the module being built
// (the main stage's scope, when it is a module), else at "::" + the type name. Inside the
// module, a type nested in it keeps the rest of its name ("m::M::Inner::T" in "m::M" is
// "m::M::Inner::T"); any other type goes by its own name ("kemlin::ecs::WorldSeed" in
// "kemlin::ecs::Core" is "kemlin::ecs::Core::WorldSeed").
static std::string type_path(world_impl* w, const char* type_name) {
  entity_t scope = w->main()->scope;
  if (scope == 0 || !entity_has_now(w, scope, Module)) return "::" + std::string(type_name);
  const std::string module = path_of(w, scope, "::", "");
  const std::string_view name(type_name);
  const bool nested = name.size() > module.size() + 2 && name.substr(0, module.size()) == module &&
                      name.substr(module.size(), 2) == "::";
  const std::string_view inner = nested ? name.substr(module.size() + 2) : last_name_element(name);
  return "::" + module + "::" + std::string(inner);
}

entity_t detail::type_id_register(world_impl* w, std::int32_t type_index, const char* type_name,
                                  std::size_t size, std::size_t alignment, const type_hooks_t& hooks,
                                  const char* path) {
  entity_t existing = type_id_lookup(w, type_index);
  if (existing != 0) return existing;
  std::string full = path != nullptr ? std::string(path) : type_path(w, type_name);
  result<entity_t> r = register_component(w, full, size, alignment, &hooks);
  if (!r.ok()) fatal(r.error() + " (type " + type_name + ")");
  entity_t e = r.value();
  auto i = static_cast<std::size_t>(type_index);
  if (i >= w->type_ids.size()) w->type_ids.resize(i + 1, 0);
  w->type_ids[i] = e;
  name_info_t& info = w->names[entity_index(e)];
  if (info.symbol.empty()) {
    info.symbol.assign(type_name);
    w->symbol_index[info.symbol] = e;
  }
  return e;
}

// ---------------------------------------------------------------------------------
// Built-ins

void make_record(world_impl* w, entity_t e, table_impl* t) {
  record_t* r = w->record(e);
  table_grow(w, t, t->count + 1);
  std::int32_t row = t->count++;
  t->entities[static_cast<std::size_t>(row)] = e;
  for (column_t& c : t->columns) {
    void* p = c.data + c.ti->size * static_cast<std::size_t>(row);
    if (c.ti->hooks.ctor) {
      c.ti->hooks.ctor(p, 1, c.ti);
    } else {
      std::memset(p, 0, c.ti->size);
    }
    c.dirty++;
  }
  t->structural_dirty++;
  r->table = t;
  r->row = row;
}

void register_builtins(world_impl* w) {
  w->next_index = 1;
  for (entity_t i = 1; i < kFirstUserId; ++i) {
    entity_t e = new_entity_id(w);
    make_record(w, e, w->root);
  }
  w->next_index = static_cast<std::uint32_t>(kFirstUserId);
  // The component record describes itself.
  type_hooks_t none;
  type_info_t* cti = ensure_type_info(w, Component);
  cti->size = sizeof(component_t);
  cti->alignment = alignof(component_t);
  set_component_record(w, Component, sizeof(component_t), alignof(component_t), &none);

  auto name = [w](entity_t e, entity_t parent, const char* n) {
    if (parent != 0) add_now(w, e, pair(ChildOf, parent));
    set_name_now(w, e, n);
  };
  name(ScopeKecs, 0, "kecs");
  name(ScopeCore, ScopeKecs, "core");
  name(ScopePipeline, ScopeKecs, "pipeline");
  name(ScopeMeta, ScopeKecs, "meta");
  name(Component, ScopeCore, "Component");
  name(Module, ScopeCore, "Module");
  name(System, ScopeCore, "System");
  name(Observer, ScopeCore, "Observer");
  name(Query, ScopeCore, "Query");
  name(Prefab, ScopeCore, "Prefab");
  name(Disabled, ScopeCore, "Disabled");
  name(Empty, ScopeCore, "Empty");
  name(Singleton, ScopeCore, "Singleton");
  name(PairIsTag, ScopeCore, "PairIsTag");
  name(DontFragment, ScopeCore, "DontFragment");
  name(ChildOf, ScopeCore, "ChildOf");
  name(DependsOn, ScopeCore, "DependsOn");
  name(With, ScopeCore, "With");
  name(Wildcard, ScopeCore, "*");
  name(Any, ScopeCore, "_");
  name(OnAdd, ScopeCore, "OnAdd");
  name(OnRemove, ScopeCore, "OnRemove");
  name(OnSet, ScopeCore, "OnSet");
  name(OnTableCreate, ScopeCore, "OnTableCreate");
  name(Phase, ScopePipeline, "Phase");
  name(Pipeline, ScopePipeline, "Pipeline");
  const std::pair<entity_t, const char*> phases[] = {
      {OnStart, "OnStart"},       {PreFrame, "PreFrame"},     {OnLoad, "OnLoad"},
      {PostLoad, "PostLoad"},     {PreUpdate, "PreUpdate"},   {OnUpdate, "OnUpdate"},
      {OnValidate, "OnValidate"}, {PostUpdate, "PostUpdate"}, {PreStore, "PreStore"},
      {OnStore, "OnStore"},       {PostFrame, "PostFrame"}};
  for (const auto& [e, n] : phases) {
    name(e, ScopePipeline, n);
    add_now(w, e, Phase);
  }
  // The built-in phases run in this chain.
  for (std::size_t i = 3; i < 10; ++i) add_now(w, phases[i].first, pair(DependsOn, phases[i - 1].first));
  // The library's own scopes are modules: they hold definitions, kept until the end.
  for (entity_t scope : {ScopeKecs, ScopeCore, ScopePipeline, ScopeMeta}) add_now(w, scope, Module);
  add_now(w, PairIsTag, PairIsTag);
  add_now(w, ChildOf, PairIsTag);
  add_now(w, DependsOn, PairIsTag);
  add_now(w, With, PairIsTag);
}

// ---------------------------------------------------------------------------------
// world_impl

world_impl::world_impl() {
  pages = static_cast<record_t**>(os::calloc(sizeof(record_t*) * kPageCount));
  stages.push_back(new_stage(this, 0, false));
  root = find_or_create_table(this, vec<id_t>{});
  register_builtins(this);
  register_meta(this);
}

static void destroy_table_values(table_impl* t) {
  for (column_t& c : t->columns) {
    if (t->count > 0 && c.ti->hooks.dtor) c.ti->hooks.dtor(c.data, t->count, c.ti);
    column_free(c);
  }
  t->count = 0;
}

// Every entity still alive at world end gets its OnRemove events, the way a delete would
// raise them, so observers that hand back storage or unindex values see each value go.
// The world defers meanwhile: values stay readable and nothing moves under the walk; what
// the callbacks write is dropped with the world.
static void fire_world_end_removes(world_impl* w) {
  stage_impl* main = w->main();
  main->defer++;
  for (std::size_t ti = 0; ti < w->tables.size(); ++ti) {
    table_impl* t = w->tables[ti];
    for (std::int32_t row = 0; row < t->count; ++row) fire_delete_events(w, t->entities[static_cast<std::size_t>(row)]);
  }
  main->defer--;
  for (stage_impl* s : w->stages) discard_commands(s);
  for (stage_impl* s : w->async_stages) discard_commands(s);
}

world_impl::~world_impl() {
  readonly = false;
  fire_world_end_removes(this);
  finishing = true;
  // By index: an action may add another.
  for (std::size_t i = 0; i < fini_actions.size(); ++i) fini_actions[i].first(this, fini_actions[i].second);
  systems_fini(this);
  for (auto& [e, o] : observers) observer_free(this, o);
  observers.clear();
  observer_order.clear();
  for (observer_impl* o : retired_observers) observer_free(this, o);
  retired_observers.clear();
  for (auto it = module_order.rbegin(); it != module_order.rend(); ++it) {
    auto m = modules.find(*it);
    if (m != modules.end() && m->second.destroy) m->second.destroy(m->second.instance);
  }
  modules.clear();
  while (!queries.empty()) query_free(this, queries.back());
  if (binding_ctx_free) binding_ctx_free(binding_ctx);
  for (table_impl* t : tables) destroy_table_values(t);
  for (table_impl* t : tables) {
    t->~table_impl();
    os::free(t);
  }
  tables.clear();
  table_map.clear();
  for (type_info_t* ti : type_infos) {
    if (ti) {
      ti->~type_info_t();
      os::free(ti);
    }
  }
  for (type_info_t* ti : retired_type_infos) {
    ti->~type_info_t();
    os::free(ti);
  }
  for (stage_impl* s : stages) free_stage(s);
  for (stage_impl* s : async_stages) free_stage(s);
  for (std::uint32_t p = 0; p < kPageCount; ++p) os::free(pages[p]);
  os::free(pages);
}

// ---------------------------------------------------------------------------------
// table handle

const std::vector<id_t>& table::type() const { return t_->type_std; }
std::int32_t table::count() const { return t_->count; }
bool table::has(id_t id) const {
  if (!is_wildcard(id)) return t_->type_index_of(id) >= 0;
  for (id_t x : t_->type)
    if (id_match(x, id)) return true;
  return false;
}
entity_t table::target(entity_t relation, std::int32_t index) const {
  std::int32_t n = 0;
  for (id_t x : t_->type) {
    if (is_pair(x) && pair_first(x) == entity_index(relation)) {
      if (n++ == index) return alive_of(w_, pair_second(x));
    }
  }
  return 0;
}
void* table::column(id_t id) const {
  std::int32_t c = t_->column_index(id);
  return c < 0 ? nullptr : t_->columns[static_cast<std::size_t>(c)].data;
}
const entity_t* table::entities() const { return t_->entities.data(); }
std::uint32_t table::creation_index() const { return t_->index; }
bool table::builtin() const { return t_->has_builtins; }

// ---------------------------------------------------------------------------------
// world handle

world::world() {
  void* mem = os::malloc(sizeof(world_impl));
  auto* w = new (mem) world_impl();
  w->refs = 1;
  s_ = w->stages[0];
  owned_ = true;
}

world::world(const world& other) : s_(other.s_), owned_(false) {}

world::~world() { release(); }

void world::release() {
  if (!owned_ || s_ == nullptr) return;
  owned_ = false;
  world_impl* w = s_->world;
  s_ = nullptr;
  if (w->refs.fetch_sub(1) == 1) {
    w->~world_impl();
    os::free(w);
  }
}

world world::claim() const {
  world out(s_->world->main());
  out.owned_ = true;
  s_->world->refs.fetch_add(1);
  return out;
}

std::int32_t world::ref_count() const { return s_->world->refs.load(); }

world& world::operator=(world&& other) noexcept {
  if (this != &other) {
    release();
    s_ = other.s_;
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

world& world::operator=(const world& other) {
  if (this != &other) {
    release();
    s_ = other.s_;
    owned_ = false;
  }
  return *this;
}

world_impl* world::impl() const { return s_->world; }
world world::view(world_impl* w) { return world(w->main()); }
world world::get_world() const { return world(s_->world->main()); }

kecs::entity world::entity() const {
  world_impl* w = impl();
  entity_t e = new_entity_id(w);
  if (deferring(s_)) {
    s_->commands.push_back({e, 0, nullptr, nullptr, 0, cmd_kind::Create});
    if (s_->scope != 0) s_->commands.push_back({e, pair(ChildOf, s_->scope), nullptr, nullptr, 0, cmd_kind::Add});
  } else {
    make_record(w, e, w->root);
    if (s_->scope != 0) add_now(w, e, pair(ChildOf, s_->scope));
  }
  return kecs::entity(s_, e);
}

kecs::entity world::entity(std::string_view path) const {
  world_impl* w = impl();
  entity_t e = lookup_path(w, s_->scope, path, "::", "::", false);
  if (e == 0) {
    if (w->readonly) fatal("kecs: cannot create \"" + std::string(path) + "\" while the world is read-only");
    e = create_path(w, s_, path, "::", "::");
  }
  return kecs::entity(s_, e);
}

result<kecs::entity> world::make_alive(entity_t id) const {
  world_impl* w = impl();
  if (id == 0 || id >= kIdLimit || is_pair(id)) {
    return result<kecs::entity>::failure("kecs: cannot make id " + std::to_string(id) + " alive: not an entity id");
  }
  std::uint32_t index = entity_index(id);
  std::uint32_t gen = entity_generation(id);
  // Index 0 means "no entity"; the last index would wrap the next free index to 0.
  if (index == 0 || index == 0xffffffffu) {
    return result<kecs::entity>::failure("kecs: cannot make id " + std::to_string(id) + " alive: index " +
                                         std::to_string(index) + " is never an entity's");
  }
  {
    std::lock_guard<std::mutex> lock(w->id_mutex);
    record_t* r = w->record_at(index);
    if (r != nullptr && r->alive) {
      if (r->generation == gen) return kecs::entity(s_, id);
      return result<kecs::entity>::failure("kecs: cannot make id " + std::to_string(id) + " alive: index " +
                                           std::to_string(index) + " is alive with generation " +
                                           std::to_string(r->generation));
    }
    if (index >= w->next_index) {
      // Indices skipped over become free as one range, lowest handed out first.
      if (index > w->next_index) w->free_ranges.push_back({w->next_index, index});
      w->next_index = index + 1;
    } else {
      auto& ranges = w->free_ranges;
      auto it = std::find_if(ranges.begin(), ranges.end(),
                             [index](const world_impl::index_range_t& r) { return r.lo <= index && index < r.hi; });
      if (it != ranges.end()) {
        // The indices below it still come first, then those above it.
        const world_impl::index_range_t below{it->lo, index};
        it->lo = index + 1;
        if (it->lo == it->hi) {
          it = ranges.erase(it);
        } else {
          ++it;
        }
        if (below.lo < below.hi) ranges.insert(it, below);
      }
    }
    r = ensure_slot(w, index);
    r->alive = true;
    r->generation = static_cast<std::uint16_t>(gen);
    r->table = nullptr;
  }
  make_record(w, id, w->root);
  return kecs::entity(s_, id);
}

bool world::is_alive(entity_t id) const { return impl()->record(id) != nullptr; }
bool world::is_valid(entity_t id) const { return id != 0 && impl()->record(id) != nullptr; }
entity_t world::get_alive(entity_t index) const { return alive_of(impl(), index); }

kecs::entity world::lookup(std::string_view path, std::string_view sep, std::string_view prefix,
                           bool recursive) const {
  return kecs::entity(s_, lookup_path(impl(), s_->scope, path, sep, prefix, recursive));
}

result<kecs::entity> world::try_lookup(std::string_view path, std::string_view sep, std::string_view prefix,
                                       bool recursive) const {
  entity_t e = lookup_path(impl(), s_->scope, path, sep, prefix, recursive);
  if (e == 0) return result<kecs::entity>::failure("kecs: no entity at path \"" + std::string(path) + "\"");
  return kecs::entity(s_, e);
}

kecs::entity world::lookup_from(entity_t parent, std::string_view path, std::string_view sep,
                                std::string_view prefix, bool recursive) const {
  return kecs::entity(s_, lookup_path(impl(), parent, path, sep, prefix, recursive));
}

kecs::entity entity::lookup(std::string_view path, std::string_view sep) const {
  return kecs::entity(s_, lookup_path(s_->world, id_, path, sep, "", false));
}

kecs::entity world::lookup_symbol(std::string_view symbol) const {
  world_impl* w = impl();
  auto it = w->symbol_index.find(str(symbol.data(), symbol.size()));
  entity_t e = (it != w->symbol_index.end() && w->record(it->second)) ? it->second : 0;
  return kecs::entity(s_, e);
}

std::string world::path(entity_t e, std::string_view sep, std::string_view prefix) const {
  return path_of(impl(), e, sep, prefix);
}

entity_t world::set_scope(entity_t scope) const {
  entity_t prev = s_->scope;
  s_->scope = scope;
  return prev;
}
entity_t world::get_scope() const { return s_->scope; }

void world::children(const std::function<void(kecs::entity)>& fn) const {
  world_impl* w = impl();
  std::vector<entity_t> list;
  for (table_impl* t : w->tables) {
    bool child = false;
    for (id_t id : t->type)
      if (is_pair(id) && pair_first(id) == ChildOf) child = true;
    if (child) continue;
    for (std::int32_t row = 0; row < t->count; ++row) {
      entity_t e = t->entities[static_cast<std::size_t>(row)];
      // Reserved built-in slots are nobody's children.
      if (e < kFirstUserId && name_of(w, e) == nullptr) continue;
      list.push_back(e);
    }
  }
  for (entity_t e : list) fn(kecs::entity(s_, e));
}

result<kecs::entity> world::component(std::string_view path, std::size_t size, std::size_t alignment) const {
  if (alignment == 0 && size != 0) return result<kecs::entity>::failure("kecs: component \"" + std::string(path) + "\" needs an alignment");
  if (alignment != 0 && (alignment & (alignment - 1)) != 0) {
    return result<kecs::entity>::failure("kecs: component \"" + std::string(path) + "\" has alignment " +
                                         std::to_string(alignment) + ", not a power of two");
  }
  result<entity_t> r = register_component(impl(), path, size, alignment, nullptr);
  if (!r.ok()) return result<kecs::entity>::failure(r.error());
  return kecs::entity(s_, r.value());
}

const void* world::singleton_get(entity_t c) const { return get_ptr(impl(), c, c); }
void* world::singleton_get_mut(entity_t c) const { return get_ptr(impl(), c, c); }

std::vector<entity_t> world::singletons() const {
  world_impl* w = impl();
  std::vector<entity_t> out;
  auto it = w->tables_by_id.find(Component);
  if (it == w->tables_by_id.end()) return out;
  for (table_impl* t : it->second) {
    for (std::int32_t row = 0; row < t->count; ++row) {
      entity_t e = t->entities[static_cast<std::size_t>(row)];
      // The built-in component record describes itself; it is no singleton of the game.
      if (e >= kFirstUserId && t->type_index_of(e) >= 0) out.push_back(e);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void world::atfini(fini_action_t action, void* ctx) const { impl()->fini_actions.emplace_back(action, ctx); }
void world::set_binding_ctx(void* ctx, void (*ctx_free)(void*)) const {
  world_impl* w = impl();
  if (w->binding_ctx_free && w->binding_ctx != ctx) w->binding_ctx_free(w->binding_ctx);
  w->binding_ctx = ctx;
  w->binding_ctx_free = ctx_free;
}
void* world::get_binding_ctx() const { return impl()->binding_ctx; }
void world::quit() const { impl()->quit = true; }
bool world::should_quit() const { return impl()->quit; }
const world_info_t& world::info() const { return impl()->info; }
void world::set_frame_count_total(std::int64_t count) const { impl()->info.frame_count_total = count; }
void world::set_time_scale(float scale) const { impl()->info.time_scale = scale; }
float world::delta_time() const { return impl()->info.delta_time; }
std::int32_t world::table_count() const { return static_cast<std::int32_t>(impl()->tables.size()); }
std::int32_t world::component_id_count() const { return impl()->component_count; }

std::int64_t world::entity_count() const {
  world_impl* w = impl();
  std::lock_guard<std::mutex> lock(w->id_mutex);
  // Indices 1 .. next_index - 1 were handed out; the free ranges are the dead ones.
  std::int64_t count = static_cast<std::int64_t>(w->next_index) - 1;
  for (const world_impl::index_range_t& range : w->free_ranges) count -= range.hi - range.lo;
  return count;
}

kecs::table world::table(std::vector<id_t> ids) const {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  vec<id_t> type(ids.begin(), ids.end());
  return kecs::table(impl(), find_or_create_table(impl(), type));
}

// ---------------------------------------------------------------------------------
// Hooks

result<void> set_hooks(const kecs::world& w, entity_t c, const type_hooks_t& hooks) {
  world_impl* wi = w.impl();
  if (wi->record(c) == nullptr) return result<void>::failure("kecs: set_hooks: entity " + std::to_string(c) + " is not alive");
  if (entity_index(c) >= wi->type_infos.size() || wi->type_infos[entity_index(c)] == nullptr) {
    return result<void>::failure("kecs: set_hooks: " + path_of(wi, c, "::", "::") + " is not a component");
  }
  wi->type_infos[entity_index(c)]->hooks = hooks;
  return {};
}

const type_hooks_t* get_hooks(const kecs::world& w, entity_t c) {
  world_impl* wi = w.impl();
  if (entity_index(c) >= wi->type_infos.size() || wi->type_infos[entity_index(c)] == nullptr) return nullptr;
  return &wi->type_infos[entity_index(c)]->hooks;
}

const type_info_t* get_type_info(const kecs::world& w, id_t id) { return type_info_of(w.impl(), id); }
std::size_t type_info_size(const type_info_t* ti) { return ti ? ti->size : 0; }
std::size_t type_info_alignment(const type_info_t* ti) { return ti ? ti->alignment : 0; }
entity_t type_info_component(const type_info_t* ti) { return ti ? ti->component : 0; }

static type_hooks_t* hooks_for(world_impl* w, entity_t c) {
  if (entity_index(c) >= w->type_infos.size() || w->type_infos[entity_index(c)] == nullptr) {
    fatal("kecs: hooks on " + path_of(w, c, "::", "::") + ", which is not a component");
  }
  return &w->type_infos[entity_index(c)]->hooks;
}

void detail::set_hook_on_add(world_impl* w, entity_t c, std::function<void(kecs::entity, void*)> fn) {
  hooks_for(w, c)->on_add = std::move(fn);
}
void detail::set_hook_on_remove(world_impl* w, entity_t c, std::function<void(kecs::entity, void*)> fn) {
  hooks_for(w, c)->on_remove = std::move(fn);
}
void detail::set_hook_on_set(world_impl* w, entity_t c, std::function<void(kecs::entity, void*)> fn) {
  hooks_for(w, c)->on_set = std::move(fn);
}
void detail::set_hook_on_replace(world_impl* w, entity_t c,
                                 std::function<void(kecs::entity, void*, const void*)> fn) {
  hooks_for(w, c)->on_replace = std::move(fn);
}

}  // namespace kecs
