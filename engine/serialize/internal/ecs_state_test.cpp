#include "engine/serialize/api/ecs_state.h"

#include "engine/ecs/api/identity.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/internal/damaged_snapshots.h"
#include "engine/serialize/api/state_hash.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Component types live in a named namespace: their symbols are their full type names.
namespace kemlin::serialize::ecs_test {

struct Position {
  float x, y;
};
struct Health {
  std::int32_t hp;
  std::uint8_t armour;
};
struct Tagged {
  std::uint8_t tag;
  float f;
};
struct Clock {
  std::uint64_t ticks;
};
struct Vec3 {
  float x, y, z;
};
struct Aim {
  Vec3 direction;
  float yaw;
  Vec3 offsets[2];
};
struct Painted {
  std::int32_t colour;
};
struct Named {
  std::string name;
};
struct Bare {
  std::int32_t value;
};
struct Marked {};
struct QuantValue {
  double min, max;
  std::uint8_t bits;
};
struct Identity {
  std::uint64_t hi, lo;
};

// What the ECS vocabulary registers: the traits at their paths and the stable identity.
struct Vocabulary {
  kecs::entity_t persistent, replicated, derived, quant, angle, unit_vector, stable_id;
};

kecs::entity_t Component(const kecs::world& w, const char* path, std::size_t size,
                         std::size_t alignment) {
  const kecs::result<kecs::entity> made = w.component(path, size, alignment);
  EXPECT_TRUE(made.ok()) << path << ": " << made.error();
  return made.value().id();
}

// The stable identity comes from the identity module, whose index restore looks entities
// up in; the traits are found (or made) at their paths.
Vocabulary RegisterVocabulary(const kecs::world& w) {
  kecs::world world = w;
  world.import<kemlin::ecs::Identity>();
  Vocabulary v{};
  v.persistent = Component(w, "::kemlin::ecs::trait::Persistent", 0, 0);
  v.replicated = Component(w, "::kemlin::ecs::trait::Replicated", 1, 1);
  v.derived = Component(w, "::kemlin::ecs::trait::Derived", 0, 0);
  v.quant = Component(w, "::kemlin::ecs::trait::Quant", 24, 8);
  v.angle = Component(w, "::kemlin::ecs::trait::Angle", 1, 1);
  v.unit_vector = Component(w, "::kemlin::ecs::trait::UnitVector", 1, 1);
  v.stable_id = w.id<kemlin::ecs::StableId>();
  return v;
}

kecs::entity_t MemberEntity(const kecs::world& w, kecs::entity_t type, const char* name) {
  for (const kecs::meta::member_info& member : kecs::meta::members_of(w, type)) {
    if (member.name == name) return member.entity;
  }
  ADD_FAILURE() << "no member " << name;
  return 0;
}

struct Ids {
  Vocabulary v;
  kecs::entity_t position, health, marked, clock;
};

Ids RegisterGame(const kecs::world& w) {
  Ids ids{RegisterVocabulary(w), 0, 0, 0, 0};
  ids.position = w.component<Position>().id();
  EXPECT_TRUE(kecs::meta::struct_builder(w, ids.position).member<float>("x").member<float>("y").build().ok());
  const QuantValue quant{0, 100, 8};
  EXPECT_TRUE(w.entity(MemberEntity(w, ids.position, "x")).set_ptr(ids.v.quant, 24, &quant).ok());
  ids.health = w.component<Health>().id();
  EXPECT_TRUE(kecs::meta::struct_builder(w, ids.health)
                  .member<std::int32_t>("hp")
                  .member<std::uint8_t>("armour")
                  .build()
                  .ok());
  ids.marked = w.component<Marked>().id();
  ids.clock = w.component<Clock>().id();
  w.entity(ids.clock).add(kecs::Singleton);
  EXPECT_TRUE(kecs::meta::struct_builder(w, ids.clock).member<std::uint64_t>("ticks").build().ok());
  for (kecs::entity_t c : {ids.position, ids.health, ids.marked, ids.clock}) {
    w.entity(c).add(ids.v.persistent);
  }
  return ids;
}

struct Body {
  Identity id;
  Position position;
  Health health;
  bool marked;
};

const std::vector<Body> kBodies = {
    {{1, 10}, {10, 1}, {100, 2}, true},
    {{2, 20}, {20, 2}, {80, 0}, false},
    {{0x8000000000000000ull, 1}, {30, 3}, {50, 1}, true},
};

void Populate(const kecs::world& w, const Ids& ids, const std::vector<Body>& bodies) {
  for (const Body& body : bodies) {
    kecs::entity e = w.entity();
    e.set_ptr(ids.v.stable_id, sizeof body.id, &body.id).ok();
    e.set(body.position).set(body.health);
    if (body.marked) e.add(ids.marked);
  }
  w.set(Clock{77});
}

kecs::entity_t FindIdentity(const kecs::world& w, const Ids& ids, Identity id) {
  kecs::entity_t found = 0;
  kecs::query q = w.query_builder().with(ids.v.stable_id).in().build();
  kecs::iter it = q.iterate();
  while (it.next()) {
    const auto* words = static_cast<const Identity*>(it.field_ptr(0));
    for (std::int32_t row = 0; row < it.count(); ++row) {
      if (words[row].hi == id.hi && words[row].lo == id.lo) found = it.entity_id(row);
    }
  }
  q.destruct();
  return found;
}

TEST(EcsStateTest, CodecsFromReflection) {
  kecs::world w;
  const Ids ids = RegisterGame(w);
  const kecs::entity_t tagged = w.component<Tagged>().id();
  ASSERT_TRUE(kecs::meta::struct_builder(w, tagged).member<std::uint8_t>("tag").member<float>("f").build().ok());

  // A nested struct with a UnitVector, an Angle beside it, and an array of structs.
  const kecs::entity_t vec3 = w.component<Vec3>().id();
  ASSERT_TRUE(kecs::meta::struct_builder(w, vec3).member<float>("x").member<float>("y").member<float>("z").build().ok());
  const kecs::entity_t aim = w.component<Aim>().id();
  ASSERT_TRUE(kecs::meta::struct_builder(w, aim)
                  .member(vec3, "direction")
                  .member<float>("yaw")
                  .member(vec3, "offsets", 2)
                  .build()
                  .ok());
  const std::uint8_t eight = 8;
  const std::uint8_t sixteen = 16;
  ASSERT_TRUE(w.entity(MemberEntity(w, aim, "direction")).set_ptr(ids.v.unit_vector, 1, &eight).ok());
  ASSERT_TRUE(w.entity(MemberEntity(w, aim, "yaw")).set_ptr(ids.v.angle, 1, &sixteen).ok());

  struct Case {
    kecs::entity_t component;
    bool exact;
    std::vector<CodecStep> steps;
  };
  const Case cases[] = {
      {tagged, true, {{0, 0, 1, 0, 0, 0}, {0, 4, 4, 0, 0, 0}}},
      {ids.position, false, {{1, 0, 4, 8, 0, 100}, {0, 4, 4, 0, 0, 0}}},
      {ids.position, true, {{0, 0, 8, 0, 0, 0}}},
      {ids.health, false, {{0, 0, 5, 0, 0, 0}}},
      {ids.v.stable_id, false, {{0, 0, 16, 0, 0, 0}}},
      {aim, false, {{5, 0, 12, 8, 0, 0}, {3, 12, 4, 16, 0, 0}, {0, 16, 24, 0, 0, 0}}},
      {aim, true, {{0, 0, 40, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompileValueCodec(w, c.component, c.exact).steps, c.steps) << w.path(c.component);
  }

  const std::string symbol = w.entity(ids.position).symbol();
  EXPECT_EQ(symbol, "kemlin::serialize::ecs_test::Position");
  EXPECT_EQ(ComponentKey(w, ids.position), KeyOfText(symbol));
  EXPECT_EQ(ComponentKey(w, ids.v.stable_id), KeyOfText("kemlin::ecs::StableId"));
  // Registered by path alone: no symbol, so the "::" path names it.
  const kecs::entity_t by_path = Component(w, "::game::ByPath", 4, 4);
  EXPECT_EQ(w.entity(by_path).symbol(), "");
  EXPECT_EQ(ComponentKey(w, by_path), KeyOfText("::game::ByPath"));
}

TEST(EcsStateDeathTest, ComponentsTheCodecCannotEncode) {
  struct Case {
    const char* name;
    std::function<kecs::entity_t(const kecs::world&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"enumeration",
       [](const kecs::world& w) {
         const kecs::entity_t colour = Component(w, "::game::Colour", 4, 4);
         (void)kecs::meta::enum_init(w, colour, {{"Red", 0}, {"Blue", 1}});
         const kecs::entity_t painted = w.component<Painted>().id();
         (void)kecs::meta::struct_builder(w, painted).member(colour, "colour").build();
         return painted;
       },
       "serialize: ::game::Colour: unsupported member type"},
      {"text",
       [](const kecs::world& w) {
         const kecs::entity_t named = w.component<Named>().id();
         (void)kecs::meta::struct_builder(w, named).member<std::string>("name").build();
         return named;
       },
       "unsupported member type"},
      {"no reflection", [](const kecs::world& w) { return w.component<Bare>().id(); },
       "serialize: ::kemlin::serialize::ecs_test::Bare: no reflection"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          kecs::world w;
          CompileValueCodec(w, c.make(w), true);
        },
        c.message)
        << c.name;
  }
}

TEST(EcsStateTest, OriginTellsWorldsApart) {
  // A world made right after one is freed often lands at the freed address; the pairs that
  // do are the case that matters, the others must differ anyway.
  bool reused = false;
  for (int i = 0; i < 64 && !reused; ++i) {
    std::uint64_t first = 0;
    const void* address = nullptr;
    {
      kecs::world w;
      address = w.impl();
      first = SaveSnapshot(w, kSelectAll).origin;
      EXPECT_EQ(SaveSnapshot(w, kSelectAll).origin, first);
    }
    kecs::world later;
    reused = later.impl() == address;
    EXPECT_NE(SaveSnapshot(later, kSelectAll).origin, first) << "pair " << i;
  }
  if (!reused) GTEST_SKIP() << "no later world reused a freed world's address";
}

TEST(EcsStateTest, StateBlocksInTheWorld) {
  kecs::world w;
  EXPECT_TRUE(ListStateStores(w, kSelectAll).empty());
  StateStore first{"kemlin::test::Cells", true, false, {}, {}};
  first.save = [](const kecs::world&, std::vector<StateChunk>& chunks) { chunks.push_back({5, {1}}); };
  AddStateStore(w, first);
  AddStateStore(w, StateStore{"kemlin::test::Cells", false, true, {}, {}});
  AddStateStore(w, StateStore{"kemlin::test::Tiles", true, false, {}, {}});
  const auto persistent = ListStateStores(w, StateSelection::FromBits(0x001));
  ASSERT_EQ(persistent.size(), 1u);
  EXPECT_EQ(persistent[0].store.name, "kemlin::test::Tiles");
  const auto replicated = ListStateStores(w, kSelectReplicated);
  ASSERT_EQ(replicated.size(), 1u);
  EXPECT_FALSE(replicated[0].store.save) << "the second registration replaced the first";
}

class EcsSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ids_ = RegisterGame(w_);
    Populate(w_, ids_, kBodies);
    plain_ = w_.entity().set(Health{7, 7}).id();
    StateStore cells{"kemlin::test::Cells", true, false, {}, {}};
    cells.save = [this](const kecs::world&, std::vector<StateChunk>& chunks) {
      for (std::size_t i = 0; i < cells_.size(); ++i) chunks.push_back({i, {cells_[i]}});
    };
    cells.restore = [this](kecs::world&, std::span<const StateChunk> chunks) {
      cells_.clear();
      for (const StateChunk& chunk : chunks) {
        if (chunk.bytes.size() != 1) return false;
        cells_.push_back(chunk.bytes[0]);
      }
      return true;
    };
    AddStateStore(w_, std::move(cells));
    w_.set_frame_count_total(300);
  }

