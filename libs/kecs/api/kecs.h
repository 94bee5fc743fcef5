#pragma once

// kecs: the project's entity-component-system library. A world holds entities whose
// components live in archetype tables; queries match tables; observers react to
// events; systems grouped into pipelines run the simulation. See libs/kecs/README.md.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/kecs/api/kecs_fwd.h"
#include "libs/kecs/api/result.h"

namespace kecs {

// ---------------------------------------------------------------------------------
// Ids. An entity id keeps its index in the low 32 bits and a generation in bits 32-47.
// A pair id is ((relation | 0x80000000) << 32) | target, both by index.

inline constexpr entity_t kFirstUserId = 384;
inline constexpr id_t kPairFlag = 1ull << 63;
inline constexpr entity_t kIdLimit = 1ull << 48;

constexpr id_t pair(entity_t relation, entity_t target) {
  return (static_cast<id_t>(static_cast<std::uint32_t>(relation) | 0x80000000u) << 32) |
         static_cast<std::uint32_t>(target);
}
constexpr bool is_pair(id_t id) { return (id & kPairFlag) != 0; }
constexpr entity_t pair_first(id_t id) { return (id >> 32) & 0x7fffffffu; }
constexpr entity_t pair_second(id_t id) { return static_cast<std::uint32_t>(id); }
constexpr std::uint32_t entity_index(entity_t e) { return static_cast<std::uint32_t>(e); }
constexpr std::uint32_t entity_generation(entity_t e) { return (e >> 32) & 0xffffu; }

// Built-in entities. Their ids are fixed and below kFirstUserId.
inline constexpr entity_t Component = 1;     // component record {size, alignment}
inline constexpr entity_t Module = 2;        // tag of module entities
inline constexpr entity_t System = 3;        // tag of systems
inline constexpr entity_t Observer = 4;      // tag of observers
inline constexpr entity_t Query = 5;         // tag of query entities
inline constexpr entity_t Prefab = 6;        // tag: not matched by default
inline constexpr entity_t Disabled = 7;      // tag: not matched by default
inline constexpr entity_t Empty = 8;         // tag of inactive systems (reserved)
inline constexpr entity_t Phase = 9;         // tag of tick phases
inline constexpr entity_t Pipeline = 10;     // tag of pipelines
inline constexpr entity_t Singleton = 11;    // trait: query terms source the component entity
inline constexpr entity_t PairIsTag = 12;    // trait: pairs with this relation carry no data
inline constexpr entity_t DontFragment = 13; // trait
inline constexpr entity_t ChildOf = 14;
inline constexpr entity_t DependsOn = 15;
inline constexpr entity_t With = 16;
inline constexpr entity_t Wildcard = 17;  // "*"
inline constexpr entity_t Any = 18;       // "_"
inline constexpr entity_t OnAdd = 19;
inline constexpr entity_t OnRemove = 20;
inline constexpr entity_t OnSet = 21;
inline constexpr entity_t OnStart = 22;
inline constexpr entity_t PreFrame = 23;
inline constexpr entity_t OnLoad = 24;
inline constexpr entity_t PostLoad = 25;
inline constexpr entity_t PreUpdate = 26;
inline constexpr entity_t OnUpdate = 27;
inline constexpr entity_t OnValidate = 28;
inline constexpr entity_t PostUpdate = 29;
inline constexpr entity_t PreStore = 30;
inline constexpr entity_t OnStore = 31;
inline constexpr entity_t PostFrame = 32;
inline constexpr entity_t ScopeKecs = 33;      // "kecs"
inline constexpr entity_t ScopeCore = 34;      // "kecs::core"
inline constexpr entity_t ScopePipeline = 35;  // "kecs::pipeline"
inline constexpr entity_t ScopeMeta = 36;      // "kecs::meta"
// Event of a new table: its observers get one result with it.table() and no rows. An
// observer that hears only this event costs the events of entities nothing.
inline constexpr entity_t OnTableCreate = 37;
// Reflection: see libs/kecs/api/meta.h. Ids 40 to 79 are reserved for it.

// Tag argument of world::component<T>(kecs::root): register at the type's root path.
struct root_t {
  explicit root_t() = default;
};
inline constexpr root_t root{};

// Component record carried by every component entity under the id `Component`.
struct component_t {
  std::int32_t size;
  std::int32_t alignment;
};

// ---------------------------------------------------------------------------------
// Type hooks. Lifecycle hooks act on `count` consecutive values; `ti` describes the type
// (run-time described structs find their members there).

using xtor_t = void (*)(void* ptr, std::int32_t count, const type_info_t* ti);
using copy_t = void (*)(void* dst, const void* src, std::int32_t count, const type_info_t* ti);

struct type_hooks_t {
  xtor_t ctor = nullptr;
  xtor_t dtor = nullptr;
  copy_t copy = nullptr;       // assignment
  copy_t move = nullptr;       // move assignment (src left valid)
  copy_t copy_ctor = nullptr;  // construct from
  copy_t move_ctor = nullptr;  // move construct from (src left valid, then destroyed)
  // Events on one entity; ptr is the entity's value (null for tags).
  std::function<void(entity, void* ptr)> on_add;
  std::function<void(entity, void* ptr)> on_remove;
  std::function<void(entity, void* ptr)> on_set;
  // Before a set overwrites an existing value: the old value, then the new one.
  std::function<void(entity, void* old_value, const void* new_value)> on_replace;
};

// ---------------------------------------------------------------------------------
// C++ types: their process-wide index, their name, and their id in one world.

namespace detail {
std::int32_t next_type_index();
// "ns::Type" from the compiler's signature of type_name<T>().
std::string type_name_from_signature(const char* signature);
}  // namespace detail

// A process-wide index of the type, the same in every world.
template <class T>
std::int32_t type_index() {
  static const std::int32_t index = detail::next_type_index();
  return index;
}
// The type's full name without a leading "::" ("kemlin::ecs::WorldSeed"): its symbol.
template <class T>
const char* type_name() {
  static const std::string name = detail::type_name_from_signature(__PRETTY_FUNCTION__);
  return name.c_str();
}
// The id of the type with this index in one world, 0 when the world does not know it
// (looking never registers).
entity_t type_id_lookup(world_impl* w, std::int32_t type_index);
// Prints one line to standard error and aborts: for broken set-up that nothing can handle.
[[noreturn]] void fatal(const std::string& message);
// Types without members register as tags (no data).
template <class T>
constexpr bool is_tag_v = std::is_empty_v<T>;

namespace detail {
// The former names; callers use the ones above.
using kecs::fatal;
using kecs::is_tag_v;
using kecs::type_id_lookup;
using kecs::type_index;
using kecs::type_name;

// The copy hooks of types whose copies are plain bytes: the library copies those inline.
void copy_bytes(void* dst, const void* src, std::int32_t count, const type_info_t* ti);

template <class T>
type_hooks_t make_hooks() {
  type_hooks_t h;
  if constexpr (std::is_default_constructible_v<T>) {
    h.ctor = [](void* p, std::int32_t n, const type_info_t*) {
      T* v = static_cast<T*>(p);
      for (std::int32_t i = 0; i < n; ++i) new (v + i) T();
    };
  }
  if constexpr (!std::is_trivially_destructible_v<T>) {
    h.dtor = [](void* p, std::int32_t n, const type_info_t*) {
      T* v = static_cast<T*>(p);
      for (std::int32_t i = 0; i < n; ++i) v[i].~T();
    };
  }
  if constexpr (std::is_trivially_copyable_v<T> && std::is_copy_assignable_v<T> && std::is_move_assignable_v<T> &&
                std::is_copy_constructible_v<T> && std::is_move_constructible_v<T>) {
    h.copy = h.move = h.copy_ctor = h.move_ctor = &copy_bytes;
    return h;
  }
  if constexpr (std::is_copy_assignable_v<T>) {
    h.copy = [](void* d, const void* s, std::int32_t n, const type_info_t*) {
      for (std::int32_t i = 0; i < n; ++i) static_cast<T*>(d)[i] = static_cast<const T*>(s)[i];
    };
  }
  if constexpr (std::is_move_assignable_v<T>) {
    h.move = [](void* d, const void* s, std::int32_t n, const type_info_t*) {
      T* src = const_cast<T*>(static_cast<const T*>(s));
      for (std::int32_t i = 0; i < n; ++i) static_cast<T*>(d)[i] = std::move(src[i]);
    };
  }
  if constexpr (std::is_copy_constructible_v<T>) {
    h.copy_ctor = [](void* d, const void* s, std::int32_t n, const type_info_t*) {
      for (std::int32_t i = 0; i < n; ++i) new (static_cast<T*>(d) + i) T(static_cast<const T*>(s)[i]);
    };
  }
  if constexpr (std::is_move_constructible_v<T>) {
    h.move_ctor = [](void* d, const void* s, std::int32_t n, const type_info_t*) {
      T* src = const_cast<T*>(static_cast<const T*>(s));
      for (std::int32_t i = 0; i < n; ++i) new (static_cast<T*>(d) + i) T(std::move(src[i]));
    };
  }
  return h;
}

// Registration of C++ types in one world (implemented in world.cpp).
entity_t type_id_register(world_impl* w, std::int32_t type_index, const char* type_name,
                          std::size_t size, std::size_t alignment, const type_hooks_t& hooks,
                          const char* path);

// "::" + the type name: where a type goes when registered from the root.
template <class T>
const char* root_path() {
  static const std::string path = "::" + std::string(type_name<T>());
  return path.c_str();
}

template <class T>
entity_t type_id(world_impl* w, const char* path = nullptr) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if (path == nullptr) {
    entity_t id = type_id_lookup(w, type_index<U>());
    if (id != 0) return id;
  }
  if constexpr (is_tag_v<U>) {
    return type_id_register(w, type_index<U>(), type_name<U>(), 0, 0, type_hooks_t{}, path);
  } else {
    return type_id_register(w, type_index<U>(), type_name<U>(), sizeof(U), alignof(U),
                            make_hooks<U>(), path);
  }
}
}  // namespace detail

