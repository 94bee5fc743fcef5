// Reflection: primitive and struct types, enum/bitmask/vector markers, and the cursor.

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

void set_name_now(world_impl* w, entity_t e, std::string_view name);

namespace {

template <class T>
void bind_type(world_impl* w, entity_t e) {
  auto i = static_cast<std::size_t>(type_index<T>());
  if (i >= w->type_ids.size()) w->type_ids.resize(i + 1, 0);
  w->type_ids[i] = e;
}

type_info_t* make_info(world_impl* w, entity_t e, std::size_t size, std::size_t alignment, const type_hooks_t& hooks) {
  std::uint32_t i = entity_index(e);
  if (i >= w->type_infos.size()) w->type_infos.resize(i + 1, nullptr);
  if (w->type_infos[i] == nullptr) {
    void* mem = os::malloc(sizeof(type_info_t));
    w->type_infos[i] = new (mem) type_info_t();
  }
  type_info_t* ti = w->type_infos[i];
  ti->component = e;
  ti->size = size;
  ti->alignment = alignment;
  ti->hooks = hooks;
  return ti;
}

// A built-in component of T under "kecs::meta".
template <class T>
void describe_builtin(world_impl* w, entity_t e, const char* name) {
  make_info(w, e, sizeof(T), alignof(T), detail::make_hooks<T>());
  component_t rec{static_cast<std::int32_t>(sizeof(T)), static_cast<std::int32_t>(alignof(T))};
  set_now(w, e, Component, &rec, false);
  w->component_count++;
  add_now(w, e, pair(ChildOf, ScopeMeta));
  set_name_now(w, e, name);
}

template <class T>
void builtin_component(world_impl* w, entity_t e, const char* name) {
  describe_builtin<T>(w, e, name);
  bind_type<T>(w, e);
}

template <class T>
void primitive(world_impl* w, entity_t e, const char* name) {
  describe_builtin<T>(w, e, name);
  meta::primitive_t p{e};
  set_now(w, e, meta::Primitive, &p, false);
}

std::size_t align_up(std::size_t v, std::size_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

bool has_now(world_impl* w, entity_t e, id_t id) {
  record_t* r = w->record(e);
  return r != nullptr && r->table != nullptr && r->table->type_index_of(id) >= 0;
}

// Member-wise lifecycle of run-time described structs.
void rt_ctor(void* ptr, std::int32_t count, const type_info_t* ti) {
  for (std::int32_t i = 0; i < count; ++i) {
    auto* base = static_cast<std::uint8_t*>(ptr) + ti->size * static_cast<std::size_t>(i);
    std::memset(base, 0, ti->size);
    for (const member_desc_rt& m : ti->members)
      if (m.ti->hooks.ctor) m.ti->hooks.ctor(base + m.offset, m.count, m.ti);
  }
}
void rt_dtor(void* ptr, std::int32_t count, const type_info_t* ti) {
  for (std::int32_t i = 0; i < count; ++i) {
    auto* base = static_cast<std::uint8_t*>(ptr) + ti->size * static_cast<std::size_t>(i);
    for (const member_desc_rt& m : ti->members)
      if (m.ti->hooks.dtor) m.ti->hooks.dtor(base + m.offset, m.count, m.ti);
  }
}
template <int Kind>
void rt_copy(void* dst, const void* src, std::int32_t count, const type_info_t* ti) {
  for (std::int32_t i = 0; i < count; ++i) {
    auto* d = static_cast<std::uint8_t*>(dst) + ti->size * static_cast<std::size_t>(i);
    const auto* s = static_cast<const std::uint8_t*>(src) + ti->size * static_cast<std::size_t>(i);
    if (Kind >= 2) std::memset(d, 0, ti->size);  // constructors: padding starts zeroed
    for (const member_desc_rt& m : ti->members) {
      const type_hooks_t& h = m.ti->hooks;
      copy_t f = Kind == 0 ? h.copy : Kind == 1 ? h.move : Kind == 2 ? h.copy_ctor : h.move_ctor;
      if (f) {
        f(d + m.offset, s + m.offset, m.count, m.ti);
      } else {
        std::memcpy(d + m.offset, s + m.offset, m.ti->size * static_cast<std::size_t>(m.count));
      }
    }
  }
}

}  // namespace

void register_meta(world_impl* w) {
  builtin_component<meta::struct_t>(w, meta::Struct, "Struct");
  builtin_component<meta::member_t>(w, meta::Member, "Member");
  builtin_component<meta::enum_t>(w, meta::Enum, "Enum");
  builtin_component<meta::bitmask_t>(w, meta::Bitmask, "Bitmask");
  builtin_component<meta::vector_t>(w, meta::Vector, "Vector");
  builtin_component<meta::constant_t>(w, meta::Constant, "Constant");
  builtin_component<meta::primitive_t>(w, meta::Primitive, "Primitive");
  bind_type<component_t>(w, Component);
  primitive<bool>(w, meta::Bool, "bool");
  primitive<char>(w, meta::Char, "char");
  primitive<std::uint8_t>(w, meta::Byte, "byte");
  primitive<std::uint8_t>(w, meta::U8, "u8");
  primitive<std::uint16_t>(w, meta::U16, "u16");
  primitive<std::uint32_t>(w, meta::U32, "u32");
  primitive<std::uint64_t>(w, meta::U64, "u64");
  primitive<std::int8_t>(w, meta::I8, "i8");
  primitive<std::int16_t>(w, meta::I16, "i16");
  primitive<std::int32_t>(w, meta::I32, "i32");
  primitive<std::int64_t>(w, meta::I64, "i64");
  primitive<float>(w, meta::F32, "f32");
  primitive<double>(w, meta::F64, "f64");
  primitive<std::uintptr_t>(w, meta::UPtr, "uptr");
  primitive<std::intptr_t>(w, meta::IPtr, "iptr");
  primitive<std::string>(w, meta::String, "string");
  primitive<entity_t>(w, meta::Entity, "entity");
  primitive<id_t>(w, meta::Id, "id");
  w->info.component_id_count = w->component_count;
}

namespace meta {

namespace {

result<entity_t> describe(const world& wd, entity_t component, const std::vector<member_desc>& members, bool runtime) {
  world_impl* w = wd.impl();
  std::string where = path_of(w, component, "::", "::");
  if (members.size() > static_cast<std::size_t>(kMaxMembers)) {
    return result<entity_t>::failure("kecs meta: " + where + " has " + std::to_string(members.size()) +
                                     " members, at most " + std::to_string(kMaxMembers) + " are allowed");
  }
  if (members.empty()) return result<entity_t>::failure("kecs meta: " + where + " has no members");
  std::size_t offset = 0, end = 0, max_align = 1;
  std::vector<member_desc_rt> laid;
  std::vector<std::string> seen;
  for (const member_desc& m : members) {
    // "#id" would look up any entity instead of naming a member.
    if (m.name.empty() || m.name.find_first_of(".[]") != std::string::npos || m.name[0] == '#') {
      return result<entity_t>::failure("kecs meta: " + where + ": bad member name \"" + m.name + "\"");
    }
    if (std::find(seen.begin(), seen.end(), m.name) != seen.end()) {
      return result<entity_t>::failure("kecs meta: " + where + ": member \"" + m.name + "\" appears twice");
    }
    seen.push_back(m.name);
    type_info_t* ti = m.type != 0 && w->record(m.type) ? type_info_of(w, m.type) : nullptr;
    if (ti == nullptr) {
      return result<entity_t>::failure("kecs meta: " + where + ": member \"" + m.name + "\" has no known type");
    }
    if (m.count < 1) {
      return result<entity_t>::failure("kecs meta: " + where + ": member \"" + m.name + "\" has count " + std::to_string(m.count));
    }
    std::size_t at = m.offset >= 0 ? static_cast<std::size_t>(m.offset) : align_up(offset, ti->alignment);
    std::size_t bytes = ti->size * static_cast<std::size_t>(m.count);
    if (runtime && m.offset >= 0) {
      // The library constructs these values itself: members must sit where their type can
      // live, and members that own something (a destructor) must not share bytes.
      if (ti->alignment > 1 && at % ti->alignment != 0) {
        return result<entity_t>::failure("kecs meta: " + where + ": member \"" + m.name + "\" at offset " +
                                         std::to_string(at) + " is not aligned to " + std::to_string(ti->alignment));
      }
      bool hooked = ti->hooks.dtor != nullptr;  // owns something: two owners would clash
      for (const member_desc_rt& other : laid) {
        bool overlap = at < static_cast<std::size_t>(other.offset) + other.ti->size * static_cast<std::size_t>(other.count) &&
                       static_cast<std::size_t>(other.offset) < at + bytes;
        if (overlap && (hooked || other.ti->hooks.dtor)) {
          return result<entity_t>::failure("kecs meta: " + where + ": member \"" + m.name + "\" overlaps another member");
        }
      }
    }
    laid.push_back({m.type, m.count, static_cast<std::int32_t>(at), ti});
    offset = at + bytes;
    end = std::max(end, offset);  // explicit offsets may come in any order
    max_align = std::max(max_align, ti->alignment);
  }
  std::size_t size = align_up(end, max_align);
  if (runtime) {
    type_hooks_t hooks;
    bool trivial = true;
    for (const member_desc_rt& m : laid)
      if (m.ti->hooks.ctor || m.ti->hooks.dtor || m.ti->hooks.copy || m.ti->hooks.move) trivial = false;
    if (!trivial) {
      hooks.ctor = rt_ctor;
      hooks.dtor = rt_dtor;
      hooks.copy = rt_copy<0>;
      hooks.move = rt_copy<1>;
      hooks.copy_ctor = rt_copy<2>;
      hooks.move_ctor = rt_copy<3>;
    }
    result<kecs::entity> c = wd.component(path_of(w, component, "::", "::"), size, max_align);
    if (!c.ok()) return result<entity_t>::failure(c.error());
    type_info_t* ti = w->type_infos[entity_index(component)];
    ti->hooks.ctor = hooks.ctor;
    ti->hooks.dtor = hooks.dtor;
    ti->hooks.copy = hooks.copy;
    ti->hooks.move = hooks.move;
    ti->hooks.copy_ctor = hooks.copy_ctor;
    ti->hooks.move_ctor = hooks.move_ctor;
    ti->members = laid;
  } else {
    const auto* rec = static_cast<const component_t*>(get_ptr(w, component, Component));
    if (rec == nullptr) return result<entity_t>::failure("kecs meta: " + where + " is not a component");
    if (end > static_cast<std::size_t>(rec->size)) {
      return result<entity_t>::failure("kecs meta: members of " + where + " need " + std::to_string(end) +
                                       " bytes, the component has " + std::to_string(rec->size));
    }
  }
  kecs::entity c(wd.stage(), component);
  for (std::size_t i = 0; i < members.size(); ++i) {
    entity_t me = lookup_child(w, component, members[i].name);
    if (me == 0) {
      me = new_entity_id(w);
      make_record(w, me, w->root);
      add_now(w, me, pair(ChildOf, component));
      set_name_now(w, me, members[i].name);
    }
    member_t mv{laid[i].type, laid[i].count, laid[i].offset};
    set_now(w, me, Member, &mv, false);
  }
  struct_t sv{static_cast<std::int32_t>(members.size())};
  set_now(w, component, Struct, &sv, false);
  return component;
}

bool same_members(const world& wd, entity_t component, const std::vector<member_desc>& members) {
  std::vector<member_info> have = members_of(wd, component);
  if (have.size() != members.size()) return false;
  for (std::size_t i = 0; i < have.size(); ++i) {
    if (have[i].name != members[i].name || have[i].type != members[i].type || have[i].count != members[i].count) return false;
    if (members[i].offset >= 0 && members[i].offset != have[i].offset) return false;
  }
  return true;
}

}  // namespace

result<entity_t> struct_init(const world& wd, entity_t component, const std::vector<member_desc>& members) {
  world_impl* w = wd.impl();
  if (w->record(component) == nullptr) {
    return result<entity_t>::failure("kecs meta: entity " + std::to_string(component) + " is not alive");
  }
  if (w->readonly) return result<entity_t>::failure("kecs meta: cannot describe a type while the world is read-only");
  if (has_now(w, component, Struct)) {
    if (same_members(wd, component, members)) return component;
    return result<entity_t>::failure("kecs meta: " + path_of(w, component, "::", "::") + " is described with other members");
  }
  bool runtime = !has_now(w, component, Component);
  return describe(wd, component, members, runtime);
}

result<entity_t> struct_init(const world& wd, std::string_view path, const std::vector<member_desc>& members) {
  world_impl* w = wd.impl();
  if (w->readonly) return result<entity_t>::failure("kecs meta: cannot describe a type while the world is read-only");
  kecs::entity e = wd.lookup(path, "::", "::", false);
  if (e.id() != 0 && has_now(w, e.id(), Struct)) {
    if (same_members(wd, e.id(), members)) return e.id();
    return result<entity_t>::failure("kecs meta: " + std::string(path) + " is described with other members");
  }
  if (e.id() != 0 && has_now(w, e.id(), Component)) return describe(wd, e.id(), members, false);
  if (e.id() == 0) e = wd.entity(path);
  return describe(wd, e.id(), members, true);
}

static result<entity_t> constants_init(const world& wd, entity_t component, entity_t kind,
                                       const std::vector<std::pair<std::string, std::int64_t>>& constants) {
  world_impl* w = wd.impl();
  if (w->record(component) == nullptr) {
    return result<entity_t>::failure("kecs meta: entity " + std::to_string(component) + " is not alive");
  }
  for (const auto& [name, value] : constants) {
    entity_t ce = lookup_child(w, component, name);
    if (ce == 0) {
      ce = new_entity_id(w);
      make_record(w, ce, w->root);
      add_now(w, ce, pair(ChildOf, component));
      set_name_now(w, ce, name);
    }
    constant_t cv{value};
    set_now(w, ce, Constant, &cv, false);
  }
  if (kind == Enum) {
    enum_t ev{I32};
    set_now(w, component, Enum, &ev, false);
  } else {
    bitmask_t bv{static_cast<std::int32_t>(constants.size())};
    set_now(w, component, Bitmask, &bv, false);
  }
  return component;
}

result<entity_t> enum_init(const world& wd, entity_t component,
                           const std::vector<std::pair<std::string, std::int64_t>>& constants) {
  return constants_init(wd, component, Enum, constants);
}

result<entity_t> bitmask_init(const world& wd, entity_t component,
                              const std::vector<std::pair<std::string, std::int64_t>>& constants) {
  return constants_init(wd, component, Bitmask, constants);
}

result<entity_t> vector_init(const world& wd, entity_t component, entity_t element) {
  world_impl* w = wd.impl();
  if (w->record(component) == nullptr || w->record(element) == nullptr) {
    return result<entity_t>::failure("kecs meta: vector of a dead entity");
  }
  vector_t vv{element};
  set_now(w, component, Vector, &vv, false);
  return component;
}

bool has_struct(const world& wd, entity_t type) { return has_now(wd.impl(), type, Struct); }

type_kind kind_of(const world& wd, entity_t type) {
  world_impl* w = wd.impl();
  if (has_now(w, type, Primitive)) return type_kind::Primitive;
  if (has_now(w, type, Struct)) return type_kind::Struct;
  if (has_now(w, type, Enum)) return type_kind::Enum;
  if (has_now(w, type, Bitmask)) return type_kind::Bitmask;
  if (has_now(w, type, Vector)) return type_kind::Vector;
  return type_kind::None;
}

entity_t primitive_kind(const world& wd, entity_t type) {
  const auto* p = static_cast<const primitive_t*>(get_ptr(wd.impl(), type, Primitive));
  return p ? p->kind : 0;
}

std::vector<member_info> members_of(const world& wd, entity_t type) {
  std::vector<member_info> out;
  kecs::entity(wd.stage(), type).children([&](kecs::entity m) {
    const auto* mv = m.get<member_t>();
    if (mv != nullptr) out.push_back({m.id(), m.name(), mv->type, mv->count, mv->offset});
  });
  std::stable_sort(out.begin(), out.end(), [](const member_info& a, const member_info& b) { return a.offset < b.offset; });
  return out;
}

// ---------------------------------------------------------------------------------
// Cursor

cursor::cursor(const world& w, entity_t type, void* ptr) : w_(w) {
  stack_.push_back({type, static_cast<std::uint8_t*>(ptr), 1});
}

type_kind cursor::kind() const { return kind_of(w_, top().type); }

result<void> cursor::member(std::string_view name) {
  const frame& f = top();
  if (f.count != 1) return result<void>::failure("kecs cursor: \"" + std::string(name) + "\": select an element of the array first");
  type_kind k = kind_of(w_, f.type);
  if (k == type_kind::Vector) return result<void>::failure("kecs cursor: vectors are not supported");
  if (k != type_kind::Struct) {
    return result<void>::failure("kecs cursor: " + path_of(w_.impl(), f.type, "::", "::") + " has no members (at \"" + std::string(name) + "\")");
  }
  entity_t me = lookup_child(w_.impl(), f.type, name);
  // "#id" names any entity: only a member of this very type may move the cursor, or its
  // offset would point outside the value.
  if (me != 0 && kecs::entity(w_.stage(), me).parent().id() != f.type) me = 0;
  const auto* mv = me ? static_cast<const member_t*>(get_ptr(w_.impl(), me, Member)) : nullptr;
  if (mv == nullptr) {
    return result<void>::failure("kecs cursor: " + path_of(w_.impl(), f.type, "::", "::") + " has no member \"" + std::string(name) + "\"");
  }
  stack_.push_back({mv->type, f.ptr + mv->offset, mv->count});
  return {};
}

result<void> cursor::elem(std::int32_t index) {
  frame& f = stack_.back();
  if (kind_of(w_, f.type) == type_kind::Vector) return result<void>::failure("kecs cursor: vectors are not supported");
  if (f.count <= 1 && index != 0) return result<void>::failure("kecs cursor: [" + std::to_string(index) + "] of a value that is no array");
  if (index < 0 || index >= f.count) {
    return result<void>::failure("kecs cursor: index " + std::to_string(index) + " out of range (" + std::to_string(f.count) + " elements)");
  }
  const type_info_t* ti = type_info_of(w_.impl(), f.type);
  std::size_t size = ti ? ti->size : 0;
  stack_.push_back({f.type, f.ptr + size * static_cast<std::size_t>(index), 1});
  return {};
}

result<void> cursor::pop() {
  if (stack_.size() <= 1) return result<void>::failure("kecs cursor: pop at the root");
  stack_.pop_back();
  return {};
}

result<void> cursor::seek(std::string_view path) {
  stack_.resize(1);
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '[') {
      std::size_t close = path.find(']', i);
      if (close == std::string_view::npos || close == i + 1) return result<void>::failure("kecs cursor: bad index in \"" + std::string(path) + "\"");
      std::int64_t index = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        char c = path[k];
        if (c < '0' || c > '9' || index > 1000000000) return result<void>::failure("kecs cursor: bad index in \"" + std::string(path) + "\"");
        index = index * 10 + (c - '0');
      }
      result<void> r = elem(static_cast<std::int32_t>(index));
      if (!r.ok()) return r;
      i = close + 1;
      if (i < path.size() && path[i] == '.') ++i;
      continue;
    }
    std::size_t end = path.find_first_of(".[", i);
    if (end == std::string_view::npos) end = path.size();
    if (end == i) return result<void>::failure("kecs cursor: empty member name in \"" + std::string(path) + "\"");
    result<void> r = member(path.substr(i, end - i));
    if (!r.ok()) return r;
    i = end;
    if (i < path.size() && path[i] == '.') {
      ++i;
      if (i == path.size()) return result<void>::failure("kecs cursor: path \"" + std::string(path) + "\" ends with \".\"");
    }
  }
  return {};
}

