#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

BackendsModule::BackendsModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<BackendsModule>();
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Derived>(world.component<Backends>(kecs::root));
  world.set(Backends{&CreateRenderer});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::render::BackendsModule",
                                               [](kecs::world& world) { world.import<BackendsModule>(); });

}  // namespace
}  // namespace kemlin::render
