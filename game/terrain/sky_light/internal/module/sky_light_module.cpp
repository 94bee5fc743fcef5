#include <memory>
#include <string>

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::sky_light {

SkyLight::SkyLight(kecs::world& world) {
  world.module<SkyLight>();
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<render::Service>(world));
  quality::RegisterActiveTier(world);

  const render::Service* service = world.get<render::Service>();
  if (service == nullptr || service->renderer == nullptr) return;
  render::Renderer& renderer = *service->renderer;
  std::string error;
  std::shared_ptr<Producer> producer = Producer::Create(renderer, &error);
  if (producer == nullptr) {
    KEMLIN_LOG_ERROR("terrain sky light disabled: {}", error);
    return;
  }
  if (kecs::world* render_world = renderer.RenderWorld()) EnsureLayers(*render_world).Add(Producer::MakeLayer(producer));

  render::RegisterFrameView(world);
  world.observer<const render::FrameView>("TerrainSkyLightSun")
      .event(kecs::OnSet)
      .each([producer](const render::FrameView& view) {
        producer->sun_x.store(view.sun_direction[0], std::memory_order_relaxed);
        producer->sun_y.store(view.sun_direction[1], std::memory_order_relaxed);
        producer->sun_z.store(view.sun_direction[2], std::memory_order_relaxed);
        producer->sun_known.store(true, std::memory_order_relaxed);
      });
  world.observer<const quality::ActiveTier>("TerrainSkyLightTier")
      .event(kecs::OnSet)
      .yield_existing()
      .each([producer](const quality::ActiveTier& active) {
        const SkyQuality q = ReadSkyQuality(active.tier);
        producer->tiles_per_frame.store(q.tiles_per_frame, std::memory_order_relaxed);
        producer->horizon_softness.store(q.horizon_softness, std::memory_order_relaxed);
        producer->horizon_strength.store(q.horizon_strength, std::memory_order_relaxed);
      });
}

}  // namespace kemlin::terrain::sky_light
