#pragma once

// The rigid store in world snapshots: the state block "kemlin::matter::rigid::Store", one
// record per saved brick, keyed by PackCellKey of its brick coordinates, with the brick's
// used palette entries (matters named by their 64-bit keys) and its cells as runs.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/rigid/api/rigid_store.h"
#include "engine/serialize/api/state_store.h"

namespace kecs {
class world;
}

namespace kemlin::matter::rigid {

inline constexpr const char* kRigidBlockName = "kemlin::matter::rigid::Store";

// The coordinates a brick key names (each 21-bit field minus 2^20).
BrickCoord BrickOfKey(std::uint64_t key);
// True for brick coordinates a key names exactly.
bool SavedBrickRange(const BrickCoord& coord);

std::vector<std::uint8_t> EncodeBrick(const Brick& brick, const MatterTable& matters);
std::optional<Brick> DecodeBrick(std::span<const std::uint8_t> payload, const BrickCoord& coord,
                                 const MatterTable& matters);

// The block's records of a store (bricks holding only natural cells are left out).
void SaveBricks(const RigidStore& store, const MatterTable& matters, std::vector<serialize::StateChunk>& records);
// Rebuilds the store's bricks from records; false, with the store untouched, when any
// record is refused.
bool RestoreBricks(RigidStore& store, const MatterTable& matters, std::span<const serialize::StateChunk> records);

// The block's two operations over a world's RigidStore and MatterTable.
void SaveRigidStore(const kecs::world& world, std::vector<serialize::StateChunk>& records);
bool RestoreRigidStore(kecs::world& world, std::span<const serialize::StateChunk> records);

}  // namespace kemlin::matter::rigid
