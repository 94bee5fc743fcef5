#pragma once

// A sparse field of 32 x 32 tiles over an unbounded plane: a fixed list of channels (one
// grid of int32 per tile and channel) and a fixed number of slots, each an independent set
// of tiles. Per slot a tile is live (its values in the slot's `data`, where the owner reads
// and writes them directly), stored (it left the live set holding values other than the
// defaults, kept encoded until it comes back) or absent (all defaults).
//
// No locks: a call that changes a slot must not overlap any other call on that slot; reads
// may overlap one another. A slot index outside 0 .. slot_count - 1 throws
// std::out_of_range from every operation.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/tiles/api/tile_codec.h"

namespace kemlin::tiles {

struct TileCoord {
  std::int32_t x = 0;
  std::int32_t y = 0;

  // Tile order: y, then x, both signed.
  friend constexpr std::strong_ordering operator<=>(const TileCoord& a, const TileCoord& b) {
    if (const auto by_y = a.y <=> b.y; by_y != 0) return by_y;
    return a.x <=> b.x;
  }
  friend constexpr bool operator==(const TileCoord&, const TileCoord&) = default;
};

// (uint64(y) << 32) | uint32(x).
constexpr std::uint64_t PackTile(TileCoord tile) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(tile.y)) << 32) |
         static_cast<std::uint32_t>(tile.x);
}
constexpr TileCoord UnpackTile(std::uint64_t packed) {
  return TileCoord{static_cast<std::int32_t>(static_cast<std::uint32_t>(packed)),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32))};
}

struct TileChannel {
  std::int32_t default_value = 0;  // every cell of a tile without values of its own
  std::int32_t tag = 0;            // the owner's; the field never reads it
};

struct TileSlot {
  std::vector<TileCoord> tiles;   // live tiles in tile order
  // Per live tile, per channel, 1024 values: cell (x, y) of channel c of live tile i is at
  // (i * channels + c) * 1024 + y * 32 + x.
  std::vector<std::int32_t> data;
  std::map<TileCoord, std::vector<std::uint8_t>> stored;  // version-0 blobs
};

struct StoredMode {
  std::uint8_t mode = 0;
  bool found = false;
};

// A visitor gets the packed TileCoord and the tile's blob, valid during the call; it must
// not change the slot it visits.
using TileVisitor = std::function<void(std::uint64_t tile, std::span<const std::uint8_t> bytes)>;

class TileField {
 public:
  // Throws std::length_error for a negative slot count.
  TileField(std::vector<TileChannel> channels, std::int32_t slot_count);

  const std::vector<TileChannel>& channels() const { return channels_; }
  std::int32_t slot_count() const { return static_cast<std::int32_t>(slots_.size()); }

  const TileSlot& slot(std::int32_t slot) const;
  // The slot's live values, for the owner's direct reads and writes (see TileSlot::data).
  std::span<std::int32_t> Data(std::int32_t slot);
  // The index of a live tile in the slot's `tiles`, by binary search.
  std::optional<std::size_t> LiveIndex(std::int32_t slot, TileCoord tile) const;
  // The 1024 values (y * 32 + x) of one channel of the live tile at `index`.
  std::span<std::int32_t> LiveValues(std::int32_t slot, std::size_t index, std::int32_t channel);

  // Makes the tiles live: values kept when already live, decoded from a stored entry (which
  // goes), else the channel defaults. Duplicates do no harm.
  void AddTiles(std::int32_t slot, std::span<const TileCoord> tiles);
  // Takes live tiles out of the live set, storing those with a value other than its
  // channel's default. Tiles that are not live are ignored.
  void RemoveTiles(std::int32_t slot, std::span<const TileCoord> tiles);
  // Every slot loses every tile, live and stored.
  void Clear();

  // The channel's 1024 values: live, stored or defaults. `out` has room for 1024.
  void ReadBlock(std::int32_t slot, TileCoord tile, std::int32_t channel, std::span<std::int32_t> out) const;
  // One cell (0 <= x, y < 32); a stored tile's cell is read without decoding its block.
  std::int32_t ReadCell(std::int32_t slot, TileCoord tile, int x, int y, std::int32_t channel) const;
  // Live or stored.
  bool FindTile(std::int32_t slot, TileCoord tile) const;
  // For a stored tile the mode byte of the channel's block (0 when the blob ends first).
  StoredMode StoredBlockMode(std::int32_t slot, TileCoord tile, std::int32_t channel) const;
  // Sum over live and stored tiles, each value widened as signed.
  std::int64_t SumChannel(std::int32_t slot, std::int32_t channel) const;

  // Every live and stored tile in tile order: a live tile freshly encoded with version 1,
  // a stored tile with its stored blob (version 0).
  void ForEachTile(std::int32_t slot, const TileVisitor& visitor) const;
  // Sets one tile from a blob ForEachTile wrote: version 1 makes it live with the values,
  // version 0 stores it (absent when all defaults). False, changing nothing, when the blob
  // is refused (see DecodeTile).
  bool RestoreSlot(std::int32_t slot, TileCoord tile, std::span<const std::uint8_t> bytes);

  struct Restore {
    TileCoord tile;
    std::span<const std::uint8_t> bytes;
  };
  // RestoreSlot of each entry in order with one rebuild of the slot's lists, for loading
  // whole fields. False, changing nothing, when any blob is refused.
  bool RestoreTiles(std::int32_t slot, std::span<const Restore> entries);

 private:
  TileSlot& At(std::int32_t slot);
  const TileSlot& At(std::int32_t slot) const;
  std::size_t TileValues() const { return channels_.size() * kTileCells; }
  bool AllDefaults(std::span<const std::int32_t> values) const;
  void FillDefaults(std::span<std::int32_t> values) const;
  // Decodes a stored blob into a whole tile; channels from a broken block on stay zero.
  void DecodeStored(std::span<const std::uint8_t> blob, std::span<std::int32_t> out) const;

  std::vector<TileChannel> channels_;
  std::vector<TileSlot> slots_;
};

}  // namespace kemlin::tiles
