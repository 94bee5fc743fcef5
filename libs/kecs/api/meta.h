#pragma once

// Reflection: primitive types, structs whose members are entities, enums, bitmasks and
// vectors as markers, and a cursor that reads and writes values by member path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kecs::meta {

// Components of type entities.
inline constexpr entity_t Struct = 40;     // struct_t: the type has members
inline constexpr entity_t Member = 41;     // member_t: on each member entity
inline constexpr entity_t Enum = 42;       // enum_t
inline constexpr entity_t Bitmask = 43;    // bitmask_t
inline constexpr entity_t Vector = 44;     // vector_t
inline constexpr entity_t Constant = 45;   // constant_t: on enum and bitmask constants
inline constexpr entity_t Primitive = 46;  // primitive_t

// Primitive type entities (under "kecs::meta").
inline constexpr entity_t Bool = 48;
inline constexpr entity_t Char = 49;
inline constexpr entity_t Byte = 50;
inline constexpr entity_t U8 = 51;
inline constexpr entity_t U16 = 52;
inline constexpr entity_t U32 = 53;
inline constexpr entity_t U64 = 54;
inline constexpr entity_t I8 = 55;
inline constexpr entity_t I16 = 56;
inline constexpr entity_t I32 = 57;
inline constexpr entity_t I64 = 58;
inline constexpr entity_t F32 = 59;
inline constexpr entity_t F64 = 60;
inline constexpr entity_t UPtr = 61;
inline constexpr entity_t IPtr = 62;
inline constexpr entity_t String = 63;  // an opaque std::string
inline constexpr entity_t Entity = 64;  // entity_t
inline constexpr entity_t Id = 65;      // id_t

inline constexpr std::int32_t kMaxMembers = 32;

struct struct_t {
  std::int32_t member_count;
};
struct member_t {
  entity_t type;
  std::int32_t count;
  std::int32_t offset;
};
struct enum_t {
  entity_t underlying;
};
struct bitmask_t {
  std::int32_t constant_count;
};
struct vector_t {
  entity_t type;
};
struct constant_t {
  std::int64_t value;
};
struct primitive_t {
  entity_t kind;  // one of the primitive ids above
};

template <class T>
constexpr entity_t primitive_id() {
  if constexpr (std::is_same_v<T, bool>) return Bool;
  else if constexpr (std::is_same_v<T, char>) return Char;
  else if constexpr (std::is_same_v<T, std::byte>) return Byte;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return U8;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return U16;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return U32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return U64;
  else if constexpr (std::is_same_v<T, std::int8_t>) return I8;
  else if constexpr (std::is_same_v<T, std::int16_t>) return I16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return I32;
  else if constexpr (std::is_same_v<T, std::int64_t>) return I64;
  else if constexpr (std::is_same_v<T, float>) return F32;
  else if constexpr (std::is_same_v<T, double>) return F64;
  else if constexpr (std::is_same_v<T, std::string>) return String;
  else return 0;
}

struct member_desc {
  std::string name;
  entity_t type = 0;
  std::int32_t count = 1;    // elements of a fixed array; 1 for a plain member
  std::int32_t offset = -1;  // -1: the next naturally aligned offset
};

enum class type_kind : std::uint8_t { None, Primitive, Struct, Enum, Bitmask, Vector };

// Describes the members of an existing component (its size must hold them all), or makes
// a component with no C++ type at `path` when no entity is given. Members become child
// entities with member_t. At most kMaxMembers members.
result<entity_t> struct_init(const world& w, entity_t component, const std::vector<member_desc>& members);
result<entity_t> struct_init(const world& w, std::string_view path, const std::vector<member_desc>& members);
// Marks a type as enum (constants: name, value) or bitmask, or as a vector of `element`.
result<entity_t> enum_init(const world& w, entity_t component,
                           const std::vector<std::pair<std::string, std::int64_t>>& constants);
result<entity_t> bitmask_init(const world& w, entity_t component,
                              const std::vector<std::pair<std::string, std::int64_t>>& constants);
result<entity_t> vector_init(const world& w, entity_t component, entity_t element);

bool has_struct(const world& w, entity_t type);
type_kind kind_of(const world& w, entity_t type);
entity_t primitive_kind(const world& w, entity_t type);  // 0 for non-primitives

struct member_info {
  entity_t entity;
  std::string name;
  entity_t type;
  std::int32_t count;
  std::int32_t offset;
};
std::vector<member_info> members_of(const world& w, entity_t type);

// Fluent member declaration for C++ components.
class struct_builder {
 public:
  struct_builder(const world& w, entity_t component) : w_(w), component_(component) {}
  template <class T>
  struct_builder& member(std::string name, std::int32_t count = 1, std::int32_t offset = -1) {
    members_.push_back({std::move(name), primitive_id<T>(), count, offset});
    return *this;
  }
  struct_builder& member(entity_t type, std::string name, std::int32_t count = 1, std::int32_t offset = -1) {
    members_.push_back({std::move(name), type, count, offset});
    return *this;
  }
  // Creates the description; fails when it exists already with other members, when a
  // member type is unknown, or when the members do not fit the component.
  result<entity_t> build() { return struct_init(w_, component_, members_); }

 private:
  world w_;
  entity_t component_;
  std::vector<member_desc> members_;
};

// Reads and writes one value of a reflected type, addressed by member path.
class cursor {
 public:
  cursor(const world& w, entity_t type, void* ptr);

  // Moves to a path from the value's root: members joined by ".", elements as "[i]"
  // ("a.b[2].c"); an empty path is the root.
  result<void> seek(std::string_view path);
  // Relative moves: into the current struct's member, into element i of the current
  // array member, and back out.
  result<void> member(std::string_view name);
  result<void> elem(std::int32_t index);
  result<void> pop();

  entity_t type() const { return top().type; }
  void* ptr() const { return top().ptr; }
  // Elements at the position: above 1 for an array member before elem() picks one.
  std::int32_t count() const { return top().count; }
  type_kind kind() const;

  result<double> get_float() const;
  result<std::int64_t> get_int() const;
  result<std::uint64_t> get_uint() const;
  result<bool> get_bool() const;
  result<std::string> get_string() const;
  // Writes refuse values the member's type cannot hold exactly in range (300 into u8,
  // -1 into u32, 1e39 into f32, a fraction into an integer, non-finite into an integer).
  result<void> set_float(double value);
  result<void> set_int(std::int64_t value);
  result<void> set_uint(std::uint64_t value);
  result<void> set_bool(bool value);
  result<void> set_string(std::string_view value);

 private:
  struct frame {
    entity_t type;
    std::uint8_t* ptr;
    std::int32_t count;  // elements at ptr (array member before elem())
  };
  const frame& top() const { return stack_.back(); }
  world w_;
  std::vector<frame> stack_;
};

}  // namespace kecs::meta