// ---------------------------------------------------------------------------------
// Queries: terms and their options.

enum class inout_kind : std::uint8_t { Default, None, Filter, In, InOut, Out };
enum class oper_kind : std::uint8_t { And, Or, Not, Optional };
enum class src_kind : std::uint8_t { This, Entity, None };

inline constexpr std::uint8_t TravSelf = 1;
inline constexpr std::uint8_t TravUp = 2;

struct term_t {
  id_t id = 0;
  src_kind src = src_kind::This;
  entity_t src_entity = 0;       // when src is Entity
  std::uint8_t trav_flags = TravSelf;
  entity_t trav = 0;             // relation followed upward (with TravUp)
  inout_kind inout = inout_kind::Default;
  oper_kind oper = oper_kind::And;
  std::int8_t field_index = 0;   // terms joined by Or share one field
};

// Group function of a grouped query: the group of one table; groups run ascending.
using group_by_fn = std::uint64_t (*)(world_impl* w, table_impl* table, id_t group_id, void* ctx);

inline constexpr int kMaxFields = 32;

// A table (archetype): its ids, its rows and its columns.
class table {
 public:
  table() = default;
  table(world_impl* w, table_impl* t) : w_(w), t_(t) {}
  bool valid() const { return t_ != nullptr; }
  const std::vector<id_t>& type() const;
  std::int32_t count() const;
  bool has(id_t id) const;
  // The target of the first (relation, *) pair, 0 when the table has none.
  entity_t target(entity_t relation, std::int32_t index = 0) const;
  void* column(id_t id) const;
  const entity_t* entities() const;
  std::uint32_t creation_index() const;
  // The table holds the library's own records or definitions: a component record (or a
  // reflection record), a module, system, observer, query or pipeline.
  bool builtin() const;
  table_impl* raw() const { return t_; }

 private:
  world_impl* w_ = nullptr;
  table_impl* t_ = nullptr;
};

class iter {
 public:
  bool next();
  // Ends the iteration early (releases the deferral of a query walk).
  void fini();

  std::int32_t count() const { return count_; }
  const entity_t* entities() const { return entities_; }
  entity_t entity_id(std::int32_t row) const { return entities_[row]; }
  kecs::entity entity(std::int32_t row) const;
  // The row's entity, or entity 0 when the result has no rows of its own.
  kecs::entity entity_or_none(std::int32_t row) const;

  template <class T>
  T* field(std::int32_t index) const {
    return static_cast<T*>(ptrs_[index]);
  }
  void* field_ptr(std::int32_t index) const { return ptrs_[index]; }
  bool is_set(std::int32_t index) const { return ptrs_[index] != nullptr || set_[index]; }
  // False when the field is read from another entity than the row (a fixed source,
  // a singleton, or an upward traversal): it then points at one value.
  bool is_self(std::int32_t index) const { return self_[index]; }
  id_t id(std::int32_t index) const { return ids_[index]; }
  entity_t src(std::int32_t index) const { return srcs_[index]; }
  std::size_t field_size(std::int32_t index) const { return sizes_[index]; }
  std::int32_t field_count() const { return field_count_; }

