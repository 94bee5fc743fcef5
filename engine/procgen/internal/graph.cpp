#include "engine/procgen/api/graph.h"

#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

#include "engine/procgen/api/cache.h"
#include "engine/procgen/internal/bytes.h"

namespace kemlin::procgen {

namespace {

constexpr std::uint64_t kResidentWithCache = 1024;
constexpr std::uint32_t kFormatWord = 1;

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(::gettid()); }

}  // namespace

Hash128 GraphFingerprint(const GraphDef& graph, std::span<const Hash128> inputs) {
  std::vector<std::uint8_t> bytes(8 * (5 + 2 * inputs.size()));
  std::uint8_t* out = bytes.data();
  for (const std::uint64_t word : {graph.code_hash.hi, graph.code_hash.lo, std::uint64_t{graph.domain},
                                   std::uint64_t{graph.generator}, std::uint64_t{inputs.size()}}) {
    StoreLe64(out, word);
    out += 8;
  }
  for (const Hash128& input : inputs) {
    StoreLe64(out, input.hi);
    StoreLe64(out + 8, input.lo);
    out += 16;
  }
  return HashBytes128(bytes);
}

Hash128 PackKey(const Hash128& fingerprint, const ecs::WorldSeed& seed, const CellKey& key) {
  std::uint8_t bytes[72];
  const std::uint64_t words[9] = {fingerprint.hi,
                                  fingerprint.lo,
                                  seed.seed,
                                  seed.generator_version,
                                  key.domain,
                                  key.generator,
                                  key.level,
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(key.x)),
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(key.y))};
  for (int i = 0; i < 9; ++i) StoreLe64(bytes + 8 * i, words[i]);
  return HashBytes128(bytes);
}

void AbortProcgenGraph(std::string_view message, const GraphDef& graph, const CellKey& key) {
  const std::string text(message);
  std::fprintf(stderr, "procgen graph %s: %s at cell (level %d, %d, %d)\n", graph.name, text.c_str(),
               static_cast<int>(key.level), static_cast<int>(key.x), static_cast<int>(key.y));
  std::fflush(stderr);
  std::abort();
}

GraphStore::GraphStore(const ecs::WorldSeed& seed, Cache* cache)
    : seed_(seed),
      cache_(cache),
      capacity_(cache != nullptr ? kResidentWithCache : std::numeric_limits<std::uint64_t>::max()) {}

GraphStore::Result GraphStore::Acquire(std::unique_lock<std::mutex>& lock, const GraphDef& graph,
                                       const CellKey& key) {
  if (const auto found = resident_.find(key); found != resident_.end()) {
    if (found->second.graph != &graph) AbortProcgenGraph("two graphs share a domain and generator id", graph, key);
    recency_.splice(recency_.begin(), recency_, found->second.position);
    return found->second.result;
  }
  if (const auto found = pending_.find(key); found != pending_.end()) {
    if (found->second->graph != &graph) AbortProcgenGraph("two graphs share a domain and generator id", graph, key);
    if (found->second->owner == ThreadId()) AbortProcgenGraph("input cycle", graph, key);
    const std::shared_ptr<Pending> entry = found->second;
    wake_.wait(lock, [&] { return entry->result != nullptr; });
    return entry->result;
  }
  pending_.emplace(key, std::make_shared<Pending>(Pending{&graph, nullptr, ThreadId()}));
  return nullptr;
}

void GraphStore::Publish(const CellKey& key, Result result, bool from_disk) {
  {
    const std::lock_guard<std::mutex> held(lock_);
    const auto found = pending_.find(key);
    if (found == pending_.end()) {
      std::fprintf(stderr, "procgen graph store: publish without acquire at cell (level %d, %d, %d)\n",
                   static_cast<int>(key.level), static_cast<int>(key.x), static_cast<int>(key.y));
      std::abort();
    }
    const std::shared_ptr<Pending> entry = found->second;
    entry->result = result;
    pending_.erase(found);
    if (!from_disk) ++computed_;
    recency_.push_front(key);
    resident_[key] = Resident{entry->graph, std::move(result), recency_.begin()};
    while (resident_.size() > capacity_) {
      resident_.erase(recency_.back());
      recency_.pop_back();
    }
  }
  wake_.notify_all();
}

std::uint64_t GraphStore::computed() const {
  const std::lock_guard<std::mutex> held(lock_);
  return computed_;
}

GraphStore::Result ObtainResult(GraphStore& store, const GraphDef& graph, const Hash128& fingerprint,
                                const CellKey& key, const GraphCodec& codec) {
  {
    std::unique_lock<std::mutex> lock = store.Lock();
    if (GraphStore::Result found = store.Acquire(lock, graph, key)) return found;
  }
  GraphStore::Result result;
  bool from_disk = false;
  try {
    Cache* cache = store.cache();
    const Hash128 pack_key = cache != nullptr ? PackKey(fingerprint, store.seed(), key) : Hash128{};
    if (cache != nullptr) {
      if (const Payload payload = cache->Load(pack_key, true);
          payload != nullptr && payload->size() >= 4 && LoadLe32(payload->data()) == kFormatWord) {
        result = codec.decode(std::span<const std::uint8_t>(*payload).subspan(4));
        from_disk = result != nullptr;
      }
    }
    if (result == nullptr) {
      result = codec.produce();
      if (result == nullptr) AbortProcgenGraph("production yielded no result", graph, key);
      if (cache != nullptr) {
        std::vector<std::uint8_t> payload(4);
        StoreLe32(payload.data(), kFormatWord);
        codec.encode(result.get(), payload);
        cache->Store(pack_key, std::move(payload), true);
      }
    }
  } catch (const std::exception& failure) {
    AbortProcgenGraph(failure.what(), graph, key);
  } catch (...) {
    AbortProcgenGraph("unknown exception", graph, key);
  }
  store.Publish(key, result, from_disk);
  return result;
}

}  // namespace kemlin::procgen
