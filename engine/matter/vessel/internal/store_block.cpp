// The saved form of the vessels: chunk 0 holds the vessels that hold matter, chunk 1 the
// spill pool. The bytes are outside input: every read is bounded.

#include <bit>
#include <cstring>

#include "engine/matter/vessel/internal/vessel_world.h"

namespace kemlin::matter::vessel {
namespace {

void Put(std::vector<std::uint8_t>& out, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

std::uint64_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(bytes[index * 8 + static_cast<std::size_t>(i)]) << (8 * i);
  return word;
}

std::uint64_t KeyOf(const MatterTable& table, std::uint16_t matter) {
  return matter < table.matters.size() ? table.matters[matter].name_hash : 0;
}

// The first row with `key`, else kNoIndex.
std::uint16_t RowOf(const MatterTable& table, std::uint64_t key) {
  for (std::size_t i = 0; i < table.matters.size() && i < kNoIndex; ++i) {
    if (table.matters[i].name_hash == key) return static_cast<std::uint16_t>(i);
  }
  return kNoIndex;
}

bool RestorePool(VesselWorld& w, const MatterTable& table, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 32 || bytes.size() % 16 != 0) return false;
  w.spill.heat_mj = static_cast<std::int64_t>(Word(bytes, 0));
  w.spill.x_mm = static_cast<std::int64_t>(Word(bytes, 1));
  w.spill.y_mm = static_cast<std::int64_t>(Word(bytes, 2));
  w.spill.z_mm = static_cast<std::int64_t>(Word(bytes, 3));
  for (std::size_t i = 4; i + 1 < bytes.size() / 8; i += 2) {
    const std::uint16_t row = RowOf(table, Word(bytes, i));
    const std::int64_t mass = static_cast<std::int64_t>(Word(bytes, i + 1));
    if (row == kNoIndex || mass < 0) return false;
    if (w.spill.mass_mg.size() <= row) w.spill.mass_mg.resize(static_cast<std::size_t>(row) + 1, 0);
    // Masses of one matter add up; a sum past 64 bits is a corrupt block, not a negative pool.
    if (__builtin_add_overflow(w.spill.mass_mg[row], mass, &w.spill.mass_mg[row])) return false;
  }
  return true;
}

bool RestoreVessels(VesselWorld& w, const MatterTable& table, const std::vector<std::uint8_t>& bytes) {
  w.vessels.clear();
  if (bytes.size() < 16 || bytes.size() % 8 != 0 || Word(bytes, 0) != 1) return false;
  const std::size_t words = bytes.size() / 8;
  const std::uint64_t n = Word(bytes, 1);
  if (n > bytes.size() / 56) return false;
  std::size_t at = 2;
  std::vector<Vessel> vessels;
  vessels.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t v = 0; v < n; ++v) {
    if (at + 3 > words) return false;
    Vessel vessel;
    vessel.id = ecs::StableId{Word(bytes, at), Word(bytes, at + 1)};
    const std::uint64_t k = Word(bytes, at + 2);
    at += 3;
    if (!vessels.empty() && !IdLess(vessels.back().id, vessel.id)) return false;
    if (k < 1 || k > 4 || at + 2 * k + 4 > words) return false;
    for (std::uint64_t i = 0; i < k; ++i) {
      const std::uint16_t row = RowOf(table, Word(bytes, at));
      const std::int64_t mass = static_cast<std::int64_t>(Word(bytes, at + 1));
      at += 2;
      if (row == kNoIndex || mass < 1) return false;
      for (std::size_t j = 0; j < vessel.contents.count; ++j) {
        if (vessel.contents.matters[j] == row) return false;
      }
      vessel.contents.matters[vessel.contents.count] = row;
      vessel.contents.masses_mg[vessel.contents.count] = mass;
      ++vessel.contents.count;
    }
    vessel.contents.heat_mj = static_cast<std::int64_t>(Word(bytes, at));
    for (std::size_t a = 0; a < 3; ++a) vessel.rim[a] = std::bit_cast<double>(Word(bytes, at + 1 + a));
    at += 4;
    vessels.push_back(vessel);
  }
  if (at != words) return false;
  w.vessels = std::move(vessels);
  return true;
}

}  // namespace

void SaveVesselStore(const VesselWorld& w, const MatterTable& table, std::vector<serialize::StateChunk>& chunks) {
  std::uint64_t holding = 0;
  for (const Vessel& vessel : w.vessels) holding += vessel.contents.count > 0 ? 1 : 0;
  if (holding > 0) {
    serialize::StateChunk chunk{0, {}};
    Put(chunk.bytes, 1);
    Put(chunk.bytes, holding);
    for (const Vessel& vessel : w.vessels) {
      if (vessel.contents.count == 0) continue;
      Put(chunk.bytes, vessel.id.hi);
      Put(chunk.bytes, vessel.id.lo);
      Put(chunk.bytes, vessel.contents.count);
      for (std::size_t i = 0; i < vessel.contents.count && i < 4; ++i) {
        Put(chunk.bytes, KeyOf(table, vessel.contents.matters[i]));
        Put(chunk.bytes, static_cast<std::uint64_t>(vessel.contents.masses_mg[i]));
      }
      Put(chunk.bytes, static_cast<std::uint64_t>(vessel.contents.heat_mj));
      for (const double r : vessel.rim) Put(chunk.bytes, std::bit_cast<std::uint64_t>(r));
    }
    chunks.push_back(std::move(chunk));
  }
  bool pool = w.spill.heat_mj != 0;
  for (const std::int64_t m : w.spill.mass_mg) pool = pool || m != 0;
  if (!pool) return;
  serialize::StateChunk chunk{1, {}};
  Put(chunk.bytes, static_cast<std::uint64_t>(w.spill.heat_mj));
  Put(chunk.bytes, static_cast<std::uint64_t>(w.spill.x_mm));
  Put(chunk.bytes, static_cast<std::uint64_t>(w.spill.y_mm));
  Put(chunk.bytes, static_cast<std::uint64_t>(w.spill.z_mm));
  for (std::size_t i = 0; i < w.spill.mass_mg.size() && i < table.matters.size(); ++i) {
    if (w.spill.mass_mg[i] == 0) continue;
    Put(chunk.bytes, table.matters[i].name_hash);
    Put(chunk.bytes, static_cast<std::uint64_t>(w.spill.mass_mg[i]));
  }
  chunks.push_back(std::move(chunk));
}

bool RestoreVesselStore(VesselWorld& w, const MatterTable& table, std::span<const serialize::StateChunk> chunks) {
  w.vessels.clear();
  w.pending_fills.clear();
  w.spill.mass_mg.clear();
  w.spill.heat_mj = 0;
  w.spill.x_mm = w.spill.y_mm = w.spill.z_mm = 0;
  for (const serialize::StateChunk& chunk : chunks) {
    const bool ok = chunk.key == 0   ? RestoreVessels(w, table, chunk.bytes)
                    : chunk.key == 1 ? RestorePool(w, table, chunk.bytes)
                                     : false;
    if (!ok) return false;
  }
  return true;
}

}  // namespace kemlin::matter::vessel
