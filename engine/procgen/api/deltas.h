#pragma once

// Player edits of generated cells, kept apart from the generated results as per-cell
// lists of records that readers lay over a regenerated cell, with the byte payloads the
// records refer to and the savers modules register to write their edits.
//
// Threads: RegisterSaver runs on the world's thread while modules are constructed.
// FindDeltas and Payloads only read and may run on many job threads at once. InstallDeltas
// replaces the log and the payload store; it runs on the world's thread between ticks,
// never while a job reads, because the spans FindDeltas returns hold only while the log is
// unchanged.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/procgen/api/cell_key.h"

namespace kecs {
class world;
}

namespace kemlin::procgen {

// Key of a payload: the XXH3-128 of its bytes (w0 the high half); zero means no payload.
struct PayloadKey {
  std::uint64_t w0 = 0;
  std::uint64_t w1 = 0;

  friend bool operator==(const PayloadKey&, const PayloadKey&) = default;
};

struct PayloadKeyHash {
  std::size_t operator()(const PayloadKey& key) const {
    return static_cast<std::size_t>(key.w1 ^ (key.w0 * 0x9E3779B97F4A7C15ull));
  }
};

enum DeltaKind : std::uint16_t { kDeltaRemoved = 1, kDeltaAdded = 2, kDeltaChanged = 3 };

// 72 bytes, little-endian, no gaps.
struct DeltaRecord {
  CellKey key;
  std::uint32_t sequence = 0;  // from 1 within the cell; set by DeltaLog::Append
  std::uint16_t kind = 0;
  std::uint8_t reserved[18] = {};
  PointId id;
  PayloadKey payload_key;
};
static_assert(sizeof(DeltaRecord) == 72);
static_assert(offsetof(DeltaRecord, sequence) == 16 && offsetof(DeltaRecord, kind) == 20 &&
              offsetof(DeltaRecord, id) == 40 && offsetof(DeltaRecord, payload_key) == 56);

class DeltaLog {
 public:
  explicit DeltaLog(std::uint64_t seed) : seed_(seed) {}

  // Numbers the record within its cell and gives an added thing without identity one;
  // returns the record as stored.
  DeltaRecord Append(DeltaRecord record);
  PointId NewId(const CellKey& key, std::uint32_t sequence) const;
  // The cell's records in append order; valid until the log changes.
  std::span<const DeltaRecord> Find(const CellKey& key) const;

  std::uint64_t seed() const { return seed_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t seed_;
  std::unordered_map<CellKey, std::vector<DeltaRecord>, CellKeyHash> cells_;
  std::uint64_t total_ = 0;
};

class PayloadStore {
 public:
  using Entry = const std::vector<std::uint8_t>*;

  // Content key of the bytes; an all-zero digest becomes {0, 1}.
  static PayloadKey KeyOf(std::span<const std::uint8_t> bytes);

  // Inserts a copy when the key is absent; an existing entry is kept unchanged.
  std::pair<Entry, bool> Put(const PayloadKey& key, std::span<const std::uint8_t> bytes);
  // Null when absent.
  Entry Find(const PayloadKey& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<PayloadKey, std::vector<std::uint8_t>, PayloadKeyHash> entries_;
};

// Appends the records of its graph's edited cells to the log, puts their payloads into the
// store and returns the keys of the cells it wrote.
using CellSaver = std::function<std::vector<CellKey>(const kecs::world&, DeltaLog&, PayloadStore&)>;

// World singleton (Derived: never saved, never replicated). Copies share all three objects.
struct CellDeltas {
  std::shared_ptr<DeltaLog> log;
  std::shared_ptr<PayloadStore> payloads;
  // By (domain << 16) | generator, run in ascending order.
  std::shared_ptr<std::map<std::uint32_t, CellSaver>> savers = std::make_shared<std::map<std::uint32_t, CellSaver>>();
};

// Stores the saver under (domain << 16) | generator, replacing an earlier one; dropped
// when the world has no CellDeltas.
void RegisterSaver(const kecs::world& world, std::uint16_t domain, std::uint16_t generator, CellSaver saver);

// The cell's records in append order; empty without CellDeltas, without a log or without
// records. Valid until the log changes.
std::span<const DeltaRecord> FindDeltas(const kecs::world& world, const CellKey& key);

// The world's payload store, or a process-wide empty one.
const PayloadStore& Payloads(const kecs::world& world);

// Ascending by sequence; equal sequences by their 72 bytes compared as unsigned bytes.
std::vector<DeltaRecord> SortDeltas(std::span<const DeltaRecord> records);

// Runs every registered saver, in id order, into a fresh log (seeded with `seed`) and
// payload store, and returns them; the world is only read.
std::pair<std::shared_ptr<DeltaLog>, std::shared_ptr<PayloadStore>> SaveDeltas(const kecs::world& world,
                                                                               std::uint64_t seed);

// Installs a log and a payload store into the world's CellDeltas (keeping its savers);
// false when the world has none. World thread, between ticks only (see above).
bool InstallDeltas(const kecs::world& world, std::shared_ptr<DeltaLog> log, std::shared_ptr<PayloadStore> payloads);

}  // namespace kemlin::procgen
