#include "engine/procgen/plugin/cache_module.h"

#include "engine/ecs/api/traits.h"
#include "engine/io/api/io.h"
#include "engine/log/api/log.h"
#include "engine/plugin/api/import.h"
#include "engine/procgen/api/cache.h"
#include "engine/procgen/api/cache_service.h"
#include "engine/procgen/api/deltas.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::procgen {

namespace {

// Owns the cache; CacheService only points at it.
struct CacheHandle {
  std::shared_ptr<Cache> cache;
};

}  // namespace

CacheModule::CacheModule(kecs::world& world) {
  world.module<CacheModule>();
  RegisterProcgenHandles(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CellDeltas>(world)));
  if (world.get<CellDeltas>() == nullptr) world.set(CellDeltas{});
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CacheHandle>(world)));

  CacheSettings settings;
  const io::Io* io = world.get<io::Io>();
  settings.reader = io != nullptr ? io->reader : nullptr;
  settings.directory = ProcgenCacheDirectory();
  const std::string directory = settings.directory;
  std::string problems;
  auto cache = std::make_shared<Cache>(std::move(settings), &problems);
  if (!problems.empty()) {
    KEMLIN_LOG_WARNING("procgen cache: {}", problems);
  } else {
    KEMLIN_LOG_INFO("procgen cache: {}", directory.empty() ? std::string("memory only") : directory);
  }
  world.set(CacheHandle{cache});
  world.set(CacheService{cache.get()});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::procgen::CacheModule",
                                               [](kecs::world& world) { world.import<CacheModule>(); });

}  // namespace
}  // namespace kemlin::procgen
