// The tile field's slots: a sorted live list with one contiguous value list, and a map of
// stored blobs. Every call that changes the live set rebuilds the slot's lists once.

#include "engine/tiles/api/tile_field.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kemlin::tiles {
namespace {

std::vector<TileCoord> SortedUnique(std::span<const TileCoord> tiles) {
  std::vector<TileCoord> sorted(tiles.begin(), tiles.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

bool Contains(const std::vector<TileCoord>& sorted, TileCoord tile) {
  return std::binary_search(sorted.begin(), sorted.end(), tile);
}

}  // namespace

TileField::TileField(std::vector<TileChannel> channels, std::int32_t slot_count) : channels_(std::move(channels)) {
  if (slot_count < 0) throw std::length_error("tiles::TileField: negative slot count");
  slots_.resize(static_cast<std::size_t>(slot_count));
}

TileSlot& TileField::At(std::int32_t slot) {
  if (static_cast<std::uint32_t>(slot) >= slots_.size()) {
    throw std::out_of_range("tiles::TileField: slot " + std::to_string(slot) + " of " +
                            std::to_string(slots_.size()));
  }
  return slots_[static_cast<std::size_t>(slot)];
}

const TileSlot& TileField::At(std::int32_t slot) const { return const_cast<TileField*>(this)->At(slot); }

const TileSlot& TileField::slot(std::int32_t slot) const { return At(slot); }

std::span<std::int32_t> TileField::Data(std::int32_t slot) { return At(slot).data; }

std::optional<std::size_t> TileField::LiveIndex(std::int32_t slot, TileCoord tile) const {
  const std::vector<TileCoord>& tiles = At(slot).tiles;
  const auto found = std::lower_bound(tiles.begin(), tiles.end(), tile);
  if (found == tiles.end() || *found != tile) return std::nullopt;
  return static_cast<std::size_t>(found - tiles.begin());
}

std::span<std::int32_t> TileField::LiveValues(std::int32_t slot, std::size_t index, std::int32_t channel) {
  return std::span(At(slot).data).subspan((index * channels_.size() + static_cast<std::size_t>(channel)) * kTileCells,
                                           kTileCells);
}

bool TileField::AllDefaults(std::span<const std::int32_t> values) const {
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    const std::int32_t value = channels_[c].default_value;
    for (const std::int32_t v : values.subspan(c * kTileCells, kTileCells)) {
      if (v != value) return false;
    }
  }
  return true;
}

void TileField::FillDefaults(std::span<std::int32_t> values) const {
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    const auto block = values.subspan(c * kTileCells, kTileCells);
    std::fill(block.begin(), block.end(), channels_[c].default_value);
  }
}

void TileField::DecodeStored(std::span<const std::uint8_t> blob, std::span<std::int32_t> out) const {
  std::fill(out.begin(), out.end(), 0);
  if (blob.empty() || blob[0] > kLiveVersion) return;
  ByteReader reader{blob.data(), blob.size(), 1, true};
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    if (!DecodeBlock(reader, out.subspan(c * kTileCells, kTileCells))) return;
  }
}

void TileField::AddTiles(std::int32_t slot, std::span<const TileCoord> tiles) {
  TileSlot& s = At(slot);
  std::vector<TileCoord> fresh = SortedUnique(tiles);
  std::erase_if(fresh, [&](TileCoord tile) { return Contains(s.tiles, tile); });
  if (fresh.empty()) return;

  std::vector<TileCoord> merged;
  merged.reserve(s.tiles.size() + fresh.size());
  std::merge(s.tiles.begin(), s.tiles.end(), fresh.begin(), fresh.end(), std::back_inserter(merged));
  const std::size_t per_tile = TileValues();
  std::vector<std::int32_t> data(merged.size() * per_tile);
  std::size_t old = 0;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const std::span<std::int32_t> into(data.data() + i * per_tile, per_tile);
    if (old < s.tiles.size() && s.tiles[old] == merged[i]) {
      std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(old * per_tile), per_tile, into.begin());
      ++old;
    } else if (const auto stored = s.stored.find(merged[i]); stored != s.stored.end()) {
      DecodeStored(stored->second, into);
      s.stored.erase(stored);
    } else {
      FillDefaults(into);
    }
  }
  s.tiles = std::move(merged);
  s.data = std::move(data);
}

void TileField::RemoveTiles(std::int32_t slot, std::span<const TileCoord> tiles) {
  TileSlot& s = At(slot);
  const std::vector<TileCoord> gone = SortedUnique(tiles);
  const std::size_t per_tile = TileValues();
  std::vector<TileCoord> kept;
  std::vector<std::int32_t> data;
  bool removed = false;
  for (std::size_t i = 0; i < s.tiles.size(); ++i) {
    const std::span<const std::int32_t> values(s.data.data() + i * per_tile, per_tile);
    if (!Contains(gone, s.tiles[i])) {
      kept.push_back(s.tiles[i]);
      data.insert(data.end(), values.begin(), values.end());
      continue;
    }
    removed = true;
    if (!AllDefaults(values)) {
      s.stored[s.tiles[i]] = EncodeTile(values, kStoredVersion);
    }
  }
  if (!removed) return;
  s.tiles = std::move(kept);
  s.data = std::move(data);
}

void TileField::Clear() {
  for (TileSlot& s : slots_) s = TileSlot{};
}

