#include "engine/ecs/api/identity.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>

#include "engine/ecs/internal/identity_index.h"

namespace kemlin::ecs {
namespace {

// Counts identity maps destroyed in this process. A remembered map is good while no map
// has been destroyed since: a world's map goes only with its singleton or its world, and
// a later world at the same address is a new map, made after the old one was destroyed.
std::atomic<std::uint64_t> destroyed_maps{0};

struct RememberedIndex {
  const kecs::world_impl* world = nullptr;
  IdentityMap* map = nullptr;
  std::uint64_t destroyed = 0;
};
thread_local RememberedIndex remembered;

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

IdentityMap::~IdentityMap() {
  destroyed_maps.fetch_add(1, std::memory_order_relaxed);
}

IdentityMap* MutableIndexOf(const kecs::world& world) {
  const kecs::world_impl* impl = world.impl();
  const std::uint64_t destroyed = destroyed_maps.load(std::memory_order_relaxed);
  if (remembered.world == impl && remembered.destroyed == destroyed && remembered.map != nullptr) {
    return remembered.map;
  }
  const StableIdIndex* index = world.get<StableIdIndex>();
  IdentityMap* map = index != nullptr ? index->data.get() : nullptr;
  // Only a found map is remembered: a world without one may yet be given one.
  remembered = map != nullptr ? RememberedIndex{impl, map, destroyed} : RememberedIndex{};
  return map;
}

const IdentityMap* IndexOf(const kecs::world& world) { return MutableIndexOf(world); }

Identity::Identity(kecs::world& world) {
  world.module<Identity>();
  kecs::entity stable_id = Register<StableId>(world);
  AddTrait<trait::Persistent>(stable_id);
  SetReplicated(stable_id, kScopeRelevant);

  kecs::entity index = world.component<StableIdIndex>(kecs::root);
  AddTrait<trait::Derived>(index);
  SetSingleton(index);
  if (world.get<StableIdIndex>() == nullptr) world.set(StableIdIndex{});
  MutableIndexOf(world)->component = stable_id.id();

  world.observer<const StableId>("IndexStableId").event(kecs::OnSet).each([](kecs::entity e, const StableId& id) {
    if (IdentityMap* index = MutableIndexOf(e.world())) {
      index->map.insert_or_assign(id, e.id());
      index->heard.Set(e.id(), id);
    }
  });
  // Of several entities with one identity only the one indexed may erase the entry, so
  // the loser of a race never hides the winner.
  world.observer<const StableId>("UnindexStableId").event(kecs::OnRemove).each([](kecs::entity e, const StableId& id) {
    IdentityMap* index = MutableIndexOf(e.world());
    if (index == nullptr) return;
    index->heard.Forget(e.id());
    const auto found = index->map.find(id);
    if (found != index->map.end() && found->second == e.id()) index->map.erase(found);
  });
}

namespace {

// Whether the entity the map gave for the identity is alive and still carries it.
bool Confirm(const kecs::world& world, const IdentityMap& index, kecs::entity_t e, const StableId& id) {
  // What the index heard last for this entity is its identity: OnSet and OnRemove keep it.
  // Both loads below depend only on the entity id, so their misses overlap; reading the
  // identity through the world would wait for the record before it could load the column.
  // Liveness still comes from the world: observers do not hear disabled entities or
  // prefabs, so their deletion leaves what was heard in place.
  const HeardIdentities::Heard* heard = index.heard.Find(e);
  if (heard != nullptr) __builtin_prefetch(heard);
  const bool alive = world.is_alive(e);  // the generation check: a recycled slot is refused
  return alive && heard != nullptr && heard->entity == e && heard->id == id;
}

// The entity indexed for the identity when it is alive and still carries it, else 0.
kecs::entity_t Resolve(const kecs::world& world, const IdentityMap& index, const StableId& id) {
  const auto found = index.map.find(id);
  if (found == index.map.end() || found->second == 0) return 0;
  return Confirm(world, index, found->second, id) ? found->second : 0;
}

}  // namespace

kecs::entity FindByStableId(const kecs::world& world, const StableId& id) {
  const IdentityMap* index = IndexOf(world);
  if (index == nullptr) return world.entity(kecs::entity_t{0});
  // The map's control bytes and its slot are loaded side by side rather than one after
  // the other.
  index->map.prefetch(id);
  return world.entity(Resolve(world, *index, id));
}

void FindByStableIds(const kecs::world& world, std::span<const StableId> ids, std::span<kecs::entity_t> out) {
  const IdentityMap* index = IndexOf(world);
  if (index == nullptr) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ids.size()), kecs::entity_t{0});
    return;
  }
  // Far enough ahead to hide a miss to memory, near enough that the lines are still there.
  constexpr std::size_t kAhead = 8;
  // Two passes, each with its loads started ahead: the map's answers, then each answer
  // checked against what the index heard. In one pass the check's load could only start
  // once the probe that names its entity had come back.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i + kAhead < ids.size()) index->map.prefetch(ids[i + kAhead]);
    const auto found = index->map.find(ids[i]);
    out[i] = found == index->map.end() ? 0 : found->second;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i + kAhead < ids.size() && out[i + kAhead] != 0) {
      if (const auto* heard = index->heard.Find(out[i + kAhead])) __builtin_prefetch(heard);
    }
    if (out[i] != 0 && !Confirm(world, *index, out[i], ids[i])) out[i] = 0;
  }
}

void ReserveStableIds(const kecs::world& world, std::size_t count) {
  if (IdentityMap* index = MutableIndexOf(world)) index->map.reserve(index->map.size() + count);
}

}  // namespace kemlin::ecs