namespace {

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

bool is_signed_kind(entity_t k) { return k == I8 || k == I16 || k == I32 || k == I64 || k == IPtr; }
bool is_unsigned_kind(entity_t k) {
  return k == U8 || k == U16 || k == U32 || k == U64 || k == UPtr || k == Byte || k == Entity || k == Id;
}

struct range_t {
  long double lo, hi;
};
range_t int_range(entity_t k) {
  switch (k) {
    case I8: return {-128.0L, 127.0L};
    case I16: return {-32768.0L, 32767.0L};
    case I32: return {-2147483648.0L, 2147483647.0L};
    case I64: case IPtr: return {-9223372036854775808.0L, 9223372036854775807.0L};
    case U8: case Byte: return {0, 255.0L};
    case U16: return {0, 65535.0L};
    case U32: return {0, 4294967295.0L};
    default: return {0, 18446744073709551615.0L};
  }
}

std::size_t kind_size(entity_t k) {
  switch (k) {
    case I8: case U8: case Byte: case Bool: case Char: return 1;
    case I16: case U16: return 2;
    case I32: case U32: case F32: return 4;
    default: return 8;
  }
}

}  // namespace

result<double> cursor::get_float() const {
  entity_t k = primitive_kind(w_, top().type);
  const std::uint8_t* p = top().ptr;
  if (top().count != 1) return result<double>::failure("kecs cursor: an array has no single value");
  switch (k) {
    case F32: return static_cast<double>(load<float>(p));
    case F64: return load<double>(p);
    case Bool: return load<bool>(p) ? 1.0 : 0.0;
    case Char: return static_cast<double>(load<char>(p));
    case I8: return load<std::int8_t>(p);
    case I16: return load<std::int16_t>(p);
    case I32: return load<std::int32_t>(p);
    case I64: case IPtr: return static_cast<double>(load<std::int64_t>(p));
    case U8: case Byte: return load<std::uint8_t>(p);
    case U16: return load<std::uint16_t>(p);
    case U32: return load<std::uint32_t>(p);
    case U64: case UPtr: case Entity: case Id: return static_cast<double>(load<std::uint64_t>(p));
    default: return result<double>::failure("kecs cursor: " + path_of(w_.impl(), top().type, "::", "::") + " is not a number");
  }
}

