#pragma once

// Saving a TileField with the world state: a custom state block with one record per live
// or stored tile. Record key: bits 56..63 the slot, 28..55 the tile's x and 0..27 its y,
// each as a 28-bit two's-complement number; bytes: the tile's blob as ForEachTile hands it
// out (version 1 live, 0 stored). Restoring clears the field and sets each record's tile;
// a record with a slot outside the field or a refused blob leaves the field empty and the
// block refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/tiles/api/tile_field.h"

namespace kecs {
class world;
}

namespace kemlin::tiles {

// The field to save or restore, or null.
using FieldGetter = std::function<TileField*(const kecs::world&)>;

inline constexpr std::int32_t kSavedCoordMin = -(1 << 27);
inline constexpr std::int32_t kSavedCoordMax = (1 << 27) - 1;
inline constexpr std::int32_t kSavedSlotMax = 255;

struct SavedTile {
  std::int32_t slot = 0;
  TileCoord tile;
};

// The record key of a tile; nullopt when the slot is above 255 or a coordinate is outside
// kSavedCoordMin .. kSavedCoordMax (such a key would name another tile).
std::optional<std::uint64_t> TileRecordKey(std::int32_t slot, TileCoord tile);
SavedTile TileOfRecordKey(std::uint64_t key);

// Registers the block `name` (persistent as given, never replicated). Saving skips a tile
// that has no record key, with one error line naming the block and the tile.
void AddFieldState(const kecs::world& world, std::string name, bool persistent, FieldGetter getter);

}  // namespace kemlin::tiles
