#include "engine/serialize/api/delta.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/bit_stream.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/value_codec.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::serialize::delta_test {

struct Position {
  float x, y;
};
struct Health {
  std::int32_t hp;
};
struct Marked {};
struct Identity {
  std::uint64_t hi, lo;
};
kecs::entity_t Component(const kecs::world& w, const char* path, std::size_t size, std::size_t alignment) {
  const kecs::result<kecs::entity> made = w.component(path, size, alignment);
  EXPECT_TRUE(made.ok()) << path;
  return made.value().id();
}

// A world with three game components: Position (persistent, x quantised to 8 bits over
// [0, 100]), Health (replicated, scope 3) and the tag Marked (persistent and replicated).
struct Fixture {
  kecs::world w;
  kecs::entity_t position = 0, health = 0, marked = 0;

  Fixture() {
    w.import<ecs::Phases>();
    const kecs::entity p = ecs::Register<Position>(w);
    EXPECT_TRUE(kecs::meta::struct_builder(w, p).member<float>("x").member<float>("y").build().ok());
    EXPECT_TRUE(ecs::SetQuant(p, "x", 0, 100, 8).ok());
    ecs::AddTrait<ecs::trait::Persistent>(p);
    const kecs::entity h = ecs::Register<Health>(w);
    EXPECT_TRUE(kecs::meta::struct_builder(w, h).member<std::int32_t>("hp").build().ok());
    ecs::SetReplicated(h, 3);
    const kecs::entity m = ecs::Register<Marked>(w);
    ecs::AddTrait<ecs::trait::Persistent>(m);
    ecs::SetReplicated(m, 2);
    position = p.id();
    health = h.id();
    marked = m.id();
  }

  kecs::entity Body(Identity id, Position p, Health h, bool tagged) {
    kecs::entity e = w.entity();
    if (id.hi != 0 || id.lo != 0) e.set(ecs::StableId{id.hi, id.lo});
    e.set(p).set(h);
    if (tagged) e.add(marked);
    return e;
  }

  std::vector<std::uint8_t> Encoded(kecs::entity_t component, const void* value) {
    BitWriter writer;
    EncodeValue(CompileValueCodec(w, component, false), value, writer);
    return writer.bytes;
  }
};

struct Received {
  std::vector<TickDelta> deltas;
  DeltaCallback Callback() {
    return [this](const TickDelta& delta) { deltas.push_back(delta); };
  }
  const TickDelta& Last() const { return deltas.back(); }
};

StateEntry Record(std::uint64_t hi, std::uint64_t lo, std::uint64_t key, kecs::entity_t component, EntryKind kind,
                  std::vector<std::uint8_t> bytes = {}) {
  StateEntry e;
  e.hi = hi;
  e.lo = lo;
  e.key = key;
  e.component = component;
  e.kind = static_cast<std::uint8_t>(kind);
  e.bytes = std::move(bytes);
  return e;
}

std::vector<StateEntry> Sorted(std::vector<StateEntry> records) {
  std::sort(records.begin(), records.end(), [](const StateEntry& a, const StateEntry& b) {
    return std::tie(a.hi, a.lo, a.key, a.kind) < std::tie(b.hi, b.lo, b.key, b.kind);
  });
  return records;
}