  kecs::table table() const;
  std::uint64_t group_id() const { return group_id_; }
  // The current table changed since the query last visited it (first visit: true).
  bool changed();
  // The current table is left unmarked by this query's writes.
  void skip() { skip_ = true; }

  float delta_time() const { return delta_time_; }
  kecs::world world() const;
  entity_t system() const { return system_; }
  entity_t event() const { return event_; }
  id_t event_id() const { return event_id_; }
  void* ctx() const { return ctx_; }
  void* param() const { return param_; }

  // Internal state, filled by the query walk.
  world_impl* w_ = nullptr;
  stage_impl* stage_ = nullptr;
  query_impl* q_ = nullptr;
  table_impl* table_ = nullptr;
  const entity_t* entities_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t field_count_ = 0;
  std::int32_t cursor_ = -1;
  std::int32_t offset_ = 0;
  std::int32_t worker_index_ = 0;
  std::int32_t worker_count_ = 1;
  std::int32_t wild_k_ = 0;
  std::uint64_t group_id_ = 0;
  bool skip_ = false;
  bool started_ = false;
  bool single_ = false;  // an event iteration: one result, given
  bool deferred_ = false;
  bool finished_ = false;
  bool passive_ = false;          // a walk that only looks (counts): it marks nothing
  std::uint64_t order_key_ = 0;   // non-zero: each result tags the stage's commands (split runs)
  float delta_time_ = 0;
  entity_t system_ = 0;
  entity_t event_ = 0;
  id_t event_id_ = 0;
  void* ctx_ = nullptr;
  void* param_ = nullptr;
  void* ptrs_[kMaxFields] = {};
  id_t ids_[kMaxFields] = {};
  entity_t srcs_[kMaxFields] = {};
  std::size_t sizes_[kMaxFields] = {};
  bool self_[kMaxFields] = {};
  bool set_[kMaxFields] = {};
  void note_result();
  iter() = default;
  iter(const iter&) = delete;
  iter& operator=(const iter&) = delete;
  iter(iter&& other) noexcept;
  iter& operator=(iter&&) = delete;
  ~iter();
};

namespace detail {
template <class T>
struct field_type {
  using type = std::remove_reference_t<T>;
};
template <class T>
constexpr bool is_optional_field_v = std::is_pointer_v<T>;
template <class T>
using field_value_t = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<T>>>;

// Names a type through a template parameter, so that member calls on it are looked up
// where the template is used: kecs::entity is still incomplete at this point.
template <class Dependent, class T>
struct late {
  using type = T;
};

template <class Func, class... Ts, std::size_t... I>
void each_table(typename late<Func, iter>::type& it, Func& func, std::index_sequence<I...>) {
  bool all_self = (true && ... && it.is_self(static_cast<std::int32_t>(I)));
  constexpr bool any_optional = (false || ... || is_optional_field_v<Ts>);
  std::int32_t n = it.count();
  if constexpr (!any_optional) {
    if (all_self) {
      // The common case: plain arrays, one loop the compiler can vectorize.
      // The column pointers are passed by value so the loop keeps them in registers.
      auto loop = [&func, &it, n](auto*... columns) {
        static_cast<void>(it);  // only walks that take the entity read it
        for (std::int32_t row = 0; row < n; ++row) {
          if constexpr (std::is_invocable_v<Func, kecs::entity, Ts&...>) {
            func(it.entity(row), columns[row]...);
          } else {
            func(columns[row]...);
          }
        }
      };
      loop(it.template field<field_value_t<Ts>>(static_cast<std::int32_t>(I))...);
      return;
    }
  }
  // A query without $this terms (only singletons or fixed sources) gives one call.
  if (n == 0 && it.entities() == nullptr) n = 1;
  auto ptrs = std::make_tuple(it.template field<field_value_t<Ts>>(static_cast<std::int32_t>(I))...);
  std::size_t steps[sizeof...(Ts) + 1] = {(it.is_self(static_cast<std::int32_t>(I)) ? 1u : 0u)...};
  auto at = [&](auto* base, std::size_t step, std::int32_t row) { return base ? base + step * row : base; };
  for (std::int32_t row = 0; row < n; ++row) {
    auto arg = [&](auto index_constant) -> decltype(auto) {
      constexpr std::size_t k = decltype(index_constant)::value;
      using Arg = std::tuple_element_t<k, std::tuple<Ts...>>;
      auto* p = at(std::get<k>(ptrs), steps[k], row);
      if constexpr (is_optional_field_v<Arg>) {
        return static_cast<Arg>(p);
      } else {
        return *p;
      }
    };
    if constexpr (std::is_invocable_v<Func, kecs::entity, std::conditional_t<is_optional_field_v<Ts>, Ts, Ts&>...>) {
      func(it.entity_or_none(row), arg(std::integral_constant<std::size_t, I>{})...);
    } else {
      func(arg(std::integral_constant<std::size_t, I>{})...);
    }
  }
}
// A run callback that calls func for every row of every result.
template <class... Ts, class Func>
std::function<void(iter&)> each_callback(Func func) {
  return [func = std::move(func)](iter& it) mutable {
    while (it.next()) each_table<Func, Ts...>(it, func, std::index_sequence_for<Ts...>{});
  };
}
}  // namespace detail

// A query: a list of terms matched against tables. Queries belong to their world and
// live until destruct() or until the world ends.
class query {
 public:
  query() = default;
  query(stage_impl* s, query_impl* q) : s_(s), q_(q) {}
  bool valid() const { return q_ != nullptr; }
  iter iterate() const;
  // The walk of one worker out of `count`: tables are split by rows.
  iter iterate_worker(std::int32_t index, std::int32_t count) const;
  void run(const std::function<void(iter&)>& fn) const {
    iter it = iterate();
    fn(it);
  }
  template <class... Ts, class Func>
  void each_fields(Func&& func) const {
    iter it = iterate();
    while (it.next()) detail::each_table<Func, Ts...>(it, func, std::index_sequence_for<Ts...>{});
  }
  // True when a table the query reads changed since the last walk (or was never walked).
  bool changed() const;
  // Number of matched entities.
  std::int32_t count() const;
  std::int32_t table_count() const;
  bool is_true() const { return count() > 0; }
  entity_t entity() const;
  const std::vector<term_t>& terms() const;
  std::int32_t field_count() const;
  void destruct();
  query_impl* raw() const { return q_; }
  stage_impl* stage() const { return s_; }

