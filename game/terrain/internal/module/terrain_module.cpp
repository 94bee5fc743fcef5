#include "game/terrain/api/terrain_module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/procgen/api/cache_service.h"
#include "game/terrain/api/terrain.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {
namespace {

// Leaves a slot that meanwhile holds another world's cache alone.
void ForgetErosionCache(kecs::world_impl*, void* cache) {
  procgen::Cache* expected = static_cast<procgen::Cache*>(cache);
  worldgen::ErosionCacheSlot().compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace

Terrain::Terrain(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Terrain>();
  const physics::Service* service = world.get<physics::Service>();
  if (service == nullptr || service->world == nullptr) {
    std::fputs("terrain::Terrain: set the physics::Service singleton before importing\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  Install(world, *service->world, nullptr);

  // The erosion map keeps what it builds in the world's procedural cache.
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<procgen::CacheService>(world));
  world.observer<const procgen::CacheService>("TerrainErosionCache")
      .event(kecs::OnSet)
      .yield_existing()
      .each([](kecs::entity e, const procgen::CacheService& service) {
        worldgen::ErosionCacheSlot().store(service.cache, std::memory_order_release);
        e.world().atfini(&ForgetErosionCache, service.cache);
      });
  // The cache may be freed before the world ends: let go of it with its service.
  world.observer<const procgen::CacheService>("TerrainErosionCacheGone")
      .event(kecs::OnRemove)
      .each([](kecs::entity e, const procgen::CacheService& service) {
        ForgetErosionCache(e.world().impl(), service.cache);
      });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::terrain::Terrain",
                                               [](kecs::world& world) { world.import<Terrain>(); });

}  // namespace
}  // namespace kemlin::terrain
