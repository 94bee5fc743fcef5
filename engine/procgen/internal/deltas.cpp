#include "engine/procgen/api/deltas.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "libs/kecs/api/kecs.h"

namespace kemlin::procgen {

DeltaRecord DeltaLog::Append(DeltaRecord record) {
  std::vector<DeltaRecord>& cell = cells_[record.key];
  record.sequence = static_cast<std::uint32_t>(cell.size() + 1);
  if (record.kind == kDeltaAdded && record.id.w0 == 0 && record.id.w1 == 0) {
    record.id = NewId(record.key, record.sequence);
  }
  cell.push_back(record);
  ++total_;
  return record;
}

PointId DeltaLog::NewId(const CellKey& key, std::uint32_t sequence) const {
  return MakePointId(seed_, key, std::uint64_t{sequence} | (std::uint64_t{1} << 63));
}

std::span<const DeltaRecord> DeltaLog::Find(const CellKey& key) const {
  const auto found = cells_.find(key);
  if (found == cells_.end()) return {};
  return found->second;
}

PayloadKey PayloadStore::KeyOf(std::span<const std::uint8_t> bytes) {
  const XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
  if (digest.high64 == 0 && digest.low64 == 0) return PayloadKey{0, 1};
  return PayloadKey{digest.high64, digest.low64};
}

std::pair<PayloadStore::Entry, bool> PayloadStore::Put(const PayloadKey& key, std::span<const std::uint8_t> bytes) {
  const auto [where, inserted] = entries_.try_emplace(key, bytes.begin(), bytes.end());
  return {&where->second, inserted};
}

PayloadStore::Entry PayloadStore::Find(const PayloadKey& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void RegisterSaver(const kecs::world& world, std::uint16_t domain, std::uint16_t generator, CellSaver saver) {
  const CellDeltas* deltas = world.get<CellDeltas>();
  if (deltas == nullptr || deltas->savers == nullptr) return;
  (*deltas->savers)[(std::uint32_t{domain} << 16) | generator] = std::move(saver);
}

std::span<const DeltaRecord> FindDeltas(const kecs::world& world, const CellKey& key) {
  const CellDeltas* deltas = world.get<CellDeltas>();
  if (deltas == nullptr || deltas->log == nullptr) return {};
  return deltas->log->Find(key);
}

const PayloadStore& Payloads(const kecs::world& world) {
  const CellDeltas* deltas = world.get<CellDeltas>();
  if (deltas != nullptr && deltas->payloads != nullptr) return *deltas->payloads;
  static const PayloadStore empty;
  return empty;
}

std::vector<DeltaRecord> SortDeltas(std::span<const DeltaRecord> records) {
  std::vector<DeltaRecord> sorted(records.begin(), records.end());
  std::sort(sorted.begin(), sorted.end(), [](const DeltaRecord& a, const DeltaRecord& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return std::memcmp(&a, &b, sizeof(DeltaRecord)) < 0;
  });
  return sorted;
}

std::pair<std::shared_ptr<DeltaLog>, std::shared_ptr<PayloadStore>> SaveDeltas(const kecs::world& world,
                                                                               std::uint64_t seed) {
  auto log = std::make_shared<DeltaLog>(seed);
  auto payloads = std::make_shared<PayloadStore>();
  const CellDeltas* deltas = world.get<CellDeltas>();
  if (deltas != nullptr && deltas->savers != nullptr) {
    for (const auto& [id, saver] : *deltas->savers) {
      if (saver) saver(world, *log, *payloads);
    }
  }
  return {std::move(log), std::move(payloads)};
}

bool InstallDeltas(const kecs::world& world, std::shared_ptr<DeltaLog> log, std::shared_ptr<PayloadStore> payloads) {
  CellDeltas* deltas = world.get_mut<CellDeltas>();
  if (deltas == nullptr) return false;
  deltas->log = std::move(log);
  deltas->payloads = std::move(payloads);
  return true;
}

}  // namespace kemlin::procgen
