#include "engine/tune/api/describe.h"

#include <string>

#include "libs/kecs/api/meta.h"

namespace kemlin::tune {

kecs::entity DescribeTunable(kecs::entity component, const char* member, Range range, const char* description) {
  kecs::world world = component.world();
  RegisterTypes(world);
  kecs::entity_t member_entity = 0;
  bool found = false;
  for (const kecs::meta::member_info& info : kecs::meta::members_of(world, component.id())) {
    if (info.name == member) {
      member_entity = info.entity;
      found = true;
      break;
    }
  }
  if (!found) {
    kecs::fatal("tune: invalid parameter: " + world.path(component.id()) + " has no member " + member);
  }
  kecs::entity entity = world.entity(member_entity);
  if (member_entity == 0 || !world.is_alive(member_entity)) {
    entity = world.entity();
    entity.child_of(component.id()).set_name(member);
  }
  if (range.max > range.min) entity.set(range);
  if (description != nullptr) entity.set(Brief{description});
  return component;
}

}  // namespace kemlin::tune
