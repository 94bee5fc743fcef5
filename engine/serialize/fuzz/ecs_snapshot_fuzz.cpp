// Fuzzes the restore of ".kmsnap" images into a kecs world, the game's own path: the
// components carry the in-memory sample world's names, so both targets share seeds.

#include "engine/ecs/api/identity.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace kemlin::test {

struct Position {
  float x, y;
};
struct Health {
  std::int32_t hp;
  std::uint8_t armour;
};
struct Marked {};
struct Clock {
  std::uint64_t ticks;
};

}  // namespace kemlin::test

namespace {

using namespace kemlin::serialize;
using namespace kemlin::test;

void Require(bool condition) {
  if (!condition) std::abort();
}

kecs::entity_t Trait(const kecs::world& w, const char* path, std::size_t size, std::size_t alignment) {
  const kecs::result<kecs::entity> made = w.component(path, size, alignment);
  Require(made.ok());
  return made.value().id();
}

// The vocabulary's traits at their paths, the identity module, and four components.
void Build(kecs::world& w) {
  w.import<kemlin::ecs::Identity>();
  const kecs::entity_t persistent = Trait(w, "::kemlin::ecs::trait::Persistent", 0, 0);
  Trait(w, "::kemlin::ecs::trait::Replicated", 1, 1);
  Trait(w, "::kemlin::ecs::trait::Derived", 0, 0);
  const kecs::entity_t quant = Trait(w, "::kemlin::ecs::trait::Quant", 24, 8);
  Trait(w, "::kemlin::ecs::trait::Angle", 1, 1);
  Trait(w, "::kemlin::ecs::trait::UnitVector", 1, 1);
  const kecs::entity_t stable_id = w.id<kemlin::ecs::StableId>();

  const kecs::entity_t position = w.component<Position>().id();
  Require(kecs::meta::struct_builder(w, position).member<float>("x").member<float>("y").build().ok());
  struct QuantValue {
    double min, max;
    std::uint8_t bits;
  } const x_range{0, 100, 8};
  for (const kecs::meta::member_info& member : kecs::meta::members_of(w, position)) {
    if (member.name == "x") Require(w.entity(member.entity).set_ptr(quant, 24, &x_range).ok());
  }
  const kecs::entity_t health = w.component<Health>().id();
  Require(kecs::meta::struct_builder(w, health).member<std::int32_t>("hp").member<std::uint8_t>("armour").build().ok());
  const kecs::entity_t marked = w.component<Marked>().id();
  const kecs::entity_t clock = w.component<Clock>().id();
  w.entity(clock).add(kecs::Singleton);
  Require(kecs::meta::struct_builder(w, clock).member<std::uint64_t>("ticks").build().ok());
  for (const kecs::entity_t c : {position, health, marked, clock}) w.entity(c).add(persistent);

  for (std::uint64_t i = 0; i < 3; ++i) {
    const kemlin::ecs::StableId id{100, i};
    kecs::entity e = w.entity();
    Require(e.set_ptr(stable_id, sizeof id, &id).ok());
    e.set(Position{10.0f * static_cast<float>(i), 0.5f}).set(Health{static_cast<std::int32_t>(100 - i), 1});
    if (i == 0) e.add(marked);
  }
  w.entity().set(Health{7, 7});
  w.set(Clock{1234});
  w.set_frame_count_total(300);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Restore logs what it skips; a line per input would slow the fuzzer down.
  static const bool quiet = (kemlin::log::Init(kemlin::log::Options{nullptr, false}), true);
  (void)quiet;
  Snapshot parsed;
  if (!ParseSnapshot(std::span<const std::uint8_t>(data, size), parsed)) return 0;
  // As a file from another world (raw entity ids are skipped), then as the world's own.
  for (const bool own_origin : {false, true}) {
    kecs::world w;
    Build(w);
    Snapshot copy = parsed;
    if (own_origin) copy.origin = SaveSnapshot(w, kSelectAll).origin;
    RestoreSnapshot(w, copy, kSelectAll);
    HashState(w, kSelectAll);
    SaveSnapshot(w, kSelectAll);
  }
  return 0;
}
