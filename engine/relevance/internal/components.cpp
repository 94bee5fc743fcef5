#include "engine/relevance/api/relevance.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::relevance {

void RegisterThingComponents(kecs::world& world) {
  ecs::RegisterTraits(world);
  kecs::entity relevant = ecs::Register<Relevant>(world);
  ecs::ReflectMembers<Relevant>(relevant);
  ecs::AddTrait<ecs::trait::Persistent>(relevant);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<Level>(world));
}

}  // namespace kemlin::relevance
