#include "engine/ecs/api/identity.h"

#include <xxhash.h>

#include "engine/ecs/internal/identity_index.h"

namespace kemlin::ecs {
namespace {

void PutLittleEndian(std::uint64_t word, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

StableId DeriveStableId(std::uint64_t key_a, std::uint64_t key_b, std::uint64_t seed) {
  unsigned char key[16];
  PutLittleEndian(key_a, key);
  PutLittleEndian(key_b, key + 8);
  const XXH128_hash_t h = XXH3_128bits_withSeed(key, sizeof key, seed);
  return StableId{h.high64 & ~kAssignedStableIdBit, h.low64};
}

Identity::Identity(kecs::world& world) {
  world.module<Identity>();
  kecs::entity stable_id = Register<StableId>(world);
  AddTrait<trait::Persistent>(stable_id);
  SetReplicated(stable_id, kScopeRelevant);

  kecs::entity index = world.component<StableIdIndex>(kecs::root);
  AddTrait<trait::Derived>(index);
  SetSingleton(index);
  if (world.get<StableIdIndex>() == nullptr) world.set(StableIdIndex{});
  world.get_mut<StableIdIndex>()->component = stable_id.id();

  world.observer<const StableId>("IndexStableId").event(kecs::OnSet).each([](kecs::entity e, const StableId& id) {
    if (auto* index = e.world().get_mut<StableIdIndex>()) index->map.insert_or_assign(id, e.id());
  });
  // Of several entities with one identity only the one indexed may erase the entry, so
  // the loser of a race never hides the winner.
  world.observer<const StableId>("UnindexStableId").event(kecs::OnRemove).each([](kecs::entity e, const StableId& id) {
    auto* index = e.world().get_mut<StableIdIndex>();
    if (index == nullptr) return;
    const auto found = index->map.find(id);
    if (found != index->map.end() && found->second == e.id()) index->map.erase(found);
  });
}

namespace {

// The entity indexed for the identity when it is alive and still carries it, else 0.
kecs::entity_t Resolve(const kecs::world& world, const StableIdIndex& index, const StableId& id,
                       kecs::world::column_hint& hint) {
  const auto found = index.map.find(id);
  if (found == index.map.end() || found->second == 0) return 0;
  // The component read finds the entity's record only when it is alive with this very
  // generation (a recycled slot holds another entity), so it is the liveness check too:
  // one record lookup instead of two, and none to find StableId's id by type.
  const auto* current = static_cast<const StableId*>(world.get(found->second, index.component, hint));
  return current != nullptr && *current == id ? found->second : 0;
}

}  // namespace

kecs::entity FindByStableId(const kecs::world& world, const StableId& id) {
  const auto* index = world.get<StableIdIndex>();
  kecs::world::column_hint hint;
  return world.entity(index == nullptr ? kecs::entity_t{0} : Resolve(world, *index, id, hint));
}

void FindByStableIds(const kecs::world& world, std::span<const StableId> ids, std::span<kecs::entity_t> out) {
  const auto* index = world.get<StableIdIndex>();
  // Far enough ahead to hide a miss to memory, near enough that the lines are still there.
  constexpr std::size_t kAhead = 8;
  // Entities with identities mostly share a few tables: their column is found once.
  kecs::world::column_hint hint;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (index == nullptr) {
      out[i] = 0;
      continue;
    }
    if (i + kAhead < ids.size()) index->map.prefetch(ids[i + kAhead]);
    out[i] = Resolve(world, *index, ids[i], hint);
  }
}

void ReserveStableIds(const kecs::world& world, std::size_t count) {
  if (auto* index = world.get_mut<StableIdIndex>()) index->map.reserve(index->map.size() + count);
}

}  // namespace kemlin::ecs
