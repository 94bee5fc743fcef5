#pragma once

// How modules reach the world's procedural cache: the CacheService singleton, set by the
// procedural cache module when it is imported. A null `cache` means no cache: results are
// then computed and kept only in the graph stores.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/procgen/api/pack.h"

namespace kecs {
class world;
}

namespace kemlin::procgen {

class Cache;

// Not owning: the module keeps the cache alive for the life of the world.
struct CacheService {
  Cache* cache = nullptr;
};

// Registers kemlin::io::Io and CacheService under their scoped names, both Derived.
void RegisterProcgenHandles(const kecs::world& world);

// "<LOCALAPPDATA>/Kemlin/procgen" as UTF-8, or empty when LOCALAPPDATA is unset or empty.
std::string ProcgenCacheDirectory();

}  // namespace kemlin::procgen
