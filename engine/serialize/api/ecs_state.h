#pragma once

// State serialization over a kecs world: the value codec compiled from the world's member
// reflection and value traits, component keys, the state-block registry, the walk and
// hash, and snapshot save and restore.
//
// The traits are found by their registered paths ("::kemlin::ecs::trait::Persistent",
// "::kemlin::ecs::trait::Replicated" with its scope byte, "::kemlin::ecs::trait::Quant"
// {min, max, bits}, "::kemlin::ecs::trait::Angle" {bits},
// "::kemlin::ecs::trait::UnitVector" {bits}, "::kemlin::ecs::trait::Derived") and the
// stable identity at "::kemlin::ecs::StableId" {hi, lo}. A world without them has no
// world state beyond its state blocks.

#include "engine/serialize/api/state_store.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/api/value_codec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::serialize {

using StateStore = BasicStateStore<kecs::world>;

// World singleton (Derived) holding every block registration.
struct StateRegistry {
  std::shared_ptr<StateStoreMap<kecs::world>> stores;
};

// Files a block under the XXH3-64 of its name, making the registry on first use.
void AddStateStore(const kecs::world& world, StateStore store);
// Selected blocks in ascending block-key order; none in a world without a registry.
std::vector<ListedStateStore<kecs::world>> ListStateStores(const kecs::world& world,
                                                           StateSelection selection);

// XXH3-64 of the component's symbol, else its "::" path, else of no text.
std::uint64_t ComponentKey(const kecs::world& world, std::uint64_t component);
// Compiles from the component's member reflection; a component it cannot encode (no
// reflection, an unsupported member type, a misplaced UnitVector, a broken trait) is a
// broken build and ends the process with "serialize: <path>: <message>".
ValueCodec CompileValueCodec(const kecs::world& world, std::uint64_t component, bool exact);

std::vector<StatePart> CollectStateParts(const kecs::world& world, StateSelection selection);
std::uint64_t HashState(const kecs::world& world, StateSelection selection);
std::vector<SnapshotComponent> ListSnapshotComponents(const kecs::world& world,
                                                      StateSelection selection);
Snapshot SaveSnapshot(const kecs::world& world, StateSelection selection);
RestoreCounts RestoreSnapshot(const kecs::world& world, const Snapshot& snapshot,
                              StateSelection selection);

}  // namespace kemlin::serialize
