#include "engine/ecs/api/singleton.h"

namespace kemlin::ecs {

kecs::entity_t FindComponent(const kecs::world& world, std::string_view path) {
  kecs::result<kecs::entity> found = world.try_lookup(path, "::", "::", false);
  if (!found || found.value().id() == 0) return 0;
  if (found.value().get(kecs::Component) == nullptr) return 0;
  return found.value().id();
}

bool HasSize(const kecs::world& world, kecs::entity_t component, std::size_t size) {
  const auto* record = static_cast<const kecs::component_t*>(world.entity(component).get(kecs::Component));
  return record != nullptr && record->size == static_cast<std::int32_t>(size);
}

kecs::entity_t FindComponentOfSize(const kecs::world& world, std::string_view path, std::size_t size) {
  const kecs::entity_t component = FindComponent(world, path);
  return component != 0 && HasSize(world, component, size) ? component : 0;
}

}  // namespace kemlin::ecs
