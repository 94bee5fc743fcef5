// The saved form of the air's cells. The bytes are outside input: every read is bounded
// and any malformed record fails the restore with an empty store.

#include <cstring>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/grid.h"

namespace kemlin::matter::air {
namespace {

constexpr std::size_t kEntryBytes = 19;

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetLe(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return value;
}

std::int32_t Field(std::uint64_t packed, int shift) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>((packed >> shift) & 0x1FFFFF) - 0x100000);
}

}  // namespace

std::uint64_t PackBrickKey(const BrickKey& key) {
  const auto field = [](std::int32_t v) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) & 0x1FFFFF) ^ 0x100000;
  };
  return (field(key.x) | field(key.y) << 21 | field(key.z) << 42) + 1;
}

BrickKey UnpackBrickKey(std::uint64_t key) {
  const std::uint64_t packed = key - 1;
  return BrickKey{Field(packed, 0), Field(packed, 21), Field(packed, 42)};
}

void SaveCells(const AirStore& store, const MatterTable& table, std::vector<serialize::StateChunk>& records) {
  if (store.bricks.empty()) return;
  serialize::StateChunk header;
  PutLe(header.bytes, store.gases.size(), 8);
  for (std::size_t i = 0; i < store.gases.size(); ++i) {
    // The slot's own key: it outlives a matter that left the table.
    const std::uint64_t key = i < store.keys.size()                  ? store.keys[i]
                              : store.gases[i] < table.matters.size() ? table.matters[store.gases[i]].name_hash
                                                                      : 0;
    PutLe(header.bytes, key, 8);
  }
  records.push_back(std::move(header));
  for (const auto& [key, brick] : store.bricks) {
    if (brick.has_gas == 0 || brick.mass.empty()) continue;
    serialize::StateChunk chunk;
    chunk.key = PackBrickKey(key);
    for (std::size_t i = 0; i < store.gases.size(); ++i) {
      for (std::size_t c = 0; c < kCellsPerBrick; ++c) {
        const std::size_t at = i * kCellsPerBrick + c;
        if (at >= brick.mass.size()) break;
        if (brick.mass[at] == 0 && brick.heat[at] == 0) continue;
        PutLe(chunk.bytes, i, 1);
        PutLe(chunk.bytes, c, 2);
        PutLe(chunk.bytes, static_cast<std::uint64_t>(brick.mass[at]), 8);
        PutLe(chunk.bytes, static_cast<std::uint64_t>(brick.heat[at]), 8);
      }
    }
    records.push_back(std::move(chunk));
  }
}

bool RestoreCells(AirStore& store, const MatterTable& table, std::span<const serialize::StateChunk> records) {
  const auto fail = [&store] {
    store.gases.clear();
    store.keys.clear();
    store.bricks.clear();
    return false;
  };
  store.gases.clear();
  store.keys.clear();
  store.bricks.clear();
  store.table_generation = table.generation;
  if (records.empty()) return true;
  const serialize::StateChunk* header = nullptr;
  for (const serialize::StateChunk& record : records) {
    if (record.key == 0) {
      header = &record;
      break;
    }
  }
  if (header == nullptr || header->bytes.size() < 8) return fail();
  const std::uint64_t n = GetLe(header->bytes.data(), 8);
  if (n > kMaxGases || header->bytes.size() != 8 + 8 * n) return fail();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t hash = GetLe(header->bytes.data() + 8 + 8 * i, 8);
    std::size_t m = 0;
    while (m < table.matters.size() && table.matters[m].name_hash != hash) ++m;
    if (m == table.matters.size()) return fail();
    store.gases.push_back(static_cast<std::uint16_t>(m));
    store.keys.push_back(hash);
  }
  for (const serialize::StateChunk& record : records) {
    if (record.key == 0) continue;
    if (record.bytes.size() % kEntryBytes != 0) return fail();
    const BrickKey key = UnpackBrickKey(record.key);
    Brick& brick = store.bricks[key];
    SizeBrick(store, brick);
    for (std::size_t at = 0; at < record.bytes.size(); at += kEntryBytes) {
      const std::uint8_t* entry = record.bytes.data() + at;
      const std::uint64_t slot = entry[0];
      const std::uint64_t cell = GetLe(entry + 1, 2);
      if (slot >= n || cell >= kCellsPerBrick) return fail();
      SetBit(brick.gas, static_cast<int>(cell));
      brick.mass[slot * kCellsPerBrick + cell] = static_cast<std::int64_t>(GetLe(entry + 3, 8));
      brick.heat[slot * kCellsPerBrick + cell] = static_cast<std::int64_t>(GetLe(entry + 11, 8));
    }
    brick.has_gas = 1;
  }
  return true;
}

}  // namespace kemlin::matter::air
