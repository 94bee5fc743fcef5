#include "game/item_kinds/api/item_kinds_module.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/items/api/item_kind_table.h"
#include "engine/plugin/api/import.h"

namespace kemlin::item_kinds {

ItemKinds::ItemKinds(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<ItemKinds>();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<items::ItemKindTable>(world)));
  // A table set before the import (by a test) is kept.
  if (!world.has<items::ItemKindTable>()) world.set(items::ItemKindTable{});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::item_kinds::ItemKinds",
                                               [](kecs::world& world) { world.import<ItemKinds>(); });

}  // namespace
}  // namespace kemlin::item_kinds
