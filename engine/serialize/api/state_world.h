#pragma once

// The seam between state serialization and the ECS world. The walk, the state hash and
// snapshot save and restore are written against this interface; the ECS binding
// implements it over a live world (component records, traits, queries, stable
// identities, the state-block registry), and tests use a small in-memory world.

#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_store.h"
#include "engine/serialize/api/value_codec.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kemlin::serialize {

// The first id the ECS library hands to user entities; raw ids below it are never
// restored from a snapshot.
inline constexpr std::uint32_t kFirstUserEntityIndex = 384;

// A component entity that has a component record and carries Persistent or Replicated.
struct WorldComponent {
  std::uint64_t id = 0;      // ECS id; never leaves the process
  std::string name;          // symbol, else "::" path with "::" prefix, else ""
  std::uint64_t size = 0;    // 0 for tags or without a component record
  bool persistent = false;   // carries Persistent
  std::uint8_t scope = 0;    // scope of Replicated, 0 without it
  bool singleton = false;    // its one value lives on the component's own entity
  bool identity = false;     // the stable identity component itself ({hi, lo}, 16 bytes)
};

struct StableIdWords {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
};

// One table's rows of a component: `count` entities with their values (`size` bytes apart;
// null for tags) and, where the table also holds the stable identity, their identities
// (null where it does not).
struct RowBlock {
  const std::uint64_t* entities = nullptr;
  const std::uint8_t* values = nullptr;
  const StableIdWords* ids = nullptr;
  std::size_t count = 0;
};

// One selected state block with its chunks, sorted by chunk key.
struct BlockState {
  std::uint64_t key = 0;
  std::string name;
  std::vector<StateChunk> chunks;
};

class StateWorld {
 public:
  using RowVisitor = std::function<void(std::uint64_t entity, const void* value)>;
  using BlockVisitor = std::function<void(const RowBlock& rows)>;

  virtual ~StateWorld() = default;

  // Components with a component record and Persistent or Replicated, in any order.
  virtual std::vector<WorldComponent> StateComponents() const = 0;
  // Compiles the component's codec; broken reflection is fatal in the binding.
  virtual ValueCodec CompileCodec(std::uint64_t component, bool exact) const = 0;
  // Every entity holding a non-singleton component, with its value (null for tags).
  virtual void EachRow(std::uint64_t component, const RowVisitor& visit) const = 0;
  // The same rows a table at a time, with their identities: snapshots read columns rather
  // than asking the world about every entity. The pointers stay valid until the world
  // changes.
  virtual void EachRowBlock(std::uint64_t component, const BlockVisitor& visit) const = 0;
  // The value a singleton component's own entity holds; nullopt when it holds none, a
  // null pointer for a tag it holds.
  virtual std::optional<const void*> SingletonValue(std::uint64_t component) const = 0;

  // The entity's stable identity when it carries one (possibly all zero).
  virtual std::optional<StableIdWords> StableIdOf(std::uint64_t entity) const = 0;
  // The live entity with this identity, or 0.
  virtual std::uint64_t FindByStableId(StableIdWords id) const = 0;
  // The same for many identities: out[i] for ids[i]. Worlds that can overlap the lookups'
  // memory latencies do so; this one asks one at a time.
  virtual void FindByStableIds(std::span<const StableIdWords> ids, std::span<std::uint64_t> out) const {
    for (std::size_t i = 0; i < ids.size(); ++i) out[i] = FindByStableId(ids[i]);
  }
  // Creates an entity carrying the identity (which indexes it) and returns it.
  virtual std::uint64_t CreateWithStableId(StableIdWords id) = 0;
  // A hint that about `count` entities with identities are to be made.
  virtual void ExpectNewIdentities(std::size_t count) { (void)count; }
  // The same followed by Set of each value in order (components with data, each once).
  // Worlds that can make the entity with its values at once, with the same events, do so.
  virtual std::uint64_t CreateWithValues(StableIdWords id, std::span<const std::uint64_t> components,
                                         std::span<const void* const> values) {
    const std::uint64_t entity = CreateWithStableId(id);
    if (entity == 0) return 0;
    for (std::size_t i = 0; i < components.size(); ++i) Set(entity, components[i], values[i]);
    return entity;
  }

  virtual bool IsAlive(std::uint64_t entity) const = 0;
  // The live entity whose index is the low 32 bits of the id (any generation), or 0.
  virtual std::uint64_t AliveAtIndex(std::uint32_t index) const = 0;
  // Makes exactly this id alive; its index is not alive beforehand. False when refused.
  virtual bool MakeAlive(std::uint64_t entity) = 0;
  // One past the highest entity index this world has handed out or made alive: no id at
  // or above it was ever this world's, so a snapshot of this world cannot hold one.
  virtual std::uint64_t EntityIndexLimit() const = 0;
  virtual void Delete(std::uint64_t entity) = 0;

  virtual bool Has(std::uint64_t entity, std::uint64_t component) const = 0;
  virtual const void* Get(std::uint64_t entity, std::uint64_t component) const = 0;
  // Adds the component when missing and copies `size` bytes into it (nothing for tags).
  virtual void Set(std::uint64_t entity, std::uint64_t component, const void* value) = 0;
  virtual void Remove(std::uint64_t entity, std::uint64_t component) = 0;

  virtual std::uint64_t Tick() const = 0;
  virtual void SetTick(std::uint64_t tick) = 0;
  // SnapshotOrigin of the world object and its generation.
  virtual std::uint64_t Origin() const = 0;

  // The selected state blocks in ascending block-key order with their sorted chunks.
  virtual std::vector<BlockState> CollectBlocks(StateSelection selection) const = 0;
  // Hands the snapshot's chunk entries to the selected blocks (RestoreStateBlocks).
  virtual BlockRestoreCounts RestoreBlocks(StateSelection selection,
                                           std::span<const StateEntry> entries) = 0;
};

// The walk: one part per selected component and per selected block, each with the
// digest of its canonically ordered content, sorted by key. Values are encoded with
// their value traits applied.
std::vector<StatePart> CollectStateParts(const StateWorld& world, StateSelection selection);
// XXH3-64 of the parts' digests.
std::uint64_t HashState(const StateWorld& world, StateSelection selection);

struct SnapshotComponent {
  std::uint64_t id = 0;
  std::uint64_t key = 0;
  std::uint64_t size = 0;
  ValueCodec codec;  // exact mode; compiled only when size is not 0
  bool singleton = false;
  bool identity = false;
};

struct RestoreCounts {
  std::uint64_t made = 0;     // entities created for stable identities
  std::uint64_t deleted = 0;  // entities deleted
  std::uint64_t set = 0;      // values set and tags added
  std::uint64_t removed = 0;  // components removed
  std::uint64_t skipped = 0;  // entries not applied
  std::uint64_t blocks = 0;   // state blocks that took their chunks

  friend bool operator==(const RestoreCounts&, const RestoreCounts&) = default;
};

std::vector<SnapshotComponent> ListSnapshotComponents(const StateWorld& world,
                                                      StateSelection selection);
// Values exact, keyed by stable identity where there is one; sorted by (hi, lo, key).
Snapshot SaveSnapshot(const StateWorld& world, StateSelection selection);
// Brings the world to the snapshot with the fewest changes. Never fails: entries it
// cannot apply are counted as skipped.
RestoreCounts RestoreSnapshot(StateWorld& world, const Snapshot& snapshot,
                              StateSelection selection);

}  // namespace kemlin::serialize
