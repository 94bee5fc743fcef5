#include "game/terrain/materials/api/materials_module.h"

#include <memory>

#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "game/terrain/api/layers.h"
#include "game/terrain/materials/internal/producer.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::materials {

Materials::Materials(kecs::world& world) {
  world.module<Materials>();
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<render::Service>(world));
  quality::RegisterActiveTier(world);
  const render::Service* service = world.get<render::Service>();
  if (service == nullptr || service->renderer == nullptr) return;
  render::Renderer& renderer = *service->renderer;
  std::shared_ptr<Producer> producer = Producer::Create(renderer);
  if (kecs::world* render_world = renderer.RenderWorld()) {
    EnsureLayers(*render_world).Add(Producer::MakeLayer(producer));
  }
  quality::FollowTier(world, "TerrainMaterials", [producer](quality::Tier tier) {
    producer->SetTier(MaterialsQualityRoot(), tier);
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::terrain::materials::Materials",
                                               [](kecs::world& world) { world.import<Materials>(); });

}  // namespace
}  // namespace kemlin::terrain::materials
