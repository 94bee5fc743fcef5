#include "engine/ecs/api/world_types.h"

namespace kemlin::ecs {

kecs::entity RegisterWorldSeed(const kecs::world& world) {
  kecs::entity seed = Register<WorldSeed>(world, "::kemlin::ecs::Core::WorldSeed");
  AddTrait<trait::Persistent>(seed);
  SetReplicated(seed, kScopeEveryone);
  return SetSingleton(seed);
}

}  // namespace kemlin::ecs
