#include <algorithm>
#include <array>
#include <utility>

#include "engine/log/api/log.h"
#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "engine/matter/rigid/internal/limits.h"
#include "engine/procgen/api/point_set.h"

namespace kemlin::matter::rigid {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::uint32_t kMaxEntries = kBrickSlots + 1;

void PutVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One to three bytes, none of two or three ending in a zero byte.
bool ReadVarint(procgen::ByteReader& reader, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 3; ++i) {
    if (reader.remaining() == 0) return false;
    const std::uint8_t byte = reader.Read8();
    out |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return i == 0 || byte != 0;
  }
  return false;
}

// The first row with this key, or kNoMatter.
std::uint16_t MatterOfKey(const MatterTable& matters, std::uint64_t key) {
  const std::size_t rows = std::min<std::size_t>(matters.matters.size(), kNoMatter);
  for (std::size_t i = 0; i < rows; ++i) {
    if (matters.matters[i].name_hash == key) return static_cast<std::uint16_t>(i);
  }
  return kNoMatter;
}

bool AllNatural(const Brick& brick) {
  return std::all_of(brick.cells.begin(), brick.cells.end(), [](std::uint16_t c) { return c == 0; });
}

}  // namespace

BrickCoord BrickOfKey(std::uint64_t key) {
  auto field = [key](int shift) { return static_cast<std::int32_t>((key >> shift) & 0x1FFFFF) - (1 << 20); };
  return {field(0), field(42), field(21)};
}

bool SavedBrickRange(const BrickCoord& c) {
  auto in = [](std::int32_t v) { return v >= kSavedBrickMin && v <= kSavedBrickMax; };
  return in(c.x) && in(c.y) && in(c.z);
}

std::vector<std::uint8_t> EncodeBrick(const Brick& brick, const MatterTable& matters) {
  std::vector<std::int32_t> number(brick.palette.size(), -1);
  number[0] = 0;
  std::vector<std::uint16_t> order{0};
  for (const std::uint16_t cell : brick.cells) {
    if (number[cell] < 0) {
      number[cell] = static_cast<std::int32_t>(order.size());
      order.push_back(cell);
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(64);
  out.push_back(kFormat);
  Put16(out, static_cast<std::uint16_t>(order.size()));
  for (std::size_t n = 1; n < order.size(); ++n) {
    const GroundCell& entry = brick.palette[order[n]];
    out.push_back(entry.loose);
    out.push_back(entry.count);
    for (int i = 0; i < std::min<int>(entry.count, 4); ++i) {
      const std::uint16_t m = entry.parts[i].matter;
      Put64(out, m < matters.matters.size() ? matters.matters[m].name_hash : 0);
      Put16(out, entry.parts[i].share);
    }
  }
  for (std::size_t slot = 0; slot < brick.cells.size();) {
    std::size_t end = slot + 1;
    while (end < brick.cells.size() && brick.cells[end] == brick.cells[slot]) ++end;
    PutVarint(out, static_cast<std::uint32_t>(number[brick.cells[slot]]));
    PutVarint(out, static_cast<std::uint32_t>(end - slot));
    slot = end;
  }
  return out;
}

std::optional<Brick> DecodeBrick(std::span<const std::uint8_t> payload, const BrickCoord& coord,
                                 const MatterTable& matters) {
  procgen::ByteReader reader{payload.data(), payload.size()};
  if (payload.size() < 3 || reader.Read8() != kFormat) return std::nullopt;
  const std::uint16_t n = reader.Read16();
  if (n < 1 || n > kMaxEntries) return std::nullopt;
  Brick brick;
  brick.x = coord.x;
  brick.y = coord.y;
  brick.z = coord.z;
  brick.palette.reserve(n);
  for (std::uint16_t e = 1; e < n; ++e) {
    if (reader.remaining() < 2) return std::nullopt;
    GroundCell cell;
    cell.loose = reader.Read8();
    cell.count = reader.Read8();
    if (cell.loose > 1 || cell.count > 4 || reader.remaining() < 10u * cell.count) return std::nullopt;
    std::uint32_t sum = 0;
    for (int i = 0; i < cell.count; ++i) {
      const std::uint16_t matter = MatterOfKey(matters, reader.Read64());
      const std::uint16_t share = reader.Read16();
      if (matter == kNoMatter || share == 0) return std::nullopt;
      for (int j = 0; j < i; ++j) {
        if (cell.parts[j].matter == matter) return std::nullopt;
      }
      cell.parts[i] = {matter, share};
      sum += share;
    }
    if (cell.count >= 1 && sum != kWholeShare) return std::nullopt;
    if (std::find(brick.palette.begin(), brick.palette.end(), cell) != brick.palette.end()) return std::nullopt;
    brick.palette.push_back(cell);
  }
  std::uint32_t filled = 0;
  while (filled < kBrickSlots) {
    std::uint32_t entry = 0;
    std::uint32_t length = 0;
    if (!ReadVarint(reader, entry) || !ReadVarint(reader, length)) return std::nullopt;
    if (entry >= n || length < 1 || length > kBrickSlots - filled) return std::nullopt;
    std::fill_n(brick.cells.begin() + filled, length, static_cast<std::uint16_t>(entry));
    filled += length;
  }
  if (reader.remaining() != 0) return std::nullopt;
  return brick;
}

void SaveBricks(const RigidStore& store, const MatterTable& matters, std::vector<serialize::StateChunk>& records) {
  for (const Brick& brick : store.bricks) {
    if (AllNatural(brick)) continue;
    if (!SavedBrickRange(brick.coord())) {
      // Its key would name another brick, which a restore would then overwrite.
      KEMLIN_LOG_ERROR("rigid: brick ({}, {}, {}) is beyond the saved range; not saved", brick.x, brick.y, brick.z);
      continue;
    }
    records.push_back(serialize::StateChunk{PackCellKey(brick.x, brick.y, brick.z), EncodeBrick(brick, matters)});
  }
}

bool RestoreBricks(RigidStore& store, const MatterTable& matters, std::span<const serialize::StateChunk> records) {
  std::vector<Brick> bricks;
  bricks.reserve(records.size());
  for (const serialize::StateChunk& record : records) {
    std::optional<Brick> brick = DecodeBrick(record.bytes, BrickOfKey(record.key), matters);
    if (!brick) return false;
    bricks.push_back(std::move(*brick));
  }
  std::stable_sort(bricks.begin(), bricks.end(),
                   [](const Brick& a, const Brick& b) { return BrickBefore(a.coord(), b.coord()); });
  // Two records naming one brick (a key repeated, or differing only in bit 63) would leave
  // two bricks at one place.
  for (std::size_t i = 1; i < bricks.size(); ++i) {
    if (bricks[i - 1].coord() == bricks[i].coord()) return false;
  }
  std::vector<BrickCoord> coords;
  coords.reserve(store.bricks.size() + bricks.size());
  for (const Brick& brick : store.bricks) coords.push_back(brick.coord());
  for (const Brick& brick : bricks) coords.push_back(brick.coord());
  MarkChanged(store, coords);
  store.bricks = std::move(bricks);
  store.pending.clear();
  ++store.revision;
  return true;
}

}  // namespace kemlin::matter::rigid
