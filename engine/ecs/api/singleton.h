#pragma once

// Finding a component and its singleton value by the component's path ("::a::B") rather
// than by C++ type: nothing is ever registered, and a component whose size differs from
// the reader's type is never read as that type.

#include <cstddef>
#include <string_view>

#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

// The component entity at `path`, or 0 when nothing is there or the entity there is no
// component.
kecs::entity_t FindComponent(const kecs::world& world, std::string_view path);

// The component at `path` when it has exactly `size` bytes, else 0.
kecs::entity_t FindComponentOfSize(const kecs::world& world, std::string_view path, std::size_t size);

// The singleton value of the component at `path` when that component has exactly
// sizeof(T) bytes and the singleton is set; null otherwise.
template <class T>
const T* FindSingleton(const kecs::world& world, std::string_view path) {
  const kecs::entity_t component = FindComponentOfSize(world, path, sizeof(T));
  if (component == 0) return nullptr;
  return static_cast<const T*>(world.singleton_get(component));
}

// The same value, writable. Marks nothing: a writer that wants observers to see the change
// calls MarkSingletonModified.
template <class T>
T* FindMutableSingleton(const kecs::world& world, std::string_view path) {
  const kecs::entity_t component = FindComponentOfSize(world, path, sizeof(T));
  if (component == 0) return nullptr;
  return static_cast<T*>(world.singleton_get_mut(component));
}

// Sets the singleton at `path` to `value` when a component of T's size is there; false,
// with nothing changed or registered, otherwise.
template <class T>
bool PutSingleton(const kecs::world& world, std::string_view path, const T& value) {
  const kecs::entity_t component = FindComponentOfSize(world, path, sizeof(T));
  if (component == 0) return false;
  return static_cast<bool>(world.entity(component).set_ptr(component, sizeof(T), &value));
}

// Fires the OnSet observers of the singleton at `path` after a write through
// FindMutableSingleton.
void MarkSingletonModified(const kecs::world& world, std::string_view path);

}  // namespace kemlin::ecs
