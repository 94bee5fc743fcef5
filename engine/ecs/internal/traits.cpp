#include "engine/ecs/api/traits.h"

#include <string>
#include <vector>

namespace kemlin::ecs {
namespace {

template <class T>
kecs::entity_t KnownOrPath(const kecs::world& world, const char* path) {
  const kecs::entity_t id = kecs::type_id_lookup(world.impl(), kecs::type_index<T>());
  if (id != 0) return id;
  // A world may know a trait by path only (registered before any C++ type was bound).
  const kecs::result<kecs::entity> found = world.try_lookup(path);
  return found.ok() ? found.value().id() : 0;
}

void Reflect(const kecs::world& world, kecs::entity_t type, const std::vector<kecs::meta::member_desc>& members) {
  const kecs::result<kecs::entity_t> done = kecs::meta::struct_init(world, type, members);
  if (!done.ok()) kecs::fatal("ecs: cannot reflect " + world.path(type) + ": " + done.error());
}

template <class Trait>
kecs::result<void> SetMemberTrait(kecs::entity component, std::string_view member, const Trait& value) {
  const kecs::world world = component.world();
  const std::string path = component.path("::", "::") + "::" + std::string(member);
  const kecs::result<kecs::entity> found = world.try_lookup(path, "::", "::", false);
  if (!found.ok() || found.value().id() == 0 || !found.value().has(kecs::meta::Member)) {
    return kecs::result<void>::failure("ecs: " + component.path("::", "::") + " has no member " +
                                       std::string(member));
  }
  RegisterTraits(world);
  kecs::entity target = found.value();
  target.set(value);
  return {};
}

}  // namespace

void RegisterTraits(const kecs::world& world) {
  const kecs::world main = world.get_world();
  const kecs::entity_t scope = main.set_scope(0);
  world.component<trait::Persistent>();
  world.component<trait::Predicted>();
  world.component<trait::Local>();
  world.component<trait::Derived>();
  const kecs::entity_t replicated = world.component<trait::Replicated>().id();
  if (!kecs::meta::has_struct(world, replicated)) {
    using kecs::meta::F64;
    using kecs::meta::U8;
    Reflect(world, replicated, {{"scope", U8}});
    Reflect(world, world.component<trait::Quant>().id(), {{"min", F64}, {"max", F64}, {"bits", U8}});
    Reflect(world, world.component<trait::Angle>().id(), {{"bits", U8}});
    Reflect(world, world.component<trait::UnitVector>().id(), {{"bits", U8}});
  }
  main.set_scope(scope);
}

ComponentTraits TraitsOf(const kecs::world& world, kecs::entity_t component) {
  ComponentTraits traits;
  if (component == 0 || !world.is_alive(component)) return traits;
  const kecs::entity e = world.entity(component);
  const auto has = [&](kecs::entity_t trait) { return trait != 0 && e.has(trait); };
  traits.persistent = has(KnownOrPath<trait::Persistent>(world, "::kemlin::ecs::trait::Persistent"));
  traits.predicted = has(KnownOrPath<trait::Predicted>(world, "::kemlin::ecs::trait::Predicted"));
  traits.local = has(KnownOrPath<trait::Local>(world, "::kemlin::ecs::trait::Local"));
  traits.derived = has(KnownOrPath<trait::Derived>(world, "::kemlin::ecs::trait::Derived"));
  const kecs::entity_t replicated = KnownOrPath<trait::Replicated>(world, "::kemlin::ecs::trait::Replicated");
  if (replicated != 0) {
    if (const auto* value = static_cast<const trait::Replicated*>(e.get(replicated))) traits.scope = value->scope;
  }
  return traits;
}

kecs::entity SetReplicated(kecs::entity component, std::uint8_t scope) {
  RegisterTraits(component.world());
  return component.set(trait::Replicated{scope});
}

kecs::result<void> SetQuant(kecs::entity component, std::string_view member, double min, double max,
                            std::uint8_t bits) {
  return SetMemberTrait(component, member, trait::Quant{min, max, bits});
}

kecs::result<void> SetAngle(kecs::entity component, std::string_view member, std::uint8_t bits) {
  return SetMemberTrait(component, member, trait::Angle{bits});
}

kecs::result<void> SetUnitVector(kecs::entity component, std::string_view member, std::uint8_t bits) {
  return SetMemberTrait(component, member, trait::UnitVector{bits});
}

namespace detail {

void ReflectMemberTable(kecs::entity component, const MemberDecl* members, std::size_t count) {
  const kecs::world world = component.world();
  if (kecs::meta::has_struct(world, component.id())) return;
  std::vector<kecs::meta::member_desc> described;
  described.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const kecs::entity_t type = members[i].nested != nullptr ? members[i].nested(world) : members[i].type;
    described.push_back({members[i].name, type, members[i].count, members[i].offset});
  }
  Reflect(world, component.id(), described);
}

}  // namespace detail
}  // namespace kemlin::ecs
