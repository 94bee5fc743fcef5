// The tune types live with the data reload code until the tune module exists; they
// depend on nothing of it.

#include "engine/tune/api/tunable.h"

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tune {
namespace {

// The engine's traits are found by their registered paths; a world that has not
// registered them gets none.
void AddTraitIfRegistered(kecs::world& world, kecs::entity_t component, const char* trait_path) {
  const kecs::entity trait = world.lookup(trait_path);
  if (trait.id() != 0 && !world.entity(component).has(trait.id())) world.entity(component).add(trait.id());
}

}  // namespace

void RegisterTypes(kecs::world& world) {
  const kecs::entity_t tunable = world.component<Tunable>().id();
  const kecs::entity_t files = world.component<DataFiles>().id();
  const kecs::entity_t range = world.component<Range>().id();
  for (kecs::entity_t type : {tunable, files, range}) AddTraitIfRegistered(world, type, "::kemlin::ecs::trait::Derived");
  if (!world.entity(files).has(kecs::Singleton)) world.entity(files).add(kecs::Singleton);
  if (kecs::meta::members_of(world, range).empty()) {
    const kecs::result<kecs::entity_t> described = kecs::meta::struct_builder(world, range)
                                                       .member<double>("min")
                                                       .member<double>("max")
                                                       .member<double>("step")
                                                       .build();
    if (!described) kecs::detail::fatal("tune: " + described.error());
  }
}

}  // namespace kemlin::tune
