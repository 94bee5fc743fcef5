
#include "engine/matter/flow/api/liquid_world.h"

namespace kemlin::matter::flow {
namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint64_t word) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
}

std::uint64_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  std::uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(bytes[index * 8 + static_cast<std::size_t>(k)]) << (8 * k);
  return word;
}

std::uint64_t Widen(std::int32_t value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

void Reset(LiquidWorld& world) {
  world.step = 0;
  world.seed_hash = 0;
  world.calm_steps.clear();
  world.basin_volumes_ml.clear();
  world.seed.reset();
}

}  // namespace

void SaveSim(const LiquidWorld& world, std::vector<serialize::StateChunk>& chunks) {
  serialize::StateChunk head;
  head.key = 0;
  head.bytes.reserve(24 + 24 * world.calm_steps.size());
  PutWord(head.bytes, world.step);
  PutWord(head.bytes, world.seed_hash);
  PutWord(head.bytes, world.calm_steps.size());
  for (const auto& [tile, count] : world.calm_steps) {
    PutWord(head.bytes, Widen(tile.x));
    PutWord(head.bytes, Widen(tile.y));
    PutWord(head.bytes, Widen(count));
  }
  chunks.push_back(std::move(head));
  bool any = false;
  for (const std::int64_t v : world.basin_volumes_ml) any = any || v != 0;
  if (!any) return;
  serialize::StateChunk volumes;
  volumes.key = 1;
  for (const std::int64_t v : world.basin_volumes_ml) PutWord(volumes.bytes, static_cast<std::uint64_t>(v));
  chunks.push_back(std::move(volumes));
}

bool RestoreSim(LiquidWorld& world, std::span<const serialize::StateChunk> chunks) {
  Reset(world);
  if (chunks.empty()) return true;
  const serialize::StateChunk* head = nullptr;
  const serialize::StateChunk* volumes = nullptr;
  for (const serialize::StateChunk& chunk : chunks) {
    if (chunk.key > 1 || chunk.bytes.size() % 8 != 0) return false;
    const serialize::StateChunk*& slot = chunk.key == 0 ? head : volumes;
    if (slot != nullptr) return false;
    slot = &chunk;
  }
  if (head == nullptr || head->bytes.size() < 24) return false;
  const std::size_t entries = (head->bytes.size() - 24) / 24;
  if ((head->bytes.size() - 24) % 24 != 0 || Word(head->bytes, 2) != entries) return false;
  // Checked before anything is taken in, so a refusal leaves the reset state whole.
  world.step = Word(head->bytes, 0);
  world.seed_hash = Word(head->bytes, 1);
  for (std::size_t k = 0; k < entries; ++k) {
    const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(Word(head->bytes, 3 + 3 * k)));
    const auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(Word(head->bytes, 4 + 3 * k)));
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(Word(head->bytes, 5 + 3 * k)));
    world.calm_steps[tiles::TileCoord{x, z}] = count;
  }
  if (volumes != nullptr) {
    for (std::size_t k = 0; k < volumes->bytes.size() / 8; ++k) {
      world.basin_volumes_ml.push_back(static_cast<std::int64_t>(Word(volumes->bytes, k)));
    }
  }
  return true;
}

namespace {

struct Fnv {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  void Put(std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) hash = (hash ^ ((value >> (8 * k)) & 0xffu)) * 0x100000001b3ull;
  }
  void Put32(std::int32_t v) { Put(static_cast<std::uint32_t>(v), 4); }
  void Put64(std::int64_t v) { Put(static_cast<std::uint64_t>(v), 8); }
};

}  // namespace

std::uint64_t SeedHash(const BasinSeed& seed) {
  Fnv fnv;
  fnv.Put(seed.basins.size(), 8);
  for (const BasinSeed::Basin& b : seed.basins) {
    fnv.Put32(b.parent);
    fnv.Put32(b.outlet);
    fnv.Put32(b.spill_cm);
    fnv.Put32(b.floor_cm);
    fnv.Put64(b.capacity_ml);
    fnv.Put64(b.catchment_m2);
    fnv.Put32(b.first_stage);
    fnv.Put32(b.stage_count);
    fnv.Put32(b.downstream);
  }
  fnv.Put(seed.stages.size(), 8);
  for (const BasinSeed::Stage& s : seed.stages) {
    fnv.Put32(s.level_cm);
    fnv.Put64(s.volume_ml);
    fnv.Put64(s.wet_area_m2);
  }
  return fnv.hash;
}

}  // namespace kemlin::matter::flow