TEST(DeltaCapture, FirstRunReportsEveryHolderSortedThenNothingWhenIdle) {
  Fixture f;
  const kecs::entity a = f.Body({5, 1}, {10, 2}, {7}, true);
  const kecs::entity b = f.Body({0, 0}, {20, 3}, {8}, false);  // all-zero identity: raw id key
  const kecs::entity c = f.Body({1, 9}, {30, 4}, {9}, false);
  f.w.import<Delta>();
  // Other modules order their systems after the capture by finding it under the module.
  const kecs::entity capture = ecs::SystemOf<Delta>(f.w, "CaptureDelta");
  EXPECT_EQ(capture.target(kecs::DependsOn), f.w.id<ecs::phase::Replicate>());
  Received all;
  Received replicated;
  ASSERT_NE(Subscribe(f.w, kSelectAll, all.Callback()), 0u);
  ASSERT_NE(Subscribe(f.w, kSelectReplicated, replicated.Callback()), 0u);
  f.w.progress();

  const std::uint64_t kp = ComponentKey(f.w, f.position), kh = ComponentKey(f.w, f.health),
                      km = ComponentKey(f.w, f.marked);
  auto pos = [&](const kecs::entity& e) { return f.Encoded(f.position, e.get<Position>()); };
  auto hp = [&](const kecs::entity& e) { return f.Encoded(f.health, e.get<Health>()); };
  const std::vector<StateEntry> expected_all = Sorted({
      Record(5, 1, kp, f.position, EntryKind::Added, pos(a)),
      Record(5, 1, kh, f.health, EntryKind::Added, hp(a)),
      Record(5, 1, km, f.marked, EntryKind::Added),
      Record(kEntityMarker, b.id(), kp, f.position, EntryKind::Added, pos(b)),
      Record(kEntityMarker, b.id(), kh, f.health, EntryKind::Added, hp(b)),
      Record(1, 9, kp, f.position, EntryKind::Added, pos(c)),
      Record(1, 9, kh, f.health, EntryKind::Added, hp(c)),
  });
  ASSERT_EQ(all.deltas.size(), 1u);
  EXPECT_EQ(all.Last().tick, 1u);
  EXPECT_EQ(all.Last().records, expected_all);
  // The raw-id keyed entity sorts after every stable identity.
  EXPECT_EQ(all.Last().records.back().hi, kEntityMarker);

  std::vector<StateEntry> expected_replicated;
  for (const StateEntry& e : expected_all) {
    if (e.component != f.position) expected_replicated.push_back(e);
  }
  EXPECT_EQ(replicated.Last().records, expected_replicated);

  f.w.progress();
  for (const Received* r : {&all, &replicated}) {
    ASSERT_EQ(r->deltas.size(), 2u);
    EXPECT_EQ(r->Last().tick, 2u);
    EXPECT_TRUE(r->Last().records.empty());
  }
}

TEST(DeltaCapture, ChangesAreReportedOnlyWhenTheEncodingDiffers) {
  Fixture f;
  f.w.import<Delta>();
  Received got;
  Subscribe(f.w, kSelectAll, got.Callback());
  kecs::entity e = f.Body({3, 3}, {50, 1}, {10}, false);
  f.w.progress();
  const std::uint64_t kp = ComponentKey(f.w, f.position), kh = ComponentKey(f.w, f.health);

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<StateEntry> expected;
  };
  const Position moved{50, 2};
  const std::vector<Case> cases = {
      {"same value written", [&] { e.set(Position{50, 1}); }, {}},
      {"below the quantisation step", [&] { e.set(Position{50.01f, 1}); }, {}},
      {"a real change", [&] { e.set(moved); },
       {Record(3, 3, kp, f.position, EntryKind::Changed, f.Encoded(f.position, &moved))}},
      {"removed and added back", [&] { e.remove(f.health).set(Health{10}); },
       Sorted({Record(3, 3, kh, f.health, EntryKind::Removed),
               Record(3, 3, kh, f.health, EntryKind::Added, f.Encoded(f.health, e.get<Health>()))})},
      {"created and deleted between runs", [&] { f.Body({4, 4}, {1, 1}, {1}, true).destruct(); }, {}},
      {"deleted", [&] { e.destruct(); },
       Sorted({Record(3, 3, kp, f.position, EntryKind::Removed),
               Record(3, 3, kh, f.health, EntryKind::Removed)})},
  };
  for (const Case& c : cases) {
    c.change();
    f.w.progress();
    EXPECT_EQ(got.Last().records, c.expected) << c.what;
  }
}