 protected:
  stage_impl* s_ = nullptr;
  query_impl* q_ = nullptr;
};

template <class... Ts>
class typed_query : public query {
 public:
  typed_query() = default;
  explicit typed_query(const query& q) : query(q) {}
  // func(Ts&...) or func(kecs::entity, Ts&...); optional terms are pointers.
  template <class Func>
  void each(Func&& func) const {
    this->template each_fields<Ts...>(std::forward<Func>(func));
  }
};

struct query_desc {
  std::vector<term_t> terms;
  bool cached = false;
  bool match_disabled = false;
  bool match_prefab = false;
  bool match_empty_tables = false;
  id_t group_by_id = 0;
  group_by_fn group_by = nullptr;
  void* group_by_ctx = nullptr;
  void (*group_by_ctx_free)(void*) = nullptr;
  entity_t entity = 0;  // the entity that names the query (0: a new one when cached)
};

// Term and option builder shared by queries, observers and systems.
template <class Derived>
class term_builder {
 public:
  Derived& with(id_t id) {
    term_t t;
    t.id = id;
    desc_.terms.push_back(t);
    return self();
  }
  Derived& with(entity_t relation, entity_t target) { return with(pair(relation, target)); }
  template <class T>
  Derived& with();
  template <class R, class T>
  Derived& with();
  template <class R>
  Derived& with_pair(entity_t target);
  Derived& without(id_t id) { return with(id).not_(); }
  template <class T>
  Derived& without() {
    return this->template with<T>().not_();
  }
  Derived& in() { return inout(inout_kind::In); }
  Derived& out() { return inout(inout_kind::Out); }
  Derived& inout() { return inout(inout_kind::InOut); }
  Derived& inout_none() { return inout(inout_kind::None); }
  Derived& filter() { return inout(inout_kind::Filter); }
  Derived& inout(inout_kind k) {
    last().inout = k;
    return self();
  }
  Derived& oper(oper_kind k) {
    last().oper = k;
    return self();
  }
  Derived& and_() { return oper(oper_kind::And); }
  Derived& or_() { return oper(oper_kind::Or); }
  Derived& not_() { return oper(oper_kind::Not); }
  Derived& optional() { return oper(oper_kind::Optional); }
  // The last term reads a fixed entity; 0 means no source (the term matches nothing).
  Derived& src(entity_t e) {
    last().src = e == 0 ? src_kind::None : src_kind::Entity;
    last().src_entity = e;
    return self();
  }
  Derived& src_this() {
    last().src = src_kind::This;
    return self();
  }
  // The last term is found on the target of `relation`, or further up (not on self).
  Derived& up(entity_t relation = ChildOf) {
    last().trav_flags = TravUp;
    last().trav = relation;
    return self();
  }
  Derived& self_up(entity_t relation = ChildOf) {
    last().trav_flags = TravSelf | TravUp;
    last().trav = relation;
    return self();
  }
  Derived& self_only() {
    last().trav_flags = TravSelf;
    return self();
  }
  Derived& term_at(std::size_t index) {
    current_ = static_cast<std::int32_t>(index);
    return self();
  }
  Derived& cached() {
    desc_.cached = true;
    return self();
  }
  Derived& match_disabled() {
    desc_.match_disabled = true;
    return self();
  }
  Derived& match_prefab() {
    desc_.match_prefab = true;
    return self();
  }
  Derived& match_empty_tables() {
    desc_.match_empty_tables = true;
    return self();
  }
  Derived& group_by(id_t id, group_by_fn fn) {
    desc_.cached = true;
    desc_.group_by_id = id;
    desc_.group_by = fn;
    return self();
  }
  Derived& group_by_ctx(void* ctx, void (*ctx_free)(void*) = nullptr) {
    desc_.group_by_ctx = ctx;
    desc_.group_by_ctx_free = ctx_free;
    return self();
  }
  query_desc& desc() { return desc_; }

 protected:
  term_t& last() {
    if (desc_.terms.empty()) fatal("kecs: term option given before any term");
    if (current_ >= 0) return desc_.terms.at(static_cast<std::size_t>(current_));
    return desc_.terms.back();
  }
  Derived& self() {
    current_ = -1;
    return static_cast<Derived&>(*this);
  }
  Derived& keep() { return static_cast<Derived&>(*this); }
  world_impl* w_ = nullptr;
  stage_impl* s_ = nullptr;
  query_desc desc_;
  std::int32_t current_ = -1;
};

class query_builder : public term_builder<query_builder> {
 public:
  query_builder(stage_impl* s, world_impl* w) {
    s_ = s;
    w_ = w;
  }
  query build();
  template <class... Ts>
  typed_query<Ts...> build_typed() {
    return typed_query<Ts...>(build());
  }
};

// ---------------------------------------------------------------------------------
// Observers

struct observer_config {
  std::string name;
  std::vector<entity_t> events;
  bool yield_existing = false;
  void* ctx = nullptr;
  void (*ctx_free)(void*) = nullptr;
};

// Creates an observer; fn receives an iterator over the event's entities:
// while (it.next()) ...
kecs::entity make_observer(stage_impl* s, world_impl* w, const query_desc& desc, const observer_config& config,
                           std::function<void(iter&)> fn);

// What observer and system builders share: the stage and world they build in, a config
// with a name, and a context.
template <class Derived, class Config>
class definition_builder_t : public term_builder<Derived> {
 public:
  definition_builder_t(stage_impl* s, world_impl* w, std::string name) {
    this->s_ = s;
    this->w_ = w;
    config_.name = std::move(name);
  }
  Derived& ctx(void* ctx, void (*ctx_free)(void*) = nullptr) {
    config_.ctx = ctx;
    config_.ctx_free = ctx_free;
    return static_cast<Derived&>(*this);
  }

 protected:
  Config config_;
};

template <class Derived>
class observer_builder_t : public definition_builder_t<Derived, observer_config> {
 public:
  using definition_builder_t<Derived, observer_config>::definition_builder_t;
  Derived& event(entity_t e) {
    this->config_.events.push_back(e);
    return static_cast<Derived&>(*this);
  }
  Derived& yield_existing(bool on = true) {
    this->config_.yield_existing = on;
    return static_cast<Derived&>(*this);
  }
  auto run(std::function<void(iter&)> fn) {
    return make_observer(this->s_, this->w_, this->desc_, this->config_, std::move(fn));
  }
};

