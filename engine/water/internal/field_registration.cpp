#include "engine/ecs/api/traits.h"
#include "engine/water/api/water_module.h"

namespace kemlin::water {

kecs::entity RegisterWaterField(const kecs::world& world) {
  return ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<WaterField>(world)));
}

void PublishWaterField(kecs::world& world, WaterGridRef grid) { world.set(WaterField{std::move(grid)}); }

}  // namespace kemlin::water
