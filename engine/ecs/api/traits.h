#pragma once

// Component traits: what happens to a component's data outside the running tick.
//
// Persistent components are world state (saved, hashed, tracked); a non-zero Replicated
// scope sends them to peers; Predicted, Local and Derived only classify. The value traits
// sit on one member entity of a reflected component and tell the codec how finely to
// encode it. Every module registers its components through Register, then chains:
//
//   kecs::entity c = Register<Health>(world);
//   AddTrait<trait::Persistent>(c);
//   SetReplicated(c, 3);

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::ecs {

namespace trait {
struct Persistent {};
struct Predicted {};
struct Local {};
struct Derived {};
// Adding it without a value gives scope 2 (every client): its constructor sets it.
struct Replicated {
  std::uint8_t scope = 2;
};
// A float quantised to `bits` over [min, max].
struct Quant {
  double min = 0;
  double max = 0;
  std::uint8_t bits = 0;
};
// An angle in radians in `bits` over one full turn.
struct Angle {
  std::uint8_t bits = 0;
};
// A direction of three floats stored as two components of `bits` each.
struct UnitVector {
  std::uint8_t bits = 0;
};
}  // namespace trait

// Replication scopes.
inline constexpr std::uint8_t kScopeNone = 0;
inline constexpr std::uint8_t kScopeController = 1;
inline constexpr std::uint8_t kScopeEveryone = 2;
inline constexpr std::uint8_t kScopeRelevant = 3;

// The traits of one component as every consumer reads them.
struct ComponentTraits {
  bool persistent = false;
  std::uint8_t scope = 0;  // 0: not replicated
  bool predicted = false;
  bool local = false;
  bool derived = false;

  bool replicated() const { return scope != 0; }
  friend bool operator==(const ComponentTraits&, const ComponentTraits&) = default;
};

// One entry of a component's member table. A type is reflectable by ReflectMembers when it
// has `static constexpr std::array<MemberDecl, N> Members()` listing its members in
// declaration order (a function, so offsetof sees the complete type).
struct MemberDecl {
  const char* name;
  kecs::entity_t type;  // a kecs::meta primitive id, or 0 with `nested`
  std::int32_t count;
  std::int32_t offset;
  // For a member of struct type: registers and reflects that type, returns its id.
  kecs::entity_t (*nested)(const kecs::world&) = nullptr;
};

template <class T>
concept HasMemberTable = requires { T::Members(); };

template <class T>
kecs::entity ReflectMembers(kecs::entity component);

// A member of primitive type M at `offset` (use offsetof), `count` elements.
template <class M>
constexpr MemberDecl Member(const char* name, std::size_t offset, std::int32_t count = 1) {
  static_assert(kecs::meta::primitive_id<M>() != 0, "member type has no reflection primitive");
  return MemberDecl{name, kecs::meta::primitive_id<M>(), count, static_cast<std::int32_t>(offset)};
}

namespace detail {
template <class S>
kecs::entity_t NestedType(const kecs::world& world) {
  return ReflectMembers<S>(world.component<S>(kecs::root)).id();
}
}  // namespace detail

// A member whose type S is itself a struct with a member table.
template <class S>
constexpr MemberDecl StructMember(const char* name, std::size_t offset, std::int32_t count = 1) {
  static_assert(HasMemberTable<S>, "a struct member's type needs its own Members() table");
  return MemberDecl{name, 0, count, static_cast<std::int32_t>(offset), &detail::NestedType<S>};
}

// Makes sure the trait types exist at their root paths with reflected members; cheap and
// changes nothing after the first call in a world. Restores the caller's scope.
void RegisterTraits(const kecs::world& world);

// Reads the traits of a component entity; never registers anything.
ComponentTraits TraitsOf(const kecs::world& world, kecs::entity_t component);

// Tags a component (Persistent, Predicted, Local or Derived); returns the same handle.
template <class Trait>
kecs::entity AddTrait(kecs::entity component) {
  static_assert(kecs::is_tag_v<Trait>, "AddTrait takes a tag trait; use SetReplicated for scopes");
  return component.add(component.world().id<Trait>());
}

// Sets Replicated {scope} on a component; returns the same handle.
kecs::entity SetReplicated(kecs::entity component, std::uint8_t scope);

// Marks a component that only ever exists as one world singleton.
inline kecs::entity SetSingleton(kecs::entity component) { return component.add(kecs::Singleton); }

// Value traits on one reflected member, found by name under the component entity. A
// missing member fails with "ecs: <component> has no member <name>".
kecs::result<void> SetQuant(kecs::entity component, std::string_view member, double min, double max,
                            std::uint8_t bits);
kecs::result<void> SetAngle(kecs::entity component, std::string_view member, std::uint8_t bits);
kecs::result<void> SetUnitVector(kecs::entity component, std::string_view member, std::uint8_t bits);

namespace detail {
// Describes a component's members from a table; keeps an existing description.
void ReflectMemberTable(kecs::entity component, const MemberDecl* members, std::size_t count);
}  // namespace detail

// Reflects T's members from its kMembers table unless the component has a description
// already (two modules registering one component reflect it once).
template <class T>
kecs::entity ReflectMembers(kecs::entity component) {
  static_assert(HasMemberTable<T>, "ReflectMembers needs a static Members() table");
  static constexpr auto kTable = T::Members();
  detail::ReflectMemberTable(component, kTable.data(), kTable.size());
  return component;
}

// Registers T under "::" + its full type name, also inside a module's constructor (or at
// `path`, for the services named after their module, "::kemlin::ecs::Core::WorldSeed"),
// reflects it when it has a member table, and returns the component handle for the trait
// calls.
template <class T>
kecs::entity Register(const kecs::world& world, const char* path = nullptr) {
  RegisterTraits(world);
  kecs::entity component = path != nullptr ? world.component<T>(path) : world.component<T>(kecs::root);
  if constexpr (HasMemberTable<T>) ReflectMembers<T>(component);
  return component;
}

}  // namespace kemlin::ecs