class observer_builder : public observer_builder_t<observer_builder> {
 public:
  using observer_builder_t<observer_builder>::observer_builder_t;
};

template <class... Ts>
class typed_observer_builder : public observer_builder_t<typed_observer_builder<Ts...>> {
 public:
  using observer_builder_t<typed_observer_builder<Ts...>>::observer_builder_t;
  template <class Func>
  auto each(Func func) {
    return this->run(detail::each_callback<Ts...>(std::move(func)));
  }
};

// ---------------------------------------------------------------------------------
// Systems

struct system_config {
  std::string name;
  entity_t phase = OnUpdate;
  bool multi_threaded = false;
  bool immediate = false;
  void* ctx = nullptr;
  void (*ctx_free)(void*) = nullptr;
};

// Creates a system: a child of the current scope (named by a path), in its phase through
// (DependsOn, phase). fn runs once per pipeline run and walks the query with
// while (it.next()); a system without terms gets one empty result.
kecs::entity make_system(stage_impl* s, world_impl* w, const query_desc& desc, const system_config& config,
                         std::function<void(iter&)> fn);

template <class Derived>
class system_builder_t : public definition_builder_t<Derived, system_config> {
 public:
  using definition_builder_t<Derived, system_config>::definition_builder_t;
  // The phase: adds (DependsOn, phase); 0 leaves the system out of every phase.
  Derived& kind(entity_t phase) {
    this->config_.phase = phase;
    return static_cast<Derived&>(*this);
  }
  template <class Phase>
  Derived& kind() {
    this->config_.phase = detail::type_id<Phase>(this->w_);
    return static_cast<Derived&>(*this);
  }
  Derived& multi_threaded(bool on = true) {
    this->config_.multi_threaded = on;
    return static_cast<Derived&>(*this);
  }
  // Runs with no deferral, outside read-only mode, alone in its run of systems.
  Derived& immediate(bool on = true) {
    this->config_.immediate = on;
    return static_cast<Derived&>(*this);
  }
  auto run(std::function<void(iter&)> fn) {
    return make_system(this->s_, this->w_, this->desc_, this->config_, std::move(fn));
  }
};

class system_builder : public system_builder_t<system_builder> {
 public:
  using system_builder_t<system_builder>::system_builder_t;
};

template <class... Ts>
class typed_system_builder : public system_builder_t<typed_system_builder<Ts...>> {
 public:
  using system_builder_t<typed_system_builder<Ts...>>::system_builder_t;
  template <class Func>
  auto each(Func func) {
    return this->run(detail::each_callback<Ts...>(std::move(func)));
  }
};

// Builds a pipeline's query: usually .with(kecs::System).with(kecs::Phase).up(kecs::DependsOn)
// .group_by(kecs::DependsOn, fn).group_by_ctx(ctx).
class pipeline_builder : public term_builder<pipeline_builder> {
 public:
  pipeline_builder(stage_impl* s, world_impl* w, entity_t entity) : entity_(entity) {
    s_ = s;
    w_ = w;
  }
  kecs::entity build();

 private:
  entity_t entity_;
};

// What a system exposes to schedulers.
struct system_info_t {
  entity_t entity = 0;
  bool multi_threaded = false;
  bool immediate = false;
  bool has_query = false;
  double time_spent = 0;          // seconds, when time measurement is on
  std::int64_t invoke_count = 0;
  kecs::query query;
};

// ---------------------------------------------------------------------------------
// Entities

class entity {
 public:
  entity() = default;
  entity(stage_impl* s, entity_t id) : s_(s), id_(id) {}
  entity_t id() const { return id_; }
  operator entity_t() const { return id_; }  // NOLINT: ids and handles mix freely
  bool is_valid() const;
  bool is_alive() const;
  kecs::world world() const;
  stage_impl* stage() const { return s_; }

  entity& add(id_t id);
  entity& add(entity_t relation, entity_t target) { return add(pair(relation, target)); }
  template <class T>
  entity& add() {
    return add(cid<T>());
  }
  template <class R>
  entity& add(entity_t target) {
    return add(pair(cid<R>(), target));
  }
  template <class R, class T>
  entity& add() {
    return add(pair(cid<R>(), cid<T>()));
  }
  entity& remove(id_t id);
  entity& remove(entity_t relation, entity_t target) { return remove(pair(relation, target)); }
  template <class T>
  entity& remove() {
    return remove(cid<T>());
  }
  template <class R>
  entity& remove(entity_t target) {
    return remove(pair(cid<R>(), target));
  }
  bool has(id_t id) const;
  bool has(entity_t relation, entity_t target) const { return has(pair(relation, target)); }
  template <class T>
  bool has() const {
    id_t c = known_cid<T>();
    return c != 0 && has(c);
  }
  template <class R>
  bool has(entity_t target) const {
    return has(pair(cid<R>(), target));
  }

  // Copies `size` bytes' worth of value into the component (OnSet fires). The size must
  // match the component's.
  result<void> set_ptr(id_t id, std::size_t size, const void* value);
  template <class T>
  entity& set(const T& value) {
    check(set_ptr(cid<T>(), sizeof(T), &value));
    return *this;
  }
  template <class R, class T>
  entity& set_pair(entity_t target, const T& value) {
    check(set_ptr(pair(cid<R>(), target), sizeof(T), &value));
    return *this;
  }
  // Read-only pointer to the value, null when absent.
  const void* get(id_t id) const;
  template <class T>
  const T* get() const {
    id_t c = known_cid<T>();
    return c == 0 ? nullptr : static_cast<const T*>(get(c));
  }
  template <class R>
  const void* get_pair(entity_t target) const {
    return get(pair(cid<R>(), target));
  }
  // Writable pointer into the column, null when absent; fires nothing, marks nothing.
  void* get_mut(id_t id) const;
  template <class T>
  T* get_mut() const {
    id_t c = known_cid<T>();
    return c == 0 ? nullptr : static_cast<T*>(get_mut(c));
  }
  // Adds the component when missing (constructed) and returns its value.
  void* ensure(id_t id);
  template <class T>
  T& ensure() {
    return *static_cast<T*>(ensure(cid<T>()));
  }
  // Fires OnSet and marks the column changed.
  entity& modified(id_t id);
  template <class T>
  entity& modified() {
    return modified(cid<T>());
  }

