#pragma once

// The index from identity to entity, kept as a world singleton by the identity module.

#include <absl/container/flat_hash_map.h>

#include <cstddef>

#include "engine/ecs/api/identity.h"

namespace kemlin::ecs {

struct StableIdHasher {
  std::size_t operator()(const StableId& id) const { return static_cast<std::size_t>(StableIdHash(id)); }
};

// May hold stale entries (an entity since deleted, or re-identified); the lookup checks.
struct StableIdIndex {
  absl::flat_hash_map<StableId, kecs::entity_t, StableIdHasher> map;
};

}  // namespace kemlin::ecs
