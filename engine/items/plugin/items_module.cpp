#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/items/api/items.h"
#include "engine/plugin/api/import.h"

namespace kemlin::items {

Items::Items(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  world.module<Items>();
  RegisterItemComponents(world);
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<ItemRequest>(world));

  const kecs::entity apply =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("ItemsApply")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        ApplyItemRequests(it.world());
      });
  ecs::SystemWrites<ItemRequest>(apply);
  ecs::SystemWrites<HeldBy>(apply);
  ecs::SystemReads<Item>(apply);
  ecs::SystemReads<ecs::StableId>(apply);

  const kecs::entity follow =
      ecs::SystemKind<ecs::phase::Physics>(world.system("ItemsFollowHolder")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        FollowHolders(it.world());
      });
  ecs::SystemReads<HeldBy>(follow);
  ecs::SystemReads<ecs::StableId>(follow);
  ecs::SystemWrites<ecs::Position>(follow);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::items::Items",
                                               [](kecs::world& world) { world.import<Items>(); });

}  // namespace
}  // namespace kemlin::items
