// Saved bricks as a snapshot hands them back after any damage: the first bytes pick a brick
// key, the rest is the payload. A brick that decodes holds the store's invariants, encodes
// to a payload that decodes to the same cells, and restores into a store.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"

namespace {

using kemlin::matter::MatterTable;
using kemlin::matter::MatterRecord;
using namespace kemlin::matter::rigid;

const MatterTable& Matters() {
  static const MatterTable table = [] {
    MatterTable t;
    // Keys easy for the fuzzer to find: 1, 2, 3 and one real name hash.
    for (const std::uint64_t key : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, kemlin::matter::NameHash("granite")}) {
      MatterRecord m;
      m.name_hash = key;
      t.matters.push_back(m);
    }
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const BrickCoord at{static_cast<std::int8_t>(data[0]), -static_cast<std::int8_t>(data[0]), 3};
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  const std::optional<Brick> brick = DecodeBrick(payload, at, Matters());
  RigidStore store;
  const std::vector<kemlin::serialize::StateChunk> records = {
      {kemlin::matter::rigid::PackCellKey(at.x, at.y, at.z), std::vector<std::uint8_t>(payload.begin(), payload.end())}};
  if (RestoreBricks(store, Matters(), records) != brick.has_value()) std::abort();
  if (!brick) {
    if (store.revision != 0 || !store.bricks.empty() || !store.changed.empty()) std::abort();
    return 0;
  }
  if (!(brick->coord() == at) || brick->palette.empty() || brick->palette.size() > 513) std::abort();
  for (std::size_t i = 1; i < brick->palette.size(); ++i) {
    const GroundCell& c = brick->palette[i];
    if (c.natural != 0 || c.loose > 1 || c.count > 4) std::abort();
    std::uint32_t sum = 0;
    for (int p = 0; p < c.count; ++p) {
      if (c.parts[p].matter >= Matters().matters.size() || c.parts[p].share == 0) std::abort();
      sum += c.parts[p].share;
    }
    if (c.count > 0 && sum != 32768) std::abort();
  }
  for (const std::uint16_t cell : brick->cells) {
    if (cell >= brick->palette.size()) std::abort();
  }
  const std::vector<std::uint8_t> again = EncodeBrick(*brick, Matters());
  const std::optional<Brick> back = DecodeBrick(again, at, Matters());
  if (!back) std::abort();
  for (std::size_t s = 0; s < 512; ++s) {
    if (!(back->palette[back->cells[s]] == brick->palette[brick->cells[s]])) std::abort();
  }
  // The canonical form is a fixed point.
  if (EncodeBrick(*back, Matters()) != again) std::abort();
  if (store.bricks.size() != 1 || store.revision != 1) std::abort();
  return 0;
}
