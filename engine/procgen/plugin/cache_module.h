#pragma once

// The procedural cache module: creates the world's one Cache (memory budget 32 MiB, files
// under LOCALAPPDATA/Kemlin/procgen when that variable is set, zstd level 3) and publishes
// it as CacheService, and installs the CellDeltas singleton. Registers no system.

namespace kecs {
class world;
}

namespace kemlin::procgen {

class CacheModule {
 public:
  explicit CacheModule(kecs::world& world);
};

}  // namespace kemlin::procgen