  // Names and hierarchy.
  entity& set_name(std::string_view name);
  std::string name() const;
  entity& set_symbol(std::string_view symbol);
  std::string symbol() const;
  std::string path(std::string_view sep = "::", std::string_view prefix = "::") const;
  entity& child_of(entity_t parent) { return add(pair(ChildOf, parent)); }
  entity& depends_on(entity_t e) { return add(pair(DependsOn, e)); }
  entity parent() const;
  // A descendant by relative path ("child::grandchild"), entity 0 when missing.
  entity lookup(std::string_view path, std::string_view sep = "::") const;
  entity_t target(entity_t relation, std::int32_t index = 0) const;
  template <class R>
  entity_t target(std::int32_t index = 0) const {
    return target(cid<R>(), index);
  }
  // Calls fn for every child, in table order then row order.
  void children(const std::function<void(entity)>& fn) const;
  // Calls fn for every id of the entity that matches the pattern (wildcards allowed).
  void each(id_t pattern, const std::function<void(id_t)>& fn) const;
  std::vector<id_t> type() const;
  kecs::table table() const;

  entity& enable() { return remove(Disabled); }
  entity& disable() { return add(Disabled); }
  bool enabled() const { return !has(Disabled); }
  // Removes all components (the entity stays alive).
  entity& clear();
  // Deletes the entity, its children (ChildOf) and every id naming it.
  void destruct();
  // The entity in another stage (deferred commands go there).
  entity mut(const kecs::world& stage) const;

  // Component entity helpers.
  template <class T>
  entity& on_add(std::function<void(entity, T&)> fn);
  template <class T>
  entity& on_remove(std::function<void(entity, T&)> fn);
  template <class T>
  entity& on_set(std::function<void(entity, T&)> fn);
  template <class T>
  entity& on_replace(std::function<void(entity, T& old_value, const T& new_value)> fn);

 protected:
  // The type's id, registered on first use.
  template <class T>
  id_t cid() const;
  // The type's id when the world knows it, else 0 (reads never register).
  template <class T>
  id_t known_cid() const;
  static void check(const result<void>& r);
  stage_impl* s_ = nullptr;
  entity_t id_ = 0;
};

// A component handle: its entity, plus the C++ type it was registered with.
template <class T>
class component : public entity {
 public:
  component() = default;
  component(stage_impl* s, entity_t id) : entity(s, id) {}
  component& on_add(std::function<void(kecs::entity, T&)> fn) {
    entity::on_add<T>(std::move(fn));
    return *this;
  }
  component& on_remove(std::function<void(kecs::entity, T&)> fn) {
    entity::on_remove<T>(std::move(fn));
    return *this;
  }
  component& on_set(std::function<void(kecs::entity, T&)> fn) {
    entity::on_set<T>(std::move(fn));
    return *this;
  }
  component& on_replace(std::function<void(kecs::entity, T&, const T&)> fn) {
    entity::on_replace<T>(std::move(fn));
    return *this;
  }
  component& add_trait(id_t trait) {
    add(trait);
    return *this;
  }
};

// Installs lifecycle and event hooks on a component; reading them back is hooks().
result<void> set_hooks(const kecs::world& w, entity_t component, const type_hooks_t& hooks);
const type_hooks_t* get_hooks(const kecs::world& w, entity_t component);
// The type description of a component (null for tags or unknown ids).
const type_info_t* get_type_info(const kecs::world& w, id_t id);
std::size_t type_info_size(const type_info_t* ti);
std::size_t type_info_alignment(const type_info_t* ti);
entity_t type_info_component(const type_info_t* ti);

// ---------------------------------------------------------------------------------
// World

struct world_info_t {
  float delta_time = 0;
  float delta_time_raw = 0;
  float time_scale = 1;
  double world_time_total = 0;
  std::int64_t frame_count_total = 0;
  std::int64_t merge_count_total = 0;
  double merge_time_total = 0;   // seconds, when frame time is measured
  double system_time_total = 0;  // seconds, when system time is measured
  std::int64_t systems_ran_frame = 0;
  std::int64_t table_count = 0;
  std::int64_t component_id_count = 0;
  std::int64_t allocations_frame = 0;  // library allocations during the last frame
};

using fini_action_t = void (*)(world_impl* w, void* ctx);

class world {
 public:
  // A new world that this handle owns. Copies are views that own nothing (so a copy kept
  // inside the world makes no cycle); claim() gives another owning handle, and the world
  // ends when the last owning handle is released or destroyed.
  world();
  // A handle on an existing world or stage that owns nothing (a view).
  explicit world(stage_impl* stage) : s_(stage) {}
  ~world();
  world(world&& other) noexcept : s_(other.s_), owned_(other.owned_) { other.owned_ = false; }
  world& operator=(world&& other) noexcept;
  world(const world& other);
  world& operator=(const world& other);
  // An owning handle on this handle's world (also from a view).
  world claim() const;
  // Lets go of this handle's reference now; the handle is unusable afterwards.
  void release();
  std::int32_t ref_count() const;
  bool owns() const { return owned_; }

  stage_impl* stage() const { return s_; }
  world_impl* impl() const;
  // A handle on the world behind an implementation pointer (group functions get one).
  static world view(world_impl* w);
  // The handle of the world itself (stage 0), whatever stage this handle names.
  world get_world() const;

  // Entities
  kecs::entity entity() const;
  // Finds or creates the entity at this path (relative to the current scope, or from the
  // root when the path starts with "::").
  kecs::entity entity(std::string_view path) const;
  kecs::entity entity(entity_t id) const { return kecs::entity(s_, id); }
  // Makes exactly this id alive (fails when its index is alive with another generation).
  result<kecs::entity> make_alive(entity_t id) const;
  bool is_alive(entity_t id) const;
  bool is_valid(entity_t id) const;
  // The live id with the generation for an index, 0 when the index is not alive.
  entity_t get_alive(entity_t index) const;
  // One past the highest entity index handed out or made alive so far: no id at or above
  // it has ever been alive in this world.
  std::uint32_t entity_index_limit() const;
  // A new entity holding these components with copies of these values: the same entity,
  // values and events as entity() followed by set_ptr of each in this order. When nothing
  // but observers of a single plain term on one of the ids hears of it (no hooks but
  // constructors, no With, no Not observers, no scope, not deferred), the entity is made
  // in its final table at once and the events follow in that order; an observer then
  // sees the values still to come as constructed. Fails, making nothing, for a dead or
  // data-less id, a missing value or a size other than the component's.
  struct value_ref {
    id_t id = 0;
    std::size_t size = 0;
    const void* value = nullptr;
  };
  result<kecs::entity> entity_with(std::span<const value_ref> values) const;
  // entity(e).get(id) for a caller that reads many entities of few tables: the hint keeps
  // the last table's column of the id, so a read in the same table skips the search of its
  // type. A hint belongs to one caller (thread) and world; tables are never freed, so an
  // old hint is only ever a miss.
  struct column_hint {
    const void* table = nullptr;
    id_t id = 0;
    std::int32_t column = -1;
  };
  const void* get(entity_t e, id_t id, column_hint& hint) const;

