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

// Whether the live component entity `component` has exactly `size` bytes.
bool HasSize(const kecs::world& world, kecs::entity_t component, std::size_t size);

// The singleton of type T at one path. A component found once is remembered while it
// lives in the same world, so a reader that asks every tick does not look the path up
// again; a component of another size at the path is never remembered or read.
template <class T>
class SingletonAt {
 public:
  explicit constexpr SingletonAt(std::string_view path) : path_(path) {}

  // The component at the path when it has T's size, else 0.
  kecs::entity_t Component(const kecs::world& world) {
    // The size is checked again: a later world at the same address may reuse the id.
    if (component_ != 0 && world_ == world.impl() && world.is_alive(component_) &&
        HasSize(world, component_, sizeof(T))) {
      return component_;
    }
    world_ = world.impl();
    component_ = FindComponentOfSize(world, path_, sizeof(T));
    return component_;
  }

  // The value, or null when absent, unset or laid out differently.
  const T* Find(const kecs::world& world) { return FindMutable(world); }

  // The same value, writable. Marks nothing: a writer that wants observers to see the
  // change calls MarkModified.
  T* FindMutable(const kecs::world& world) {
    const kecs::entity_t component = Component(world);
    return component == 0 ? nullptr : static_cast<T*>(world.singleton_get_mut(component));
  }

  // Sets the value when a component of T's size is at the path; false, with nothing
  // changed or registered, otherwise.
  bool Put(const kecs::world& world, const T& value) {
    const kecs::entity_t component = Component(world);
    return component != 0 && static_cast<bool>(world.entity(component).set_ptr(component, sizeof(T), &value));
  }

  // Fires the OnSet observers of a set singleton after a write through FindMutable.
  void MarkModified(const kecs::world& world) {
    const kecs::entity_t component = Component(world);
    if (component != 0 && world.entity(component).has(component)) world.entity(component).modified(component);
  }

  std::string_view path() const { return path_; }

 private:
  std::string_view path_;
  const kecs::world_impl* world_ = nullptr;
  kecs::entity_t component_ = 0;
};

// One-off reads of the same kind.
template <class T>
const T* FindSingleton(const kecs::world& world, std::string_view path) {
  return SingletonAt<T>(path).Find(world);
}

template <class T>
T* FindMutableSingleton(const kecs::world& world, std::string_view path) {
  return SingletonAt<T>(path).FindMutable(world);
}

}  // namespace kemlin::ecs