result<std::int64_t> cursor::get_int() const {
  entity_t k = primitive_kind(w_, top().type);
  if (k == F32 || k == F64) {
    result<double> f = get_float();
    double v = f.value();
    if (!std::isfinite(v) || v != std::trunc(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) {
      return result<std::int64_t>::failure("kecs cursor: " + std::to_string(v) + " is not an integer in range");
    }
    return static_cast<std::int64_t>(v);
  }
  if (k == U64 || k == UPtr || k == Entity || k == Id) {
    std::uint64_t v = load<std::uint64_t>(top().ptr);
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return result<std::int64_t>::failure("kecs cursor: " + std::to_string(v) + " does not fit a signed 64-bit integer");
    }
    return static_cast<std::int64_t>(v);
  }
  result<double> f = get_float();
  if (!f.ok()) return result<std::int64_t>::failure(f.error());
  if (k == I64 || k == IPtr) return load<std::int64_t>(top().ptr);
  return static_cast<std::int64_t>(f.value());
}

result<std::uint64_t> cursor::get_uint() const {
  entity_t k = primitive_kind(w_, top().type);
  if (k == U64 || k == UPtr || k == Entity || k == Id) return load<std::uint64_t>(top().ptr);
  result<std::int64_t> i = get_int();
  if (!i.ok()) return result<std::uint64_t>::failure(i.error());
  if (i.value() < 0) return result<std::uint64_t>::failure("kecs cursor: " + std::to_string(i.value()) + " is negative");
  return static_cast<std::uint64_t>(i.value());
}

