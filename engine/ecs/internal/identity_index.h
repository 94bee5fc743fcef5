#pragma once

// The index from identity to entity, kept as a world singleton by the identity module.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ecs/api/identity.h"

namespace kemlin::ecs {

// The flat map picks a slot's group from the high bits of the hash and its tag from the
// low seven. StableIdHash alone leaves identities numbered in sequence ({hi, 1}, {hi, 2},
// ...) differing only in their low bits, so they would pile into a few groups and every
// probe would walk a long chain; one multiply-fold spreads each bit over the whole word.
struct StableIdHasher {
  std::size_t operator()(const StableId& id) const {
    const unsigned __int128 product = static_cast<unsigned __int128>(StableIdHash(id)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64));
  }
};

// What the index last heard of each entity index: the entity that holds it and the identity
// set on it, cleared when the identity goes. A lookup checks its map entry here instead of
// reading the identity through the world, which was two more dependent cache misses (the
// entity's record, then its column) where this is one. Pages, as kecs's own records are,
// so an entity with a very high index costs one page, not every index below it.
class HeardIdentities {
 public:
  struct Heard {
    kecs::entity_t entity = 0;  // 0: nothing heard
    StableId id;
  };
  static constexpr std::uint32_t kPageBits = 12;

  const Heard* Find(kecs::entity_t e) const {
    const std::uint32_t index = kecs::entity_index(e);
    const std::size_t page = index >> kPageBits;
    if (page >= pages_.size() || pages_[page].empty()) return nullptr;
    return &pages_[page][index & ((1u << kPageBits) - 1)];
  }
  void Set(kecs::entity_t e, const StableId& id) {
    const std::uint32_t index = kecs::entity_index(e);
    const std::size_t page = index >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (pages_[page].empty()) pages_[page].resize(std::size_t{1} << kPageBits);
    pages_[page][index & ((1u << kPageBits) - 1)] = Heard{e, id};
  }
  void Forget(kecs::entity_t e) {
    const std::uint32_t index = kecs::entity_index(e);
    const std::size_t page = index >> kPageBits;
    if (page >= pages_.size() || pages_[page].empty()) return;
    Heard& heard = pages_[page][index & ((1u << kPageBits) - 1)];
    if (heard.entity == e) heard = Heard{};
  }

 private:
  std::vector<std::vector<Heard>> pages_;
};

// May hold stale entries (an entity since deleted, or re-identified); the lookup checks
// them against `heard`.
struct IdentityMap {
  IdentityMap() = default;
  IdentityMap(const IdentityMap&) = default;
  IdentityMap& operator=(const IdentityMap&) = delete;
  ~IdentityMap();

  absl::flat_hash_map<StableId, kecs::entity_t, StableIdHasher> map;
  HeardIdentities heard;
  // StableId's component id, kept so a lookup need not find it by type every time.
  kecs::entity_t component = 0;
};

// The world singleton. The map lives on the heap behind it, so its address holds while
// kecs moves the singleton's row: a lookup remembers it per thread (see IndexOf) instead
// of finding the singleton through the type id, the record and the column search, whose
// half a dozen dependent loads missed the cache under a large index's own traffic.
// A copy (kecs copies a value it is given) holds a map of its own.
struct StableIdIndex {
  StableIdIndex() = default;
  StableIdIndex(const StableIdIndex& other) : data(Clone(other)) {}
  StableIdIndex(StableIdIndex&&) noexcept = default;
  StableIdIndex& operator=(const StableIdIndex& other) {
    if (this != &other) data = Clone(other);
    return *this;
  }
  StableIdIndex& operator=(StableIdIndex&&) noexcept = default;

  std::unique_ptr<IdentityMap> data = std::make_unique<IdentityMap>();

 private:
  static std::unique_ptr<IdentityMap> Clone(const StableIdIndex& other) {
    return other.data != nullptr ? std::make_unique<IdentityMap>(*other.data) : nullptr;
  }
};

// The world's identity map, or null when the world has no index.
const IdentityMap* IndexOf(const kecs::world& world);
IdentityMap* MutableIndexOf(const kecs::world& world);

}  // namespace kemlin::ecs