TEST(DeltaCapture, TagsAndTraitsGainedLater) {
  Fixture f;
  f.w.import<Delta>();
  Received got;
  Subscribe(f.w, kSelectAll, got.Callback());
  const kecs::entity_t late = Component(f.w, "::kemlin::serialize::delta_test::Late", 4, 4);
  EXPECT_TRUE(kecs::meta::struct_init(f.w, late, {{"v", kecs::meta::I32}}).ok());
  const kecs::entity_t zero_scope = Component(f.w, "::kemlin::serialize::delta_test::Nobody", 4, 4);
  EXPECT_TRUE(kecs::meta::struct_init(f.w, zero_scope, {{"v", kecs::meta::I32}}).ok());
  ecs::SetReplicated(f.w.entity(zero_scope), 0);
  kecs::entity e = f.Body({7, 7}, {1, 1}, {1}, false);
  const std::int32_t value = 42;
  EXPECT_TRUE(e.set_ptr(late, 4, &value).ok());
  EXPECT_TRUE(e.set_ptr(zero_scope, 4, &value).ok());
  f.w.progress();
  for (const StateEntry& r : got.Last().records) {
    EXPECT_NE(r.component, late);
    EXPECT_NE(r.component, zero_scope);
  }

  ecs::AddTrait<ecs::trait::Persistent>(f.w.entity(late));
  e.add(f.marked);
  f.w.progress();
  const std::vector<std::uint8_t> bytes = f.Encoded(late, &value);
  EXPECT_EQ(got.Last().records,
            Sorted({Record(7, 7, ComponentKey(f.w, late), late, EntryKind::Added, bytes),
                    Record(7, 7, ComponentKey(f.w, f.marked), f.marked, EntryKind::Added)}));

  e.remove(f.marked);
  f.w.progress();
  EXPECT_EQ(got.Last().records, std::vector<StateEntry>{Record(7, 7, ComponentKey(f.w, f.marked), f.marked,
                                                                EntryKind::Removed)});
}

struct Clock {
  std::uint64_t ticks;
};
struct Storm {};

// World-wide values held by their component's own entity (the clock, the weather) are
// replicated state like any other: they are captured under the raw id of that entity.
TEST(DeltaCapture, SingletonValuesAreCapturedUnderTheirComponentEntity) {
  Fixture f;
  const kecs::entity_t clock = ecs::Register<Clock>(f.w).add(kecs::Singleton).id();
  EXPECT_TRUE(kecs::meta::struct_builder(f.w, clock).member<std::uint64_t>("ticks").build().ok());
  ecs::SetReplicated(ecs::AddTrait<ecs::trait::Persistent>(f.w.entity(clock)), 2);
  const kecs::entity_t storm = ecs::Register<Storm>(f.w).add(kecs::Singleton).id();
  ecs::SetReplicated(f.w.entity(storm), 2);
  f.w.set(Clock{5});
  const kecs::entity body = f.Body({9, 9}, {1, 1}, {3}, false);
  const kecs::entity raw = f.Body({0, 0}, {2, 2}, {4}, false);
  f.w.import<Delta>();
  Received all;
  Received persistent;
  Subscribe(f.w, kSelectAll, all.Callback());
  Subscribe(f.w, StateSelection{1, 0}, persistent.Callback());
  f.w.progress();

  const std::uint64_t kc = ComponentKey(f.w, clock), ks = ComponentKey(f.w, storm);
  const std::uint64_t kp = ComponentKey(f.w, f.position), kh = ComponentKey(f.w, f.health);
  auto ticks = [&](std::uint64_t n) {
    const Clock value{n};
    return f.Encoded(clock, &value);
  };
  const StateEntry clock_added = Record(kEntityMarker, clock, kc, clock, EntryKind::Added, ticks(5));
  // Order: stable identities, then raw ids, the component entities among them by id.
  EXPECT_EQ(all.Last().records,
            Sorted({
                Record(9, 9, kp, f.position, EntryKind::Added, f.Encoded(f.position, body.get<Position>())),
                Record(9, 9, kh, f.health, EntryKind::Added, f.Encoded(f.health, body.get<Health>())),
                clock_added,
                Record(kEntityMarker, raw.id(), kp, f.position, EntryKind::Added,
                       f.Encoded(f.position, raw.get<Position>())),
                Record(kEntityMarker, raw.id(), kh, f.health, EntryKind::Added,
                       f.Encoded(f.health, raw.get<Health>())),
            }));
  ASSERT_EQ(persistent.deltas.size(), 1u);
  EXPECT_EQ(persistent.Last().records,
            Sorted({
                Record(9, 9, kp, f.position, EntryKind::Added, f.Encoded(f.position, body.get<Position>())),
                clock_added,
                Record(kEntityMarker, raw.id(), kp, f.position, EntryKind::Added,
                       f.Encoded(f.position, raw.get<Position>())),
            }));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<StateEntry> expected;
  };
  const std::vector<Case> cases = {
      {"same value written", [&] { f.w.set(Clock{5}); }, {}},
      {"value changed", [&] { f.w.set(Clock{6}); },
       {Record(kEntityMarker, clock, kc, clock, EntryKind::Changed, ticks(6))}},
      {"tag singleton added", [&] { f.w.entity(storm).add(storm); },
       {Record(kEntityMarker, storm, ks, storm, EntryKind::Added)}},
      {"removed and set again", [&] {
         f.w.entity(clock).remove(clock);
         f.w.set(Clock{6});
       },
       {Record(kEntityMarker, clock, kc, clock, EntryKind::Removed),
        Record(kEntityMarker, clock, kc, clock, EntryKind::Added, ticks(6))}},
      {"both removed", [&] {
         f.w.entity(clock).remove(clock);
         f.w.entity(storm).remove(storm);
       },
       Sorted({Record(kEntityMarker, clock, kc, clock, EntryKind::Removed),
               Record(kEntityMarker, storm, ks, storm, EntryKind::Removed)})},
      {"nothing left to remove", [] {}, {}},
  };
  for (const Case& c : cases) {
    c.change();
    f.w.progress();
    EXPECT_EQ(all.Last().records, c.expected) << c.what;
  }
}

