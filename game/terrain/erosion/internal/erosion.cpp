#include "game/terrain/erosion/api/erosion.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/wait.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::erosion {

std::unique_ptr<Producer> Producer::Create(render::Renderer& renderer) {
  auto producer = std::make_unique<Producer>();
  producer->delta_buffer = renderer.CreateBuffer(
      render::BufferDesc{kDeltaBytes, 4, false, false, "terrain erosion delta"});
  producer->layer_buffer = renderer.CreateBuffer(
      render::BufferDesc{sizeof(gpu::ErosionLayer), 0, false, false, "terrain erosion layer"});
  gpu::ErosionLayer record{};
  record.delta = DescriptorHandle{renderer.BufferReadIndex(producer->delta_buffer), 0};
  renderer.UploadBuffer(producer->layer_buffer, std::as_bytes(std::span(&record, 1)), 0);
  return producer;
}

void Producer::Publish(std::shared_ptr<const worldgen::ErosionMap> map) {
  // Counted like the erosion map's own mutex: frame statistics see who waits here.
  jobs::CountLockAcquisition();
  const std::lock_guard lock(mutex);
  const worldgen::ErosionMap* raw = map.get();
  if (map != nullptr) kept_maps.push_back(std::move(map));
  published.store(raw, std::memory_order_release);
  generation.fetch_add(1, std::memory_order_release);
}

DescriptorHandle Producer::Descriptor(render::Renderer& renderer) {
  const std::uint32_t now = generation.load(std::memory_order_acquire);
  if (now != seen_generation) {
    seen_generation = now;
    const worldgen::ErosionMap* map = published.load(std::memory_order_relaxed);
    if (map == nullptr || map->height_delta_cm.size() * sizeof(std::int32_t) != kDeltaBytes) {
      uploaded = nullptr;
    } else if (map != uploaded) {
      renderer.UploadBuffer(delta_buffer, std::as_bytes(std::span(map->height_delta_cm)), 0);
      uploaded = map;
    }
  }
  if (uploaded == nullptr) return {};
  return DescriptorHandle{renderer.BufferReadIndex(layer_buffer), 0};
}

Layer Producer::MakeLayer(std::shared_ptr<Producer> producer) {
  Layer layer;
  layer.slot = kErosionSlot;
  layer.descriptor = [producer = std::move(producer)](const LayerFrame& frame) -> DescriptorHandle {
    if (frame.renderer == nullptr) return {};
    return producer->Descriptor(*frame.renderer);
  };
  layer.update = [](const LayerFrame&) {};
  return layer;
}

namespace {

struct SeedContext {
  std::shared_ptr<Producer> producer;
  std::shared_ptr<const worldgen::TerrainGenerator> generator;
};

}  // namespace

Erosion::Erosion(kecs::world& world) {
  world.module<Erosion>();
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<render::Service>(world));
  ecs::RegisterWorldSeed(world);

  const render::Service* service = world.get<render::Service>();
  if (service == nullptr || service->renderer == nullptr) return;
  render::Renderer& renderer = *service->renderer;
  std::shared_ptr<Producer> producer = Producer::Create(renderer);

  if (kecs::world* render_world = renderer.RenderWorld()) {
    // A slot already taken leaves this producer without a layer; it still follows the seed.
    EnsureLayers(*render_world).Add(Producer::MakeLayer(producer));
  }

  const std::span<const std::byte> definition = worldgen::BuiltinWorldgenDefinition();
  std::optional<worldgen::TerrainGenerator> generator = worldgen::MakeTerrainGenerator(
      reinterpret_cast<const std::uint8_t*>(definition.data()), definition.size(), 0);
  if (!generator) {
    std::fputs("terrain::erosion::Erosion: the built-in worldgen definition makes no generator\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  auto context = std::make_shared<SeedContext>(
      SeedContext{std::move(producer), std::make_shared<const worldgen::TerrainGenerator>(std::move(*generator))});

  world.observer<const ecs::WorldSeed>("TerrainErosionSeed")
      .event(kecs::OnSet)
      .yield_existing()
      .each([context](const ecs::WorldSeed& seed) {
        context->producer->Publish(context->generator->ErosionMapFor(seed));
      });
}

}  // namespace kemlin::terrain::erosion
