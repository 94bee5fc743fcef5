// The life module's stand-in: the types body needs reads, empty, until life lands.

#include <cstdint>
#include <cstdlib>

#include "engine/ecs/api/phases.h"
#include "engine/life/api/life.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::life {

Life::Life(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Life>();
  RegisterLifeTypes(world);
  if (!world.has<SpeciesTable>()) world.set(SpeciesTable{});
  if (!world.has<LifeClock>()) world.set(LifeClock{});
  // The organism store belongs to the life module proper; its service stands in as one byte.
  kecs::result<kecs::entity> store = world.component("::kemlin::life::OrganismStore", 1, 1);
  if (!store) kecs::fatal("life: cannot register kemlin::life::OrganismStore: " + store.error());
  kecs::entity singleton = store.value();
  singleton.add(kecs::Singleton);
  if (!singleton.has(singleton.id())) {
    const std::uint8_t zero = 0;
    if (!singleton.set_ptr(singleton.id(), 1, &zero)) kecs::fatal("life: cannot set kemlin::life::OrganismStore");
  }
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::life::Life", [](kecs::world& world) { world.import<Life>(); });

}  // namespace
}  // namespace kemlin::life