result<bool> cursor::get_bool() const {
  result<double> f = get_float();
  if (!f.ok()) return result<bool>::failure(f.error());
  return f.value() != 0.0;
}

result<std::string> cursor::get_string() const {
  if (primitive_kind(w_, top().type) != String) return result<std::string>::failure("kecs cursor: not a string");
  return *reinterpret_cast<const std::string*>(top().ptr);
}

result<void> cursor::set_float(double v) {
  entity_t k = primitive_kind(w_, top().type);
  std::uint8_t* p = top().ptr;
  if (top().count != 1) return result<void>::failure("kecs cursor: cannot write a whole array");
  if (k == F64) {
    store<double>(p, v);
    return {};
  }
  if (k == F32) {
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
      return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range for f32");
    }
    store<float>(p, static_cast<float>(v));
    return {};
  }
  if (k == Bool) {
    if (v != 0.0 && v != 1.0) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is not a bool");
    store<bool>(p, v != 0.0);
    return {};
  }
  if (!std::isfinite(v) || v != std::trunc(v)) {
    return result<void>::failure("kecs cursor: " + std::to_string(v) + " is not an integer");
  }
  if (is_signed_kind(k) || k == Char) {
    if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range");
    return set_int(static_cast<std::int64_t>(v));
  }
  if (is_unsigned_kind(k)) {
    if (v < 0 || v >= 18446744073709551616.0) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range");
    return set_uint(static_cast<std::uint64_t>(v));
  }
  return result<void>::failure("kecs cursor: " + path_of(w_.impl(), top().type, "::", "::") + " is not a number");
}

