#pragma once

// What snapshot save and restore share about the rows they read a table at a time.

#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"

#include <cstddef>
#include <cstdint>

namespace kemlin::serialize {

// The entity key of a row of component T, read from its block.
inline EntityKey RowKey(const SnapshotComponent& component, const RowBlock& rows, std::size_t row) {
  const std::uint64_t entity = rows.entities[row];
  if (entity == component.id) return {kSingletonMarker, component.key};
  if (rows.ids == nullptr) return {kEntityMarker, entity};
  return WalkEntityKey(true, rows.ids[row].hi, rows.ids[row].lo, entity);
}

}  // namespace kemlin::serialize
