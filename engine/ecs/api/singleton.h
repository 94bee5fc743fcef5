#pragma once

// Reads a singleton found by its component path rather than by C++ type, so a module
// that stands in with another layout (a placeholder's one byte) is never misread.

#include <string_view>

#include "libs/kecs/api/kecs.h"

namespace kemlin::plugin {

// The singleton value at `path` ("::a::B") when the component exists, has exactly `size`
// bytes and the singleton is set; null otherwise. Never registers anything.
inline const void* FindSingleton(const kecs::world& world, std::string_view path, std::size_t size) {
  kecs::result<kecs::entity> found = world.try_lookup(path, "::", "::", false);
  if (!found || found.value().id() == 0) return nullptr;
  const kecs::entity component = found.value();
  const auto* record = static_cast<const kecs::component_t*>(component.get(kecs::Component));
  if (record == nullptr || record->size != static_cast<std::int32_t>(size)) return nullptr;
  if (!component.has(component.id())) return nullptr;
  return component.get(component.id());
}

template <class T>
const T* FindSingleton(const kecs::world& world, std::string_view path) {
  return static_cast<const T*>(FindSingleton(world, path, sizeof(T)));
}

}  // namespace kemlin::plugin