  kecs::world w_;
  Ids ids_{};
  kecs::entity_t plain_ = 0;
  std::vector<std::uint8_t> cells_{4, 5, 6};
};

TEST_F(EcsSnapshotTest, SaveThenRestoreChangesNothing) {
  const Snapshot snapshot = SaveSnapshot(w_, kSelectAll);
  // 3 identities, 3 positions, 4 healths, 2 tags, the clock, 3 cells.
  EXPECT_EQ(snapshot.entries.size(), 16u);
  EXPECT_EQ(snapshot.tick, 300u);
  const std::uint64_t hash = HashState(w_, kSelectAll);
  EXPECT_EQ(RestoreSnapshot(w_, snapshot, kSelectAll), (RestoreCounts{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(HashState(w_, kSelectAll), hash);
  EXPECT_EQ(w_.info().frame_count_total, 300);
}

TEST_F(EcsSnapshotTest, DeletedIdentityComesBackAndLateOneGoes) {
  const Snapshot snapshot = SaveSnapshot(w_, kSelectAll);
  const std::uint64_t hash = HashState(w_, kSelectAll);
  const kecs::entity_t second = FindIdentity(w_, ids_, kBodies[1].id);
  w_.entity(second).destruct();
  kecs::entity late = w_.entity();
  const Identity late_id{9, 9};
  ASSERT_TRUE(late.set_ptr(ids_.v.stable_id, sizeof late_id, &late_id).ok());
  late.set(Health{1, 1});
  w_.entity(plain_).destruct();
  w_.set(Clock{1});
  w_.set_frame_count_total(999);
  cells_ = {1};

  const RestoreCounts counts = RestoreSnapshot(w_, snapshot, kSelectAll);
  EXPECT_EQ(counts.made, 1u);
  EXPECT_EQ(counts.deleted, 1u);
  EXPECT_EQ(counts.removed, 0u);
  EXPECT_EQ(counts.set, 4u);  // position and health of the remade entity, plain's health, clock
  EXPECT_EQ(counts.blocks, 1u);
  EXPECT_FALSE(w_.is_alive(late.id()));
  EXPECT_TRUE(w_.is_alive(plain_)) << "same process, same world: the raw id comes back";
  const kecs::entity_t remade = FindIdentity(w_, ids_, kBodies[1].id);
  ASSERT_NE(remade, 0u);
  EXPECT_EQ(w_.entity(remade).get<Health>()->hp, 80);
  EXPECT_EQ(cells_, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(HashState(w_, kSelectAll), hash);
  EXPECT_EQ(w_.info().frame_count_total, 300);
}

TEST_F(EcsSnapshotTest, HashFollowsStateNotConstruction) {
  const std::uint64_t hash = HashState(w_, kSelectAll);
  w_.entity(plain_).destruct();  // raw ids differ between worlds
  const std::uint64_t without_plain = HashState(w_, kSelectAll);
  EXPECT_NE(without_plain, hash);

  kecs::world reversed;
  const Ids other = RegisterGame(reversed);
  reversed.entity();
  Populate(reversed, other, std::vector<Body>(kBodies.rbegin(), kBodies.rend()));
  AddStateStore(reversed, StateStore(ListStateStores(w_, kSelectAll)[0].store));
  EXPECT_EQ(HashState(reversed, kSelectAll), without_plain);

  std::vector<Body> swapped = kBodies;
  std::swap(swapped[0].health, swapped[2].health);
  kecs::world changed;
  const Ids changed_ids = RegisterGame(changed);
  Populate(changed, changed_ids, swapped);
  AddStateStore(changed, StateStore(ListStateStores(w_, kSelectAll)[0].store));
  EXPECT_NE(HashState(changed, kSelectAll), without_plain);
}

TEST_F(EcsSnapshotTest, WalkingIsNotAChange) {
  kecs::query watch = w_.query_builder().with(ids_.position).in().cached().build();
  kecs::iter it = watch.iterate();
  while (it.next()) {
  }
  ASSERT_FALSE(watch.changed());
  HashState(w_, kSelectAll);
  SaveSnapshot(w_, kSelectAll);
  EXPECT_FALSE(watch.changed());
  watch.destruct();
}

TEST_F(EcsSnapshotTest, DamagedSnapshotsNeverBreakTheWorld) {
  ExpectDamagedSnapshotsNeverBreakTheWorld(
      SaveSnapshot(w_, kSelectAll), 500, 5, [this] { return HashState(w_, kSelectAll); },
      [this](const Snapshot& snapshot) { RestoreSnapshot(w_, snapshot, kSelectAll); });
}


// A one-byte component before an eight-byte one (by name): restore hands each value to the
// component's copy hook at an address aligned for its type.
struct ByteFirst {
  std::uint8_t b;
};
struct WideSecond {
  std::uint64_t v;
};
int misaligned_copies = 0;

void RegisterAlignmentCase(const kecs::world& w, const Vocabulary& v) {
  const kecs::entity_t one = w.component<ByteFirst>().id();
  EXPECT_TRUE(kecs::meta::struct_builder(w, one).member<std::uint8_t>("b").build().ok());
  const kecs::entity_t eight = w.component<WideSecond>().id();
  EXPECT_TRUE(kecs::meta::struct_builder(w, eight).member<std::uint64_t>("v").build().ok());
  w.entity(one).add(v.persistent);
  w.entity(eight).add(v.persistent);
  kecs::type_hooks_t hooks = *kecs::get_hooks(w, eight);
  const auto copy = [](void* dst, const void* src, std::int32_t count, const kecs::type_info_t*) {
    if (reinterpret_cast<std::uintptr_t>(src) % alignof(WideSecond) != 0) ++misaligned_copies;
    std::memcpy(dst, src, sizeof(WideSecond) * static_cast<std::size_t>(count));
  };
  hooks.copy = copy;
  hooks.copy_ctor = copy;
  EXPECT_TRUE(kecs::set_hooks(w, eight, hooks).ok());
}

TEST(EcsStateTest, RestoredValuesAreAlignedForTheirType) {
  kecs::world saved;
  const Vocabulary v = RegisterVocabulary(saved);
  RegisterAlignmentCase(saved, v);
  for (std::uint64_t i = 0; i < 4; ++i) {
    kecs::entity e = saved.entity();
    const Identity id{1, i + 1};
    ASSERT_TRUE(e.set_ptr(v.stable_id, sizeof id, &id).ok());
    e.set(ByteFirst{static_cast<std::uint8_t>(i)}).set(WideSecond{i * 1000 + 7});
  }
  const Snapshot snapshot = SaveSnapshot(saved, kSelectAll);

  kecs::world restored;
  RegisterAlignmentCase(restored, RegisterVocabulary(restored));
  misaligned_copies = 0;
  const RestoreCounts counts = RestoreSnapshot(restored, snapshot, kSelectAll);
  EXPECT_EQ(counts.made, 4u);
  EXPECT_EQ(misaligned_copies, 0);
  EXPECT_EQ(HashState(restored, kSelectAll), HashState(saved, kSelectAll));
  std::uint64_t sum = 0;
  restored.each<const WideSecond>([&sum](const WideSecond& e) { sum += e.v; });
  EXPECT_EQ(sum, 6028u);
}

}  // namespace kemlin::serialize::ecs_test

namespace kemlin::serialize::ecs_test {

// A raw id far past any this world made (its own file, edited on disk): refused before the
// library is asked to make it alive, so the world does not take on every index below it.
TEST_F(EcsSnapshotTest, RawIdsThisWorldNeverMadeAreSkipped) {
  const Snapshot saved = SaveSnapshot(w_, kSelectAll);
  const std::uint64_t hash = HashState(w_, kSelectAll);
  const std::uint32_t limit = w_.entity_index_limit();
  const std::uint64_t health_key = ComponentKey(w_, ids_.health);
  for (const std::uint64_t index : {std::uint64_t{0x6c0001a6}, std::uint64_t{limit}, std::uint64_t{0xffffffff}}) {
    Snapshot edited = saved;
    StateEntry entry;
    entry.hi = kEntityMarker;
    entry.lo = index;
    entry.key = health_key;
    entry.bytes = {9, 0, 0, 0, 9};
    edited.entries.push_back(entry);
    const RestoreCounts counts = RestoreSnapshot(w_, edited, kSelectAll);
    EXPECT_EQ(counts.skipped, 1u) << std::hex << index;
    EXPECT_EQ(counts.set, 0u) << std::hex << index;
    EXPECT_FALSE(w_.is_alive(index)) << std::hex << index;
    EXPECT_EQ(w_.entity_index_limit(), limit) << std::hex << index;
    EXPECT_EQ(HashState(w_, kSelectAll), hash) << std::hex << index;
  }
  // Ids the world did make still come back.
  w_.entity(plain_).destruct();
  EXPECT_EQ(RestoreSnapshot(w_, saved, kSelectAll).skipped, 0u);
  EXPECT_TRUE(w_.is_alive(plain_));
  EXPECT_EQ(HashState(w_, kSelectAll), hash);
}

}  // namespace kemlin::serialize::ecs_test

namespace kemlin::serialize::ecs_test {

// What observers hear as a restore makes entities, by identity: each entity's events in
// order, with the value of the component told about.
using Heard = std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>>;

void Listen(const kecs::world& w, const Ids& ids, Heard& heard) {
  kecs::world world = w;
  const std::pair<const char*, kecs::entity_t> watched[] = {
      {"identity", ids.v.stable_id}, {"position", ids.position}, {"health", ids.health}, {"marked", ids.marked}};
  for (const auto& [name, id] : watched) {
    const std::string label = name;
    const kecs::entity_t stable_id = ids.v.stable_id;
    world.observer_builder(std::string("Hear_") + name)
        .with(id)
        .event(kecs::OnAdd)
        .event(kecs::OnSet)
        .run([&heard, label, id, stable_id](kecs::iter& it) {
          while (it.next()) {
            const kecs::entity e = it.entity(0);
            const auto* identity = static_cast<const Identity*>(e.get(stable_id));
            std::string said = std::string(it.event() == kecs::OnAdd ? "add " : "set ") + label;
            const auto* bytes = static_cast<const std::uint8_t*>(e.get(id));
            const std::size_t size = label == "identity" ? sizeof(Identity)
                                     : label == "position" ? sizeof(Position)
                                     : label == "health"   ? offsetof(Health, armour) + 1  // not its padding
                                                           : 0;
            for (std::size_t i = 0; bytes != nullptr && i < size; ++i) said += " " + std::to_string(bytes[i]);
            heard[identity != nullptr ? std::make_pair(identity->hi, identity->lo) : std::make_pair(std::uint64_t{0}, std::uint64_t{0})]
                .push_back(said);
          }
        });
  }
}

// A new entity is made with all its values at once; observers must hear what making it
// and setting its values entry by entry tells them (a snapshot whose entities are out of
// order takes that way), and the world must end the same.
// Tables read in key order are digested straight from their columns, any other order is
// sorted first: both must give the same parts, and a changed value must still show.
TEST(EcsStateTest, WalkInKeyOrderAgreesWithTheSortedWalk) {
  constexpr std::uint64_t kBodies = 3000;
  auto build = [](kecs::world& w, const std::vector<std::uint64_t>& order, std::int32_t bump) {
    const Ids ids = RegisterGame(w);
    for (const std::uint64_t i : order) {
      kecs::entity e = w.entity();
      const Identity id{7, i + 1};
      e.set_ptr(ids.v.stable_id, sizeof id, &id).ok();
      e.set(Position{static_cast<float>(i % 90), static_cast<float>(i)});
      e.set(Health{static_cast<std::int32_t>(i) + (i == kBodies / 2 ? bump : 0), 1});
      // Two tables, each a run of keys: the second table's keys follow the first's.
      if (i >= kBodies / 3) e.add(ids.marked);
    }
    w.set(Clock{5});
  };
  std::vector<std::uint64_t> rising(kBodies);
  for (std::uint64_t i = 0; i < kBodies; ++i) rising[i] = i;
  std::vector<std::uint64_t> shuffled = rising;
  for (std::uint64_t i = 0; i < kBodies; ++i) std::swap(shuffled[i], shuffled[(i * 7919 + 13) % kBodies]);

  kecs::world in_order;
  build(in_order, rising, 0);
  kecs::world out_of_order;
  build(out_of_order, shuffled, 0);
  const std::vector<StatePart> parts = CollectStateParts(in_order, kSelectAll);
  EXPECT_EQ(parts, CollectStateParts(out_of_order, kSelectAll));
  EXPECT_EQ(HashState(in_order, kSelectAll), HashState(out_of_order, kSelectAll));

  kecs::world changed;
  build(changed, rising, 1);
  const std::vector<StatePart> changed_parts = CollectStateParts(changed, kSelectAll);
  ASSERT_EQ(changed_parts.size(), parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(changed_parts[p].digest != parts[p].digest, parts[p].name == "kemlin::serialize::ecs_test::Health")
        << parts[p].name;
  }
}

TEST(EcsRestoreEvents, MakingAtOnceTellsObserversWhatEntryByEntryTells) {
  kecs::world source;
  const Ids source_ids = RegisterGame(source);
  std::vector<Body> bodies = kBodies;
  bodies.push_back({{3, 30}, {40, 4}, {60, 3}, false});
  bodies.push_back({{4, 40}, {50, 5}, {70, 4}, false});
  Populate(source, source_ids, bodies);
  Snapshot sorted = SaveSnapshot(source, kSelectAll);
  // One value cut short: skipped either way.
  const std::uint64_t health_key = ComponentKey(source, source_ids.health);
  for (StateEntry& entry : sorted.entries) {
    if (entry.hi == 4 && entry.lo == 40 && entry.key == health_key) entry.bytes.resize(2);
  }
  // The same entries with the identities' runs in reverse order.
  Snapshot reversed = sorted;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t at = 0; at < sorted.entries.size();) {
    std::size_t end = at;
    while (end < sorted.entries.size() && sorted.entries[end].hi == sorted.entries[at].hi &&
           sorted.entries[end].lo == sorted.entries[at].lo) {
      ++end;
    }
    if (FormOfEntityKey(sorted.entries[at].hi) == EntityKeyForm::StableId) runs.emplace_back(at, end);
    at = end;
  }
  ASSERT_GE(runs.size(), 4u);
  ASSERT_EQ(runs.back().second - runs.front().first,
            [&] {
              std::size_t n = 0;
              for (const auto& run : runs) n += run.second - run.first;
              return n;
            }())
      << "the identities' runs lie together";
  std::size_t out = runs.front().first;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    for (std::size_t at = run->first; at < run->second; ++at) reversed.entries[out++] = sorted.entries[at];
  }

  const auto restore = [](const Snapshot& snapshot, Heard& heard, RestoreCounts& counts) {
    kecs::world w;
    const Ids ids = RegisterGame(w);
    Listen(w, ids, heard);
    counts = RestoreSnapshot(w, snapshot, kSelectAll);
    return HashState(w, kSelectAll);
  };
  Heard at_once, one_by_one;
  RestoreCounts at_once_counts, one_by_one_counts;
  const std::uint64_t at_once_hash = restore(sorted, at_once, at_once_counts);
  const std::uint64_t one_by_one_hash = restore(reversed, one_by_one, one_by_one_counts);
  EXPECT_EQ(at_once, one_by_one);
  EXPECT_EQ(at_once_counts, one_by_one_counts);
  EXPECT_EQ(at_once_counts.made, bodies.size());
  EXPECT_EQ(at_once_counts.skipped, 1u);
  EXPECT_EQ(at_once_hash, one_by_one_hash);
  // Each entity heard of its identity first (added while still zero), then of its values.
  ASSERT_EQ(at_once.count({3, 30}), 1u);
  EXPECT_EQ(at_once.at({3, 30}).front(), "set identity 3 0 0 0 0 0 0 0 30 0 0 0 0 0 0 0");
  EXPECT_EQ(at_once.at({3, 30}).size(), 5u);
  EXPECT_EQ(at_once.at({0, 0}).size(), bodies.size());
}

}  // namespace kemlin::serialize::ecs_test
