#pragma once

// The procedural cache: payloads of generated results under 128-bit pack keys, in a
// memory store with a byte budget (least recently used evicted first) and in a cache
// directory with one ".kpack" file per key at <directory>/xx/<32 hex digits>.kpack.
// Damaged or foreign files are removed when they are looked up. Safe from any thread; the
// lock guards only the memory store and is never held for file work.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/procgen/api/pack.h"

namespace kemlin::io {
class Reader;
}

namespace kemlin::procgen {

struct CacheSettings {
  std::uint64_t memory_budget = 33'554'432;
  // Empty: no files are read or written. A UTF-8 path.
  std::string directory;
  std::int32_t zstd_level = 3;
  // For read-only packs; may be null.
  io::Reader* reader = nullptr;
  // Read-only packs to open at construction; none are opened in this build (see README).
  std::vector<std::string> packs;
};

using Payload = std::shared_ptr<const std::vector<std::uint8_t>>;

class Cache {
 public:
  // Creates the directory with its parents. Set-up problems are appended to `error`, one
  // line each ending in a line feed; the cache then works from memory.
  Cache(CacheSettings settings, std::string* error);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // From memory, else from the key's file; with `keep` a payload read from disk joins the
  // memory store. Null when neither has it.
  Payload Load(const Hash128& key, bool keep = true);
  // Writes the file, and with `keep` replaces the payload in memory; returns it shared.
  Payload Store(const Hash128& key, std::vector<std::uint8_t> payload, bool keep = true);
  // Writes the key's file only; failures go unreported and leave no temporary file.
  void Write(const Hash128& key, std::span<const std::uint8_t> payload);
  // Places a payload in the memory store; without `replace` an entry already there wins.
  void Remember(const Hash128& key, Payload payload, bool replace);
  std::string PackPath(const Hash128& key) const;

  const std::string& directory() const { return settings_.directory; }
  std::uint64_t resident_bytes() const;

 private:
  struct Entry {
    Hash128 key;
    Payload payload;
  };

  CacheSettings settings_;
  mutable std::mutex lock_;
  std::list<Entry> recency_;
  std::unordered_map<Hash128, std::list<Entry>::iterator, Hash128Hash> index_;
  std::uint64_t resident_ = 0;
};

}  // namespace kemlin::procgen