  // Path lookup: a path starting with `prefix` is from the root; other paths are looked up
  // from the current scope and then, when `recursive`, from each parent scope up.
  kecs::entity lookup(std::string_view path, std::string_view sep = "::", std::string_view prefix = "::",
                      bool recursive = true) const;
  result<kecs::entity> try_lookup(std::string_view path, std::string_view sep = "::",
                                  std::string_view prefix = "::", bool recursive = true) const;
  // Lookup below a given parent (0: the root); a path starting with `prefix` is from the
  // root whatever the parent.
  kecs::entity lookup_from(entity_t parent, std::string_view path, std::string_view sep = "::",
                           std::string_view prefix = "::", bool recursive = false) const;
  kecs::entity lookup_symbol(std::string_view symbol) const;
  std::string path(entity_t e, std::string_view sep = "::", std::string_view prefix = "::") const;

  entity_t set_scope(entity_t scope) const;
  entity_t get_scope() const;
  // Every root entity (no ChildOf), table order then row order.
  void children(const std::function<void(kecs::entity)>& fn) const;

  // Components
  template <class T>
  component<T> component() const {
    return kecs::component<T>(s_, detail::type_id<T>(impl()));
  }
  // Registers T at an explicit path ("::a::b::T" from the root). Idempotent.
  template <class T>
  kecs::component<T> component(const char* path) const {
    return kecs::component<T>(s_, detail::type_id<T>(impl(), path));
  }
  // Registers T at "::" + its type name, also while a module is being built (where
  // component<T>() puts it inside the module).
  template <class T>
  kecs::component<T> component(root_t) const {
    return component<T>(detail::root_path<std::remove_cv_t<T>>());
  }
  // A component without C++ type; existing entities at the path keep their record when
  // size and alignment agree, else the call fails.
  result<kecs::entity> component(std::string_view path, std::size_t size, std::size_t alignment) const;
  template <class T>
  entity_t id() const {
    return detail::type_id<T>(impl());
  }
  template <class R, class T>
  id_t pair_id() const {
    return pair(id<R>(), id<T>());
  }
  template <class R>
  id_t pair_id(entity_t target) const {
    return pair(id<R>(), target);
  }

  // Singletons: the value lives on the component's own entity.
  template <class T>
  const T* get() const {
    entity_t c = type_id_lookup(impl(), type_index<std::remove_cv_t<T>>());
    return c == 0 ? nullptr : static_cast<const T*>(singleton_get(c));
  }
  template <class T>
  T* get_mut() const {
    entity_t c = type_id_lookup(impl(), type_index<std::remove_cv_t<T>>());
    return c == 0 ? nullptr : static_cast<T*>(singleton_get_mut(c));
  }
  template <class T>
  T& ensure() const {
    entity_t c = id<T>();
    return *static_cast<T*>(kecs::entity(s_, c).ensure(c));
  }
  template <class T>
  const world& set(const T& value) const {
    entity_t c = id<T>();
    kecs::entity(s_, c).set<T>(value);
    return *this;
  }
  template <class T>
  const world& modified() const {
    entity_t c = id<T>();
    kecs::entity(s_, c).modified(c);
    return *this;
  }
  template <class T>
  const world& remove() const {
    entity_t c = id<T>();
    kecs::entity(s_, c).remove(c);
    return *this;
  }
  template <class T>
  bool has() const {
    entity_t c = type_id_lookup(impl(), type_index<T>());
    return c != 0 && kecs::entity(s_, c).has(c);
  }
  template <class T>
  kecs::entity singleton() const {
    return kecs::entity(s_, id<T>());
  }
  const void* singleton_get(entity_t component) const;
  void* singleton_get_mut(entity_t component) const;
  // Components whose own entity carries them, ascending id order.
  std::vector<entity_t> singletons() const;

  // Queries
  kecs::query_builder query_builder() const { return kecs::query_builder(s_, impl()); }
  template <class... Ts>
  kecs::query_builder query_builder_of() const {
    kecs::query_builder b(s_, impl());
    (add_typed_term<Ts>(b), ...);
    return b;
  }
  template <class... Ts>
  typed_query<Ts...> query() const {
    return query_builder_of<Ts...>().template build_typed<Ts...>();
  }
  template <class... Ts>
  typed_query<Ts...> query_cached() const {
    return query_builder_of<Ts...>().cached().template build_typed<Ts...>();
  }
  template <class... Ts, class Func>
  void each(Func&& func) const {
    auto q = query<Ts...>();
    q.each(std::forward<Func>(func));
    q.destruct();
  }

  // Observers
  template <class... Ts>
  typed_observer_builder<Ts...> observer(std::string name = {}) const {
    typed_observer_builder<Ts...> b(s_, impl(), std::move(name));
    (add_typed_term<Ts>(b), ...);
    return b;
  }
  kecs::observer_builder observer_builder(std::string name = {}) const {
    return kecs::observer_builder(s_, impl(), std::move(name));
  }

