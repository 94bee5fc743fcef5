#pragma once

// Extract steps: what the frame copies from the game world into the render world before
// the render frame reads it. Entries are never removed; one entry per key.

#include <cstdint>

#include "engine/ecs/api/traits.h"
#include "engine/render/api/services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

// Appends {function, key} to the game world's Extracts unless an entry has the key;
// true when it was appended.
bool AddExtract(kecs::world& game, ExtractFunction function, std::uint64_t key);

// The render world named by RenderWorldRef, or null when the game world has none.
kecs::world* SeparateRenderWorld(const kecs::world& game);

template <class T>
void CopySingleton(kecs::world& game, kecs::world& render) {
  if (const T* value = game.get<T>()) render.set(*value);
}

// Keeps the render world's T equal to the game world's every frame (a missing game value
// leaves the render world's alone). Copies once at once when the entry is new.
template <class T>
void MirrorSingleton(kecs::world& game) {
  kecs::world* render = SeparateRenderWorld(game);
  if (render == nullptr) return;
  ecs::RegisterTraits(*render);
  kecs::entity component = render->component<T>(kecs::root);
  ecs::AddTrait<ecs::trait::Derived>(component);
  if (AddExtract(game, &CopySingleton<T>, component.id())) CopySingleton<T>(game, *render);
}

}  // namespace kemlin::render
