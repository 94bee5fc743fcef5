#pragma once

// Procedural graphs and the graph store: each (graph, cell) result exists once per world
// seed. One thread produces a missing result while every other thread that needs the same
// cell waits; results also go to the procedural cache under a pack key that changes with
// the world seed, the generator version and the code of the graph and of all its inputs.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/procgen/api/cell_key.h"
#include "engine/procgen/api/pack.h"

namespace kemlin::procgen {

class Cache;

// One immutable static record per graph; two records are the same graph only when they
// are the same object.
struct GraphDef {
  const char* name = "";
  std::uint16_t domain = 0;
  std::uint16_t generator = 0;
  // A new value whenever the generator's code changes.
  Hash128 code_hash;
};

// XXH3-128 of {code hash, domain, generator, input count, input fingerprints} as
// little-endian 64-bit words. Callers compute it once per process (a function-local
// static) with the fingerprints of the graph's inputs in the graph's order.
Hash128 GraphFingerprint(const GraphDef& graph, std::span<const Hash128> inputs);

// XXH3-128 of the 72 bytes {fingerprint, seed, generator version, domain, generator,
// level, x, y}; the key's reserved fields take no part.
Hash128 PackKey(const Hash128& fingerprint, const ecs::WorldSeed& seed, const CellKey& key);

// Prints "procgen graph <name>: <message> at cell (level L, X, Y)" to standard error and
// aborts the process.
[[noreturn]] void AbortProcgenGraph(std::string_view message, const GraphDef& graph, const CellKey& key);

class GraphStore {
 public:
  // An immutable object of the graph's own result type.
  using Result = std::shared_ptr<const void>;

  struct Pending {
    const GraphDef* graph = nullptr;
    Result result;
    std::uint32_t owner = 0;  // operating-system id of the producing thread
  };

  // Keeps 1024 results resident with a cache, every result without one. The cache, when
  // given, outlives the store.
  GraphStore(const ecs::WorldSeed& seed, Cache* cache);
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }

  // With the store's lock held (from Lock()): the result, waiting while another thread
  // produces it, or null when the calling thread must now produce it and then Publish.
  // Aborts on an input cycle within one thread and on two graphs with one identity.
  Result Acquire(std::unique_lock<std::mutex>& lock, const GraphDef& graph, const CellKey& key);
  // Hands a produced result to the store and to every waiter; takes the lock itself.
  void Publish(const CellKey& key, Result result, bool from_disk);

  // How many published results were computed rather than loaded.
  std::uint64_t computed() const;

  const ecs::WorldSeed& seed() const { return seed_; }
  Cache* cache() const { return cache_; }
  std::uint64_t capacity() const { return capacity_; }

 private:
  struct Resident {
    const GraphDef* graph = nullptr;
    Result result;
    std::list<CellKey>::iterator position;
  };

  ecs::WorldSeed seed_;
  Cache* cache_;
  std::uint64_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<CellKey, std::shared_ptr<Pending>, CellKeyHash> pending_;
  std::unordered_map<CellKey, Resident, CellKeyHash> resident_;
  std::list<CellKey> recency_;
  std::uint64_t computed_ = 0;
};

// How a graph's accessor turns its result into a cache payload body and back, and how it
// produces a result. `decode` must consume the whole body and answer null when it does not
// fit; `produce` may obtain its inputs from the same store.
struct GraphCodec {
  std::function<GraphStore::Result(std::span<const std::uint8_t> body)> decode;
  std::function<GraphStore::Result()> produce;
  std::function<void(const void* result, std::vector<std::uint8_t>& body)> encode;
};

// The accessor's procedure: the store's result, else the cached payload (format word 1,
// then the body), else a new result that is stored in the cache; then published. A
// production that throws ends the process through AbortProcgenGraph with the exception's
// text, since its waiters would otherwise wait for ever.
GraphStore::Result ObtainResult(GraphStore& store, const GraphDef& graph, const Hash128& fingerprint,
                                const CellKey& key, const GraphCodec& codec);

template <class T>
std::shared_ptr<const T> Obtain(GraphStore& store, const GraphDef& graph, const Hash128& fingerprint,
                                const CellKey& key, const GraphCodec& codec) {
  return std::static_pointer_cast<const T>(ObtainResult(store, graph, fingerprint, key, codec));
}

}  // namespace kemlin::procgen
