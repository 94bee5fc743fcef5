#pragma once

// Custom state blocks: named state that modules keep outside components (tables of cells,
// tiles, stores held by a service) and add to the world state beside the selected
// components. A block turns its state into keyed byte chunks and takes them back.
//
// The types are parameterised on the world handle so the registry does not depend on the
// ECS library; the ECS binding instantiates them with its world.

#include "engine/serialize/api/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::serialize {

// Which state an operation covers: components that are Persistent and/or Replicated with
// a non-zero scope, and blocks by their own two flags. Passed around as one 16-bit value,
// persistent in the low byte (0x101 selects both).
struct StateSelection {
  std::uint8_t persistent = 0;
  std::uint8_t replicated = 0;

  static constexpr StateSelection FromBits(std::uint16_t bits) {
    return {static_cast<std::uint8_t>(bits & 0xff), static_cast<std::uint8_t>(bits >> 8)};
  }
  constexpr std::uint16_t Bits() const {
    return static_cast<std::uint16_t>(persistent | (replicated << 8));
  }
  constexpr bool SelectsComponent(bool is_persistent, std::uint8_t replicated_scope) const {
    return (persistent != 0 && is_persistent) || (replicated != 0 && replicated_scope != 0);
  }
  constexpr bool SelectsBlock(bool block_persistent, bool block_replicated) const {
    return (persistent != 0 && block_persistent) || (replicated != 0 && block_replicated);
  }
};

inline constexpr StateSelection kSelectAll = StateSelection::FromBits(0x101);
inline constexpr StateSelection kSelectReplicated = StateSelection::FromBits(0x100);

struct StateChunk {
  std::uint64_t key = 0;  // unique within its block
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const StateChunk&, const StateChunk&) = default;
};

template <typename World>
struct BasicStateStore {
  std::string name;  // by convention a "::" path in the registering module's namespace
  bool persistent = false;
  bool replicated = false;
  // Appends the block's chunks to a vector that arrives empty. May be empty.
  std::function<void(const World&, std::vector<StateChunk>&)> save;
  // Brings the module's state to the chunks; true when it did. May be empty.
  std::function<bool(World&, std::span<const StateChunk>)> restore;
};

// Iterated in ascending block-key order, which is what the hash and the snapshot need.
template <typename World>
using StateStoreMap = std::map<std::uint64_t, BasicStateStore<World>>;

// The registry singleton's one member: shared so that copies of the singleton see the
// same registrations.
template <typename World>
struct BasicStateRegistry {
  std::shared_ptr<StateStoreMap<World>> stores;
};

template <typename World>
struct ListedStateStore {
  std::uint64_t key;
  const BasicStateStore<World>& store;
};

// XXH3-64, seed 0, of the name's bytes: the key snapshots store and the hash mixes in.
std::uint64_t BlockKey(std::string_view name);

// Sorts by chunk key; chunks with equal keys keep their order.
void SortStateChunks(std::vector<StateChunk>& chunks);

// Files a registration under its block key; a second one with the same name replaces the
// first entirely. Blocks are never removed.
template <typename World>
void FileStateStore(StateStoreMap<World>& stores, BasicStateStore<World> store) {
  const std::uint64_t key = BlockKey(store.name);
  stores[key] = std::move(store);
}

// The selected blocks in ascending block-key order. A null map (a world where no block was
// ever registered) lists none. References stay valid while the map lives.
template <typename World>
std::vector<ListedStateStore<World>> ListStateStores(const StateStoreMap<World>* stores,
                                                     StateSelection selection) {
  std::vector<ListedStateStore<World>> listed;
  if (stores == nullptr) return listed;
  for (const auto& [key, store] : *stores) {
    if (selection.SelectsBlock(store.persistent, store.replicated)) listed.push_back({key, store});
  }
  return listed;
}

// The block's chunks sorted by chunk key; none when it has no save function.
template <typename World>
std::vector<StateChunk> CollectStateChunks(const World& world, const BasicStateStore<World>& store) {
  std::vector<StateChunk> chunks;
  if (store.save) store.save(world, chunks);
  SortStateChunks(chunks);
  return chunks;
}

// Appends one snapshot entry per chunk of every selected block: (kChunkMarker, chunk key)
// keyed by the block key.
template <typename World>
void AppendChunkEntries(const World& world, const StateStoreMap<World>* stores,
                        StateSelection selection, std::vector<StateEntry>& entries) {
  for (const ListedStateStore<World>& listed : ListStateStores(stores, selection)) {
    for (StateChunk& chunk : CollectStateChunks(world, listed.store)) {
      StateEntry entry;
      entry.hi = kChunkMarker;
      entry.lo = chunk.key;
      entry.key = listed.key;
      entry.bytes = std::move(chunk.bytes);
      entries.push_back(std::move(entry));
    }
  }
}

struct BlockRestoreCounts {
  std::uint64_t blocks = 0;   // blocks whose restore function returned true
  std::uint64_t skipped = 0;  // chunk entries no selected block accepted
};

// Hands every selected block with a restore function the chunks saved for it (sorted by
// chunk key, possibly none). Chunks of blocks that are unknown, unselected, without a
// restore function or that refuse them are counted as skipped.
template <typename World>
BlockRestoreCounts RestoreStateBlocks(World& world, const StateStoreMap<World>* stores,
                                      StateSelection selection,
                                      std::span<const StateEntry> entries) {
  std::map<std::uint64_t, std::vector<StateChunk>> by_block;
  std::uint64_t pending = 0;
  for (const StateEntry& entry : entries) {
    if (FormOfEntityKey(entry.hi) != EntityKeyForm::Chunk) continue;
    by_block[entry.key].push_back(StateChunk{entry.lo, entry.bytes.ToVector()});
    ++pending;
  }
  BlockRestoreCounts counts;
  for (const ListedStateStore<World>& listed : ListStateStores(stores, selection)) {
    std::vector<StateChunk> chunks;
    if (auto found = by_block.find(listed.key); found != by_block.end()) {
      chunks = std::move(found->second);
    }
    SortStateChunks(chunks);
    if (listed.store.restore && listed.store.restore(world, chunks)) {
      ++counts.blocks;
      pending -= chunks.size();
    }
  }
  counts.skipped = pending;
  return counts;
}

}  // namespace kemlin::serialize
