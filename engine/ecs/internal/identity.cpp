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

kecs::entity FindByStableId(const kecs::world& world, const StableId& id) {
  const kecs::entity none = world.entity(kecs::entity_t{0});
  const auto* index = world.get<StableIdIndex>();
  if (index == nullptr) return none;
  const auto found = index->map.find(id);
  if (found == index->map.end()) return none;
  const kecs::entity_t e = found->second;
  // Same index and generation: a recycled slot holds another entity.
  if (e == 0 || world.get_alive(kecs::entity_index(e)) != e) return none;
  const auto* current = world.entity(e).get<StableId>();
  if (current == nullptr || !(*current == id)) return none;
  return world.entity(e);
}

}  // namespace kemlin::ecs
