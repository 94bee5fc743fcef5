// A tile field as a custom state block: one record per live or stored tile, keyed by slot
// and the tile's two 28-bit coordinates.

#include "engine/tiles/api/field_state.h"

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "engine/log/api/log.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::tiles {
namespace {

constexpr std::uint64_t kCoordMask = 0x0FFFFFFF;

std::int32_t SignExtend28(std::uint64_t bits) {
  const auto value = static_cast<std::uint32_t>(bits & kCoordMask);
  return static_cast<std::int32_t>(value << 4) >> 4;
}

}  // namespace

std::optional<std::uint64_t> TileRecordKey(std::int32_t slot, TileCoord tile) {
  if (slot < 0 || slot > kSavedSlotMax) return std::nullopt;
  if (tile.x < kSavedCoordMin || tile.x > kSavedCoordMax || tile.y < kSavedCoordMin || tile.y > kSavedCoordMax) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(slot) << 56) |
         ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(tile.x)) & kCoordMask) << 28) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(tile.y)) & kCoordMask);
}

SavedTile TileOfRecordKey(std::uint64_t key) {
  return SavedTile{static_cast<std::int32_t>(key >> 56), TileCoord{SignExtend28(key >> 28), SignExtend28(key)}};
}

void AddFieldState(const kecs::world& world, std::string name, bool persistent, FieldGetter getter) {
  serialize::StateStore store;
  store.name = name;
  store.persistent = persistent;
  store.replicated = false;
  store.save = [name, getter](const kecs::world& w, std::vector<serialize::StateChunk>& chunks) {
    const TileField* field = getter(w);
    if (field == nullptr) return;
    for (std::int32_t slot = 0; slot < field->slot_count(); ++slot) {
      field->ForEachTile(slot, [&](std::uint64_t packed, std::span<const std::uint8_t> bytes) {
        const TileCoord tile = UnpackTile(packed);
        const std::optional<std::uint64_t> key = TileRecordKey(slot, tile);
        if (!key) {
          // Its key would name another tile, which the load would then overwrite.
          KEMLIN_LOG_ERROR("tiles: {}: tile ({}, {}) of slot {} is beyond the saved range; not saved", name,
                           tile.x, tile.y, slot);
          return;
        }
        chunks.push_back(serialize::StateChunk{*key, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      });
    }
  };
  store.restore = [getter](kecs::world& w, std::span<const serialize::StateChunk> chunks) {
    TileField* field = getter(w);
    if (field == nullptr) return false;
    field->Clear();
    std::map<std::int32_t, std::vector<TileField::Restore>> by_slot;
    for (const serialize::StateChunk& chunk : chunks) {
      const SavedTile saved = TileOfRecordKey(chunk.key);
      if (saved.slot >= field->slot_count()) return false;
      by_slot[saved.slot].push_back(TileField::Restore{saved.tile, chunk.bytes});
    }
    for (const auto& [slot, entries] : by_slot) {
      if (!field->RestoreTiles(slot, entries)) {
        field->Clear();
        return false;
      }
    }
    return true;
  };
  serialize::AddStateStore(world, std::move(store));
}

}  // namespace kemlin::tiles
