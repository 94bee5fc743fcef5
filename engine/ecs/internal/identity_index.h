#pragma once

// The index from identity to entity, kept as a world singleton by the identity module.

#include <absl/container/flat_hash_map.h>

#include <cstddef>

#include "engine/ecs/api/identity.h"

namespace kemlin::ecs {

// The flat map picks a slot's group from the high bits of the hash and its tag from the
// low seven. StableIdHash alone leaves identities numbered in sequence ({hi, 1}, {hi, 2},
// ...) differing only in their low bits, so they would pile into a few groups and every
// probe would walk a long chain; one multiply-fold spreads each bit over the whole word.
struct StableIdHasher {
  std::size_t operator()(const StableId& id) const {
    const unsigned __int128 product = static_cast<unsigned __int128>(StableIdHash(id)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64));
  }
};

// May hold stale entries (an entity since deleted, or re-identified); the lookup checks.
struct StableIdIndex {
  absl::flat_hash_map<StableId, kecs::entity_t, StableIdHasher> map;
  // StableId's component id, kept so a lookup need not find it by type every time.
  kecs::entity_t component = 0;
};

}  // namespace kemlin::ecs