void TileField::ReadBlock(std::int32_t slot, TileCoord tile, std::int32_t channel, std::span<std::int32_t> out) const {
  const TileSlot& s = At(slot);
  const auto c = static_cast<std::size_t>(channel);
  if (const auto live = LiveIndex(slot, tile)) {
    std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>((*live * channels_.size() + c) * kTileCells),
                kTileCells, out.begin());
    return;
  }
  if (const auto stored = s.stored.find(tile); stored != s.stored.end()) {
    const std::span<const std::uint8_t> blob = stored->second;
    std::fill_n(out.begin(), kTileCells, 0);
    ByteReader reader{blob.data(), blob.size(), 1, blob.size() >= 1};
    for (std::size_t k = 0; k < c && reader.ok; ++k) DecodeBlock(reader, {});
    if (reader.ok) DecodeBlock(reader, out.first(kTileCells));
    return;
  }
  std::fill_n(out.begin(), kTileCells, channels_[c].default_value);
}

std::int32_t TileField::ReadCell(std::int32_t slot, TileCoord tile, int x, int y, std::int32_t channel) const {
  const TileSlot& s = At(slot);
  const auto c = static_cast<std::size_t>(channel);
  const int cell = y * kTileSide + x;
  if (const auto live = LiveIndex(slot, tile)) {
    return s.data[(*live * channels_.size() + c) * kTileCells + static_cast<std::size_t>(cell)];
  }
  if (const auto stored = s.stored.find(tile); stored != s.stored.end()) {
    return ReadEncodedCell(stored->second, c, cell);
  }
  return channels_[c].default_value;
}

bool TileField::FindTile(std::int32_t slot, TileCoord tile) const {
  return LiveIndex(slot, tile).has_value() || At(slot).stored.contains(tile);
}

StoredMode TileField::StoredBlockMode(std::int32_t slot, TileCoord tile, std::int32_t channel) const {
  const TileSlot& s = At(slot);
  const auto stored = s.stored.find(tile);
  if (stored == s.stored.end()) return StoredMode{0, false};
  return StoredMode{PeekBlockMode(stored->second, static_cast<std::size_t>(channel)), true};
}

std::int64_t TileField::SumChannel(std::int32_t slot, std::int32_t channel) const {
  const TileSlot& s = At(slot);
  const auto c = static_cast<std::size_t>(channel);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < s.tiles.size(); ++i) {
    const std::int32_t* values = s.data.data() + (i * channels_.size() + c) * kTileCells;
    for (int k = 0; k < kTileCells; ++k) sum += values[k];
  }
  std::vector<std::int32_t> block(kTileCells);
  for (const auto& [tile, blob] : s.stored) {
    ReadBlock(slot, tile, channel, block);
    for (const std::int32_t v : block) sum += v;
  }
  return sum;
}

void TileField::ForEachTile(std::int32_t slot, const TileVisitor& visitor) const {
  const TileSlot& s = At(slot);
  const std::size_t per_tile = TileValues();
  std::vector<std::uint8_t> blob;
  std::size_t live = 0;
  auto stored = s.stored.begin();
  while (live < s.tiles.size() || stored != s.stored.end()) {
    if (live < s.tiles.size() && (stored == s.stored.end() || s.tiles[live] < stored->first)) {
      EncodeTile(std::span(s.data.data() + live * per_tile, per_tile), kLiveVersion, blob);
      visitor(PackTile(s.tiles[live]), blob);
      ++live;
    } else {
      visitor(PackTile(stored->first), stored->second);
      ++stored;
    }
  }
}

bool TileField::RestoreSlot(std::int32_t slot, TileCoord tile, std::span<const std::uint8_t> bytes) {
  const Restore entry{tile, bytes};
  return RestoreTiles(slot, std::span(&entry, 1));
}

bool TileField::RestoreTiles(std::int32_t slot, std::span<const Restore> entries) {
  TileSlot& s = At(slot);
  const std::size_t per_tile = TileValues();
  // Decode everything first so a refused blob changes nothing; a later entry for the same
  // tile replaces an earlier one, as applying them one by one would.
  struct Decoded {
    std::uint8_t version = 0;
    std::vector<std::int32_t> values;
  };
  std::map<TileCoord, Decoded> decoded;
  for (const Restore& entry : entries) {
    Decoded d;
    d.values.resize(per_tile);
    if (!DecodeTile(entry.bytes, channels_.size(), d.values, &d.version)) return false;
    decoded[entry.tile] = std::move(d);
  }

  std::vector<TileCoord> tiles;
  std::vector<std::int32_t> data;
  tiles.reserve(s.tiles.size() + decoded.size());
  auto next = decoded.begin();
  const auto take_restored = [&](const TileCoord& tile, Decoded& d) {
    if (d.version == kLiveVersion) {
      tiles.push_back(tile);
      data.insert(data.end(), d.values.begin(), d.values.end());
    }
  };
  for (std::size_t i = 0; i < s.tiles.size(); ++i) {
    for (; next != decoded.end() && next->first < s.tiles[i]; ++next) take_restored(next->first, next->second);
    if (next != decoded.end() && next->first == s.tiles[i]) continue;  // replaced below or dropped
    tiles.push_back(s.tiles[i]);
    data.insert(data.end(), s.data.begin() + static_cast<std::ptrdiff_t>(i * per_tile),
                s.data.begin() + static_cast<std::ptrdiff_t>((i + 1) * per_tile));
  }
  for (; next != decoded.end(); ++next) take_restored(next->first, next->second);
  s.tiles = std::move(tiles);
  s.data = std::move(data);

  for (auto& [tile, d] : decoded) {
    s.stored.erase(tile);
    if (d.version == kStoredVersion && !AllDefaults(d.values)) s.stored[tile] = EncodeTile(d.values, kStoredVersion);
  }
  return true;
}

}  // namespace kemlin::tiles
