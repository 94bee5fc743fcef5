#include "engine/procgen/api/cache_service.h"

#include "engine/crash/api/paths.h"
#include "engine/ecs/api/traits.h"
#include "engine/io/api/io.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::procgen {

void RegisterProcgenHandles(const kecs::world& world) {
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<io::Io>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CacheService>(world));
}

std::string ProcgenCacheDirectory() {
  const std::u16string base = crash::LocalAppDataDir();
  if (base.empty()) return {};
  std::string directory = crash::WideToUtf8(base);
  if (directory.back() != '/') directory += '/';
  return directory + "Kemlin/procgen";
}

}  // namespace kemlin::procgen
