#include "engine/serialize/api/component_hashes.h"

#include "engine/serialize/api/ecs_state.h"

namespace kemlin::serialize {

std::vector<ComponentHash> ComponentHashesOf(std::span<const StatePart> parts) {
  std::vector<ComponentHash> out;
  out.reserve(parts.size());
  for (const StatePart& part : parts) out.push_back({part.name, part.digest});
  return out;
}

std::vector<ComponentHash> HashComponents(const kecs::world& world, StateSelection selection) {
  return ComponentHashesOf(CollectStateParts(world, selection));
}

}  // namespace kemlin::serialize
