#pragma once

// Per-component digests of the state walk: where two runs' state hashes differ, these
// say which component (or state block) differs.

#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_store.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::serialize {

struct ComponentHash {
  std::string name;  // the component's symbol (or a state block's name)
  std::uint64_t hash = 0;

  friend bool operator==(const ComponentHash&, const ComponentHash&) = default;
};

// The parts' names and digests, in the walk's order (ascending key).
std::vector<ComponentHash> ComponentHashesOf(std::span<const StatePart> parts);

// One walk's per-part digests; HashStateParts of the same walk is HashState.
std::vector<ComponentHash> HashComponents(const kecs::world& world, StateSelection selection);

}  // namespace kemlin::serialize
