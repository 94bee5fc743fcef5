#include "engine/ecs/api/singleton.h"

namespace kemlin::ecs {

kecs::entity_t FindComponent(const kecs::world& world, std::string_view path) {
  kecs::result<kecs::entity> found = world.try_lookup(path, "::", "::", false);
  if (!found || found.value().id() == 0) return 0;
  if (found.value().get(kecs::Component) == nullptr) return 0;
  return found.value().id();
}

kecs::entity_t FindComponentOfSize(const kecs::world& world, std::string_view path, std::size_t size) {
  const kecs::entity_t component = FindComponent(world, path);
  if (component == 0) return 0;
  const auto* record = static_cast<const kecs::component_t*>(world.entity(component).get(kecs::Component));
  return record->size == static_cast<std::int32_t>(size) ? component : 0;
}

void MarkSingletonModified(const kecs::world& world, std::string_view path) {
  const kecs::entity_t component = FindComponent(world, path);
  if (component != 0 && world.entity(component).has(component)) world.entity(component).modified(component);
}

}  // namespace kemlin::ecs
