#include "engine/physics/plugin/physics_module.h"

#include <cstddef>
#include <memory>

#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::physics {

namespace {

// Owns the world; releasing it with the ECS world destroys the physics world.
struct WorldHandle {
  std::shared_ptr<World> world;
};

}  // namespace

PhysicsModule::PhysicsModule(kecs::world& world) {
  world.module<PhysicsModule>();
  ecs::RegisterTraits(world);
  ecs::SetSingleton(world.component<jobs::Jobs>(kecs::root));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<Service>(kecs::root)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<WorldHandle>()));
  // The plain vector other modules keep in their own components.
  const ecs::MemberDecl vec3[] = {ecs::Member<float>("x", offsetof(Vec3, x)), ecs::Member<float>("y", offsetof(Vec3, y)),
                                  ecs::Member<float>("z", offsetof(Vec3, z))};
  ecs::detail::ReflectMemberTable(world.component<Vec3>(kecs::root), vec3, 3);

  WorldSettings settings;
  const jobs::Jobs* pool = world.get<jobs::Jobs>();
  settings.jobs = pool != nullptr ? pool->scheduler : nullptr;
  auto shared = std::make_shared<World>(settings);
  World* raw = shared.get();
  world.set(WorldHandle{std::move(shared)});
  world.set(Service{raw});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::physics::PhysicsModule",
                                               [](kecs::world& world) { world.import<PhysicsModule>(); });

}  // namespace
}  // namespace kemlin::physics