  // Systems and pipelines
  template <class... Ts>
  typed_system_builder<Ts...> system(std::string name = {}) const {
    typed_system_builder<Ts...> b(s_, impl(), std::move(name));
    (add_typed_term<Ts>(b), ...);
    return b;
  }
  kecs::system_builder system_builder(std::string name = {}) const {
    return kecs::system_builder(s_, impl(), std::move(name));
  }
  // The system record behind an entity, null when the entity is no system.
  const system_info_t* system_info(entity_t system) const;
  // Active: the system has no query, or its query matches a table with entities.
  bool system_active(entity_t system) const;
  void set_system_ctx(entity_t system, void* ctx, void (*ctx_free)(void*)) const;
  void* get_system_ctx(entity_t system) const;
  // Runs one system on this stage (deferred unless immediate); `param` reaches it.
  void run(entity_t system, float delta_time, void* param = nullptr) const;
  // Runs the part `index` of `count` of one system on this stage.
  void run_worker(entity_t system, std::int32_t index, std::int32_t count, float delta_time,
                  void* param = nullptr) const;
  // A pipeline: an entity with a query over systems. The desc's terms usually are
  // System and (Phase, up DependsOn), grouped by DependsOn.
  kecs::entity pipeline(const query_desc& desc, entity_t entity = 0) const;
  kecs::pipeline_builder pipeline_builder(entity_t entity = 0) const { return kecs::pipeline_builder(s_, impl(), entity); }
  void set_pipeline(entity_t pipeline) const;
  entity_t get_pipeline() const;
  kecs::query pipeline_query(entity_t pipeline) const;
  // The pipeline's systems in run order: group (rank) ascending, then entity id. Walking
  // pipeline_query() instead gives them table by table.
  std::vector<entity_t> pipeline_systems(entity_t pipeline) const;
  // The pipeline's systems in run order, cut into runs between merges.
  std::vector<std::vector<entity_t>> pipeline_ops(entity_t pipeline) const;
  // Runs the current pipeline once; false when quitting.
  bool progress(float delta_time = 0) const;
  void run_pipeline(entity_t pipeline, float delta_time) const;
  float frame_begin(float delta_time) const;
  void frame_end() const;
  void measure_system_time(bool on) const;
  void measure_frame_time(bool on) const;
  void set_task_threads(std::int32_t count) const;
  std::int32_t get_task_threads() const;
  // Threads (the merging one included) over which merges spread the column work of long
  // runs of entity moves, through the task hooks; the world comes out the same for any count.
  void set_merge_threads(std::int32_t count) const;
  std::int32_t get_merge_threads() const;

  // Modules
  template <class T>
  kecs::entity import();
  // Called from a module constructor: the module's entity, made the current scope.
  template <class T>
  kecs::entity module(const char* path = nullptr) const;

  // Deferred mode and stages
  bool defer_begin() const;
  bool defer_end() const;
  void defer_suspend() const;
  void defer_resume() const;
  bool is_deferred() const;
  bool readonly_begin(bool multi_threaded = false) const;
  void readonly_end() const;
  bool is_readonly() const;
  void set_stage_count(std::int32_t count) const;
  std::int32_t get_stage_count() const;
  world get_stage(std::int32_t index) const;
  std::int32_t get_stage_id() const;
  // A stage that is merged only by merge() on it; free with stage_free().
  world async_stage() const;
  void stage_free() const;
  // Applies this stage's commands (an async stage), or every stage's (the world).
  void merge() const;

  // World-wide
  void atfini(fini_action_t action, void* ctx) const;
  void set_binding_ctx(void* ctx, void (*ctx_free)(void*) = nullptr) const;
  void* get_binding_ctx() const;
  void quit() const;
  bool should_quit() const;
  const world_info_t& info() const;
  void set_frame_count_total(std::int64_t count) const;
  void set_time_scale(float scale) const;
  float delta_time() const;
  std::int32_t table_count() const;
  std::int32_t component_id_count() const;
  // Live entities as the entity index counts them (the library's own included).
  std::int64_t entity_count() const;
  // Finds or creates the table with exactly these ids.
  kecs::table table(std::vector<id_t> ids) const;

 private:
  template <class T, class B>
  void add_typed_term(B& b) const {
    using U = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<T>>>;
    b.with(detail::type_id<U>(impl()));
    if constexpr (std::is_const_v<std::remove_pointer_t<std::remove_reference_t<T>>>) b.in();
    if constexpr (std::is_pointer_v<T>) b.optional();
  }
  void* module_instance(entity_t module_entity) const;
  kecs::entity module_begin(std::int32_t type_index, const char* type_name, const char* path,
                            bool* created) const;
  void module_store(entity_t module_entity, void* instance, void (*destroy)(void*)) const;
  void module_end(entity_t previous_scope) const;

  stage_impl* s_ = nullptr;
  bool owned_ = false;
};

// ---------------------------------------------------------------------------------
// Template definitions that need world.

template <class T>
id_t entity::cid() const {
  return detail::type_id<T>(world().impl());
}
template <class T>
id_t entity::known_cid() const {
  return type_id_lookup(world().impl(), type_index<std::remove_cv_t<T>>());
}

template <class Derived>
template <class T>
Derived& term_builder<Derived>::with() {
  return with(detail::type_id<T>(w_));
}
template <class Derived>
template <class R, class T>
Derived& term_builder<Derived>::with() {
  return with(pair(detail::type_id<R>(w_), detail::type_id<T>(w_)));
}
template <class Derived>
template <class R>
Derived& term_builder<Derived>::with_pair(entity_t target) {
  return with(pair(detail::type_id<R>(w_), target));
}

namespace detail {
void set_hook_on_add(world_impl* w, entity_t c, std::function<void(entity, void*)> fn);
void set_hook_on_remove(world_impl* w, entity_t c, std::function<void(entity, void*)> fn);
void set_hook_on_set(world_impl* w, entity_t c, std::function<void(entity, void*)> fn);
void set_hook_on_replace(world_impl* w, entity_t c, std::function<void(entity, void*, const void*)> fn);
}  // namespace detail

template <class T>
entity& entity::on_add(std::function<void(entity, T&)> fn) {
  detail::set_hook_on_add(world().impl(), id_, [fn](entity e, void* p) { fn(e, *static_cast<T*>(p)); });
  return *this;
}
template <class T>
entity& entity::on_remove(std::function<void(entity, T&)> fn) {
  detail::set_hook_on_remove(world().impl(), id_, [fn](entity e, void* p) { fn(e, *static_cast<T*>(p)); });
  return *this;
}
template <class T>
entity& entity::on_set(std::function<void(entity, T&)> fn) {
  detail::set_hook_on_set(world().impl(), id_, [fn](entity e, void* p) { fn(e, *static_cast<T*>(p)); });
  return *this;
}
template <class T>
entity& entity::on_replace(std::function<void(entity, T&, const T&)> fn) {
  detail::set_hook_on_replace(world().impl(), id_, [fn](entity e, void* o, const void* n) {
    fn(e, *static_cast<T*>(o), *static_cast<const T*>(n));
  });
  return *this;
}

template <class T>
kecs::entity world::import() {
  bool created = false;
  entity_t previous = get_scope();
  kecs::entity m = module_begin(type_index<T>(), type_name<T>(), nullptr, &created);
  if (created) {
    T* instance = new T(*this);
    module_store(m.id(), instance, [](void* p) { delete static_cast<T*>(p); });
  }
  module_end(previous);
  return m;
}

template <class T>
kecs::entity world::module(const char* path) const {
  bool created = false;
  kecs::entity m = module_begin(type_index<T>(), type_name<T>(), path, &created);
  set_scope(m.id());
  return m;
}

}  // namespace kecs
