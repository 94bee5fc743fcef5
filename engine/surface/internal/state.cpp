#include "engine/surface/internal/state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "engine/log/api/log.h"
#include "engine/matter/api/matter_table.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tiles/api/field_state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

constexpr std::size_t kShortHeader = 20;
constexpr std::size_t kLongHeader = 28;

template <class T>
void Put(std::vector<std::uint8_t>& out, T value) {
  static_assert(std::endian::native == std::endian::little, "saved records are little-endian");
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

template <class T>
T Get(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::vector<std::uint64_t> MatterKeys(const kecs::world& world) {
  std::vector<std::uint64_t> keys;
  if (const matter::MatterTable* table = world.get<matter::MatterTable>()) {
    keys.reserve(table->matters.size());
    for (const matter::MatterRecord& record : table->matters) keys.push_back(record.name_hash);
  }
  return keys;
}

detail::Map* MapOf(const kecs::world& world) {
  const detail::MapHandle* handle = world.get<detail::MapHandle>();
  return handle != nullptr ? handle->map.get() : nullptr;
}

}  // namespace

void SaveSurface(const detail::Map& map, std::span<const std::uint64_t> matter_keys,
                 std::vector<serialize::StateChunk>& out) {
  const tiles::TileField& field = map.field();
  for (std::int32_t slot = 0; slot < field.slot_count(); ++slot) {
    field.ForEachTile(slot, [&](std::uint64_t packed, std::span<const std::uint8_t> bytes) {
      const tiles::TileCoord tile = tiles::UnpackTile(packed);
      const std::optional<std::uint64_t> key = tiles::TileRecordKey(slot, tile);
      if (!key) {
        // Its key would name another tile, which the restore would then overwrite.
        KEMLIN_LOG_ERROR("surface: tile ({}, {}) is beyond the saved range; not saved", tile.x, tile.y);
        return;
      }
      out.push_back({*key, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    });
  }
  if (!matter_keys.empty()) {
    serialize::StateChunk matters{kMattersKey, {}};
    for (std::uint64_t key : matter_keys) Put(matters.bytes, key);
    out.push_back(std::move(matters));
  }
  serialize::StateChunk header{kHeaderKey, {}};
  Put(header.bytes, map.tick());
  Put(header.bytes, map.texel_m());
  Put(header.bytes, map.drained());
  if (map.cursor()) Put(header.bytes, *map.cursor());
  out.push_back(std::move(header));
}

std::string RestoreSurface(detail::Map& map, std::span<const std::uint64_t> matter_keys,
                           std::span<const serialize::StateChunk> records) {
  const serialize::StateChunk* header = nullptr;
  const serialize::StateChunk* matters = nullptr;
  std::vector<const serialize::StateChunk*> tile_records;
  for (const serialize::StateChunk& record : records) {
    if (record.key == kHeaderKey) {
      if (header != nullptr) return "two headers";
      header = &record;
    } else if (record.key == kMattersKey) {
      if (matters != nullptr) return "two matter lists";
      matters = &record;
    } else {
      tile_records.push_back(&record);
    }
  }
  std::uint64_t tick = 0;
  std::int64_t drained = 0;
  std::optional<std::uint64_t> cursor;
  if (header != nullptr) {
    const std::span<const std::uint8_t> bytes = header->bytes;
    if (bytes.size() != kShortHeader && bytes.size() != kLongHeader) {
      return "a header of " + std::to_string(bytes.size()) + " bytes";
    }
    const auto texel_m = Get<float>(bytes, 8);
    if (!(texel_m == map.texel_m())) return "saved with another texel size";
    tick = Get<std::uint64_t>(bytes, 0);
    drained = Get<std::int64_t>(bytes, 12);
    if (bytes.size() == kLongHeader) cursor = Get<std::uint64_t>(bytes, 20);
  } else if (!tile_records.empty()) {
    return "tiles without a header";
  }
  std::vector<std::uint64_t> saved_keys;
  if (matters != nullptr) {
    if (matters->bytes.size() % 8 != 0) return "a matter list of " + std::to_string(matters->bytes.size()) + " bytes";
    for (std::size_t at = 0; at < matters->bytes.size(); at += 8) saved_keys.push_back(Get<std::uint64_t>(matters->bytes, at));
  }

  std::sort(tile_records.begin(), tile_records.end(),
            [](const serialize::StateChunk* a, const serialize::StateChunk* b) { return a->key < b->key; });
  tiles::TileField field = detail::NewTileField();
  std::vector<tiles::TileField::Restore> entries;
  entries.reserve(tile_records.size());
  for (const serialize::StateChunk* record : tile_records) {
    const tiles::SavedTile saved = tiles::TileOfRecordKey(record->key);
    if (saved.slot >= field.slot_count()) return "a tile of slot " + std::to_string(saved.slot);
    entries.push_back({saved.tile, record->bytes});
  }
  if (!field.RestoreTiles(0, entries)) return "a broken tile record";

  // Bring every tile live once: coat matters move to their new places, and the hand-back
  // drops tiles that hold nothing and stores the rest, as between the map's own batches.
  std::vector<tiles::TileCoord> coords;
  field.ForEachTile(0, [&](std::uint64_t packed, std::span<const std::uint8_t>) {
    coords.push_back(tiles::UnpackTile(packed));
  });
  field.AddTiles(0, coords);
  const bool remap = !saved_keys.empty() && !matter_keys.empty() &&
                     !std::equal(saved_keys.begin(), saved_keys.end(), matter_keys.begin(), matter_keys.end());
  if (remap) {
    std::unordered_map<std::uint64_t, std::int32_t> place;
    for (std::size_t i = matter_keys.size(); i-- > 0;) place[matter_keys[i]] = static_cast<std::int32_t>(i + 1);
    std::vector<std::int32_t> moved(saved_keys.size() + 1, 0);
    for (std::size_t v = 1; v <= saved_keys.size(); ++v) {
      const auto found = place.find(saved_keys[v - 1]);
      moved[v] = found != place.end() ? found->second : 0;
    }
    for (std::size_t i = 0; i < field.slot(0).tiles.size(); ++i) {
      for (std::int32_t& v : field.LiveValues(0, i, detail::kCoatMatter)) {
        v = v >= 1 && static_cast<std::size_t>(v) < moved.size() ? moved[static_cast<std::size_t>(v)] : 0;
      }
    }
  }
  field.RemoveTiles(0, coords);
  map.InstallRestored(std::move(field), tick, drained, cursor);
  return {};
}

void AddSurfaceState(kecs::world& world) {
  serialize::StateStore store;
  store.name = kSkinBlock;
  store.persistent = true;
  store.replicated = false;
  store.save = [](const kecs::world& w, std::vector<serialize::StateChunk>& chunks) {
    const detail::Map* map = MapOf(w);
    if (map == nullptr) return;
    SaveSurface(*map, MatterKeys(w), chunks);
  };
  store.restore = [](kecs::world& w, std::span<const serialize::StateChunk> chunks) {
    detail::Map* map = MapOf(w);
    if (map == nullptr) {
      KEMLIN_LOG_ERROR("surface: no map to restore the saved ground into");
      return false;
    }
    const std::string refused = RestoreSurface(*map, MatterKeys(w), chunks);
    if (refused.empty()) return true;
    KEMLIN_LOG_ERROR("surface: saved ground refused ({}); the ground stays as it was", refused);
    return false;
  };
  serialize::AddStateStore(world, std::move(store));
}

}  // namespace kemlin::surface
