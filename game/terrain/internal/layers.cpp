#include "game/terrain/api/layers.h"

#include <utility>

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {

bool Layers::Add(Layer layer) {
  if (layer.slot >= kLayerSlots || slots[layer.slot].descriptor) return false;
  slots[layer.slot] = std::move(layer);
  return true;
}

void RegisterLayerTypes(kecs::world& render_world) {
  ecs::RegisterTraits(render_world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<Layers>(render_world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<FullResolve>(render_world)));
}

Layers& EnsureLayers(kecs::world& render_world) {
  RegisterLayerTypes(render_world);
  if (Layers* layers = render_world.get_mut<Layers>()) return *layers;
  render_world.set(Layers{});
  return *render_world.get_mut<Layers>();
}

}  // namespace kemlin::terrain