result<void> cursor::set_int(std::int64_t v) {
  entity_t k = primitive_kind(w_, top().type);
  std::uint8_t* p = top().ptr;
  if (top().count != 1) return result<void>::failure("kecs cursor: cannot write a whole array");
  if (k == F32 || k == F64) return set_float(static_cast<double>(v));
  if (k == Bool) return set_float(static_cast<double>(v));
  if (is_unsigned_kind(k)) {
    if (v < 0) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range for an unsigned member");
    return set_uint(static_cast<std::uint64_t>(v));
  }
  if (!is_signed_kind(k) && k != Char) return result<void>::failure("kecs cursor: not an integer member");
  range_t r = k == Char ? range_t{-128.0L, 127.0L} : int_range(k);
  auto lv = static_cast<long double>(v);
  if (lv < r.lo || lv > r.hi) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range");
  switch (kind_size(k)) {
    case 1: store<std::int8_t>(p, static_cast<std::int8_t>(v)); break;
    case 2: store<std::int16_t>(p, static_cast<std::int16_t>(v)); break;
    case 4: store<std::int32_t>(p, static_cast<std::int32_t>(v)); break;
    default: store<std::int64_t>(p, v); break;
  }
  return {};
}

result<void> cursor::set_uint(std::uint64_t v) {
  entity_t k = primitive_kind(w_, top().type);
  std::uint8_t* p = top().ptr;
  if (top().count != 1) return result<void>::failure("kecs cursor: cannot write a whole array");
  if (k == F32 || k == F64 || k == Bool) return set_float(static_cast<double>(v));
  if (is_signed_kind(k) || k == Char) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range");
    }
    return set_int(static_cast<std::int64_t>(v));
  }
  if (!is_unsigned_kind(k)) return result<void>::failure("kecs cursor: not an integer member");
  range_t r = int_range(k);
  if (static_cast<long double>(v) > r.hi) return result<void>::failure("kecs cursor: " + std::to_string(v) + " is out of range");
  switch (kind_size(k)) {
    case 1: store<std::uint8_t>(p, static_cast<std::uint8_t>(v)); break;
    case 2: store<std::uint16_t>(p, static_cast<std::uint16_t>(v)); break;
    case 4: store<std::uint32_t>(p, static_cast<std::uint32_t>(v)); break;
    default: store<std::uint64_t>(p, v); break;
  }
  return {};
}

result<void> cursor::set_bool(bool v) { return set_float(v ? 1.0 : 0.0); }

result<void> cursor::set_string(std::string_view v) {
  if (top().count != 1) return result<void>::failure("kecs cursor: cannot write a whole array");
  if (primitive_kind(w_, top().type) != String) return result<void>::failure("kecs cursor: not a string member");
  reinterpret_cast<std::string*>(top().ptr)->assign(v.data(), v.size());
  return {};
}

}  // namespace meta
}  // namespace kecs