TEST(DeltaSubscribers, OrderSelectionAndUnsubscribe) {
  Fixture f;
  f.w.import<Delta>();
  std::vector<std::string> calls;
  std::vector<TickDelta> first, second, neither;
  SubscriptionId second_id = 0;
  const SubscriptionId first_id = Subscribe(f.w, kSelectAll, [&](const TickDelta& d) {
    calls.push_back("first");
    first.push_back(d);
  });
  second_id = Subscribe(f.w, kSelectAll, [&](const TickDelta& d) {
    calls.push_back("second");
    second.push_back(d);
    // Leaving from inside the callback takes effect at once and disturbs nobody.
    if (d.tick == 2) {
      EXPECT_TRUE(Unsubscribe(f.w, second_id));
    }
  });
  Subscribe(f.w, StateSelection{}, [&](const TickDelta& d) {
    calls.push_back("neither");
    neither.push_back(d);
  });
  f.Body({1, 1}, {1, 1}, {1}, true);
  f.w.progress();
  f.w.progress();
  f.w.progress();
  EXPECT_TRUE(Unsubscribe(f.w, first_id));
  EXPECT_FALSE(Unsubscribe(f.w, first_id));
  f.w.progress();

  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "neither", "first", "second", "neither", "first",
                                             "neither", "neither"}));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].records.size(), 3u);
  EXPECT_EQ(first[0].records, second[0].records);
  ASSERT_EQ(neither.size(), 4u);
  for (std::size_t i = 0; i < neither.size(); ++i) {
    EXPECT_EQ(neither[i].tick, i + 1);
    EXPECT_TRUE(neither[i].records.empty());
  }
}

TEST(DeltaSubscribers, RefusedSubscriptions) {
  kecs::world bare;
  EXPECT_EQ(Subscribe(bare, kSelectAll, [](const TickDelta&) {}), 0u);
  Fixture f;
  f.w.import<Delta>();
  EXPECT_EQ(Subscribe(f.w, kSelectAll, DeltaCallback{}), 0u);
  f.w.progress();  // nothing to call, nothing thrown
  EXPECT_FALSE(Unsubscribe(f.w, 12345));
}

}  // namespace kemlin::serialize::delta_test
