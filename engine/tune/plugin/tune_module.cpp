#include "engine/tune/api/tune_module.h"

#include <memory>
#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/tune/api/registry.h"
#include "engine/tune/api/tunable.h"
#include "engine/tune/internal/registry.h"

namespace kemlin::tune {

// Owns the registry; it goes with the world, after the systems that use it.
struct RegistryHandle {
  std::shared_ptr<Registry> registry;
};

TuneModule::TuneModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<TuneModule>();
  RegisterTypes(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<Service>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<RegistryHandle>(world)));

  auto registry = std::make_shared<RegistryImpl>(world.get_world());
  world.set(Service{registry.get()});
  world.set(RegistryHandle{std::move(registry)});

  // Immediate: the flush writes components at once, so their observers run inside it.
  world.system_builder("ApplyTunables").kind<ecs::phase::FrameBegin>().immediate().run([](kecs::iter& it) {
    while (it.next()) {
    }
    const Service* service = it.world().get<Service>();
    if (service != nullptr && service->registry != nullptr) service->registry->Flush();
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::tune::TuneModule",
                                               [](kecs::world& world) { world.import<TuneModule>(); });

}  // namespace
}  // namespace kemlin::tune
