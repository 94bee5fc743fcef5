#pragma once

// Stable identities: a 128-bit name of an entity that survives saving, replay and the
// network, where entity ids do not. Import `Identity` before using StableId; setting the
// component indexes the entity, removing it or deleting the entity unindexes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

struct StableId {
  std::uint64_t hi = 0;  // top bit set: assigned; clear: derived
  std::uint64_t lo = 0;

  // Both words zero: the entity has no identity.
  bool IsNone() const { return hi == 0 && lo == 0; }
  friend bool operator==(const StableId&, const StableId&) = default;

  static constexpr std::array<MemberDecl, 2> Members() {
    return {Member<std::uint64_t>("hi", offsetof(StableId, hi)), Member<std::uint64_t>("lo", offsetof(StableId, lo))};
  }
};

inline constexpr std::uint64_t kAssignedStableIdBit = 0x8000000000000000ull;

// The index's hash of an identity.
constexpr std::uint64_t StableIdHash(const StableId& id) { return id.lo ^ (id.hi * 0x9e3779b97f4a7c15ull); }

// A derived identity: XXH3-128 with `seed` of the 16 key bytes (key_a then key_b, each
// least significant byte first); hi is the high half with its top bit cleared.
StableId DeriveStableId(std::uint64_t key_a, std::uint64_t key_b, std::uint64_t seed);
// An assigned identity: the top bit alone in hi, the given number in lo.
constexpr StableId AssignedStableId(std::uint64_t number) { return StableId{kAssignedStableIdBit, number}; }
constexpr bool IsAssigned(const StableId& id) { return (id.hi & kAssignedStableIdBit) != 0; }

// The module: registers StableId (reflected, Persistent, Replicated scope 3), the index
// singleton and its two observers. A second import changes nothing.
class Identity {
 public:
  explicit Identity(kecs::world& world);
};

// The live entity that carries exactly this identity and was indexed for it, else the
// entity 0. Reads only; safe from systems running in parallel. Changes made while the
// world defers commands are seen once the commands are applied.
kecs::entity FindByStableId(const kecs::world& world, const StableId& id);
// The same lookup for many identities: out[i] is FindByStableId(world, ids[i]).id(). The
// index probes are started ahead of use, so their memory latencies overlap; for callers
// that resolve thousands at once (snapshot restore). `out` holds at least ids.size().
void FindByStableIds(const kecs::world& world, std::span<const StableId> ids, std::span<kecs::entity_t> out);
// Makes room in the index for `count` more identities, for a caller about to give that
// many entities theirs: the index then grows once instead of rehashing as it fills.
void ReserveStableIds(const kecs::world& world, std::size_t count);

}  // namespace kemlin::ecs
