// The component types that tie tuning together, registered by the tune module and by the
// data reload module when it makes data components tunable.

#include "engine/tune/api/tunable.h"

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tune {

void RegisterTypes(kecs::world& world) {
  ecs::RegisterTraits(world);
  const kecs::entity tunable = world.component<Tunable>(kecs::root);
  const kecs::entity files = world.component<DataFiles>(kecs::root);
  const kecs::entity range = world.component<Range>(kecs::root);
  for (kecs::entity type : {tunable, files, range}) {
    if (!type.has(world.id<ecs::trait::Derived>())) ecs::AddTrait<ecs::trait::Derived>(type);
  }
  if (!files.has(kecs::Singleton)) ecs::SetSingleton(files);
  if (kecs::meta::members_of(world, range).empty()) {
    const kecs::result<kecs::entity_t> described = kecs::meta::struct_builder(world, range)
                                                       .member<double>("min")
                                                       .member<double>("max")
                                                       .member<double>("step")
                                                       .build();
    if (!described) kecs::fatal("tune: " + described.error());
  }
}

}  // namespace kemlin::tune
