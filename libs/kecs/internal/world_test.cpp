#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace {

struct Position {
  float x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Tag {};
struct Named {
  std::string text;
};
struct Likes {};

TEST(Ids, PairEncodingAndEntityLayout) {
  EXPECT_EQ(kecs::pair(500, 600), ((500ull | 0x80000000ull) << 32) | 600ull);
  EXPECT_TRUE(kecs::is_pair(kecs::pair(1, 2)));
  EXPECT_EQ(kecs::pair_first(kecs::pair(500, 600)), 500u);
  EXPECT_EQ(kecs::pair_second(kecs::pair(500, 600)), 600u);
  kecs::world w;
  kecs::entity e = w.entity();
  EXPECT_GE(kecs::entity_index(e), kecs::kFirstUserId);
  EXPECT_LT(e.id(), kecs::kIdLimit);
}

TEST(Ids, RecyclingIsDeterministicAndBumpsGeneration) {
  auto run = [] {
    kecs::world w;
    std::vector<kecs::entity_t> ids;
    std::vector<kecs::entity> es;
    for (int i = 0; i < 5; ++i) es.push_back(w.entity());
    es[1].destruct();
    es[3].destruct();
    for (int i = 0; i < 3; ++i) ids.push_back(w.entity().id());
    return std::make_pair(ids, es);
  };
  auto [a, es] = run();
  auto [b, unused] = run();
  EXPECT_EQ(a, b);
  // The recycled index comes back with a new generation; the old id is dead.
  EXPECT_EQ(kecs::entity_index(a[0]), kecs::entity_index(es[3].id()));
  EXPECT_EQ(kecs::entity_generation(a[0]), 1u);
}

TEST(Ids, MakeAliveExactId) {
  kecs::world w;
  kecs::entity_t wanted = (3ull << 32) | 5000;
  auto made = w.make_alive(wanted);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(w.is_alive(wanted));
  EXPECT_FALSE(w.is_alive(5000));  // generation 0 is not the live one
  EXPECT_TRUE(w.make_alive(wanted).ok());  // already alive: fine
  auto clash = w.make_alive((4ull << 32) | 5000);
  ASSERT_FALSE(clash.ok());
  EXPECT_NE(clash.error().find("5000"), std::string::npos);
  EXPECT_FALSE(w.make_alive(1ull << 50).ok());
  // Index 0 names no entity, and the last index would wrap the next free one to 0.
  EXPECT_FALSE(w.make_alive(1ull << 32).ok());
  EXPECT_FALSE(w.make_alive(0xffffffffull).ok());
  EXPECT_NE(kecs::entity_index(w.entity()), 0u);
  // Indices skipped over are handed out later, not lost.
  kecs::entity next = w.entity();
  EXPECT_LT(kecs::entity_index(next), 5000u);
}

TEST(Ids, EntityCountFollowsLifeAndExactIds) {
  kecs::world w;
  const std::int64_t start = w.entity_count();
  EXPECT_GT(start, 0);  // the library's own entities
  kecs::entity a = w.entity();
  kecs::entity b = w.entity();
  EXPECT_EQ(w.entity_count(), start + 2);
  a.destruct();
  EXPECT_EQ(w.entity_count(), start + 1);
  w.entity();  // reuses a's index
  EXPECT_EQ(w.entity_count(), start + 2);
  // An exact id far ahead leaves the skipped indices free, not alive.
  ASSERT_TRUE(w.make_alive((1ull << 32) | 9000).ok());
  EXPECT_EQ(w.entity_count(), start + 3);
  b.destruct();
  EXPECT_EQ(w.entity_count(), start + 2);
}

TEST(Ids, IndexLimitIsOnePastEveryIndexEverUsed) {
  kecs::world w;
  const std::uint32_t start = w.entity_index_limit();
  kecs::entity e = w.entity();
  EXPECT_EQ(w.entity_index_limit(), kecs::entity_index(e.id()) + 1);
  e.destruct();
  EXPECT_EQ(w.entity_index_limit(), kecs::entity_index(e.id()) + 1) << "deleting does not lower it";
  ASSERT_TRUE(w.make_alive(std::uint64_t{start} + 1000).ok());
  EXPECT_EQ(w.entity_index_limit(), start + 1001);
  ASSERT_TRUE(w.make_alive(start + 10).ok());
  EXPECT_EQ(w.entity_index_limit(), start + 1001) << "an index below it leaves it";
}

TEST(Names, PathsLookupAndScopes) {
  kecs::world w;
  kecs::entity c = w.entity("::kemlin::env::WorldClock");
  EXPECT_EQ(c.name(), "WorldClock");
  EXPECT_EQ(c.path(), "::kemlin::env::WorldClock");
  EXPECT_EQ(c.path(".", ""), "kemlin.env.WorldClock");
  EXPECT_EQ(w.lookup("kemlin.env.WorldClock", ".", "").id(), c.id());
  EXPECT_EQ(w.lookup("::kemlin::env::WorldClock").id(), c.id());
  EXPECT_EQ(w.entity("::kemlin::env::WorldClock").id(), c.id());  // exists: returned
  EXPECT_EQ(w.lookup("::kemlin::env::Missing").id(), 0u);
  auto missing = w.try_lookup("::kemlin::nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("kemlin::nothing"), std::string::npos);

  // Relative lookup from a scope, and recursive lookup up the scopes.
  kecs::entity env = w.lookup("::kemlin::env");
  kecs::entity_t prev = w.set_scope(env);
  EXPECT_EQ(w.lookup("WorldClock").id(), c.id());
  kecs::entity inner = w.entity("Inner");
  EXPECT_EQ(inner.parent().id(), env.id());
  w.set_scope(inner);
  EXPECT_EQ(w.lookup("WorldClock").id(), c.id());
  EXPECT_EQ(w.lookup("WorldClock", "::", "::", false).id(), 0u);
  w.set_scope(prev);
  EXPECT_EQ(w.lookup_from(env, "Inner").id(), inner.id());
  EXPECT_EQ(w.lookup_from(inner, "::kemlin::env::WorldClock").id(), c.id());
  EXPECT_EQ(w.lookup("::kemlin").lookup("env::WorldClock").id(), c.id());
  EXPECT_EQ(env.lookup("Missing").id(), 0u);

  // Unnamed elements print as #id.
  kecs::entity anon = w.entity();
  kecs::entity leaf = w.entity();
  leaf.child_of(anon).set_name("leaf");
  EXPECT_EQ(leaf.path(), "::#" + std::to_string(anon.id()) + "::leaf");
  EXPECT_EQ(w.path(kecs::Wildcard), "*");
  EXPECT_EQ(w.path(0), "#0");
}

TEST(Names, ChildrenAndCascadingDelete) {
  kecs::world w;
  kecs::entity parent = w.entity("::p");
  kecs::entity a = w.entity("::p::a");
  kecs::entity b = w.entity("::p::b");
  kecs::entity grandchild = w.entity("::p::a::g");
  std::vector<kecs::entity_t> kids;
  parent.children([&](kecs::entity e) { kids.push_back(e.id()); });
  EXPECT_EQ(kids, (std::vector<kecs::entity_t>{a.id(), b.id()}));
  parent.destruct();
  EXPECT_FALSE(a.is_alive());
  EXPECT_FALSE(b.is_alive());
  EXPECT_FALSE(grandchild.is_alive());
  EXPECT_EQ(w.lookup("::p::a").id(), 0u);

  // Root iteration lists user roots and the library's own scope, which is a module.
  std::vector<std::string> roots;
  w.children([&](kecs::entity e) { roots.push_back(e.path()); });
  EXPECT_EQ(roots, (std::vector<std::string>{"::kecs"}));
  EXPECT_TRUE(w.lookup("::kecs").has(kecs::Module));
  EXPECT_DEATH(w.entity(kecs::ChildOf).destruct(), "built-in");
}

TEST(Components, RegistrationIsIdempotentAndChecksSize) {
  kecs::world w;
  auto c = w.component<Position>("::kemlin::env::Pos");
  EXPECT_EQ(w.component<Position>().id(), c.id());
  EXPECT_EQ(w.lookup("::kemlin::env::Pos").id(), c.id());
  const auto* rec = c.get<kecs::component_t>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->size, static_cast<int>(sizeof(Position)));
  EXPECT_EQ(rec->alignment, static_cast<int>(alignof(Position)));
  EXPECT_EQ(w.lookup_symbol("{anonymous}::Position").id(), c.id());
  // A run-time component at the same path must agree on the layout.
  EXPECT_TRUE(w.component("::kemlin::env::Pos", sizeof(Position), alignof(Position)).ok());
  auto wrong = w.component("::kemlin::env::Pos", 4, 4);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("::kemlin::env::Pos"), std::string::npos);
  // Paths that cannot name a new entity are refused, not fatal.
  for (const char* bad : {"::kemlin::::Gap", "::kemlin::#99999::Ghost", "", "::"}) {
    auto refused = w.component(bad, 4, 4);
    EXPECT_FALSE(refused.ok()) << bad;
  }
  // A value of the wrong size is refused and changes nothing.
  kecs::entity e = w.entity().set(Position{1, 2, 3});
  float f = 9;
  EXPECT_FALSE(e.set_ptr(c.id(), sizeof(f), &f).ok());
  EXPECT_FALSE(e.set_ptr(c.id(), sizeof(Position), nullptr).ok());
  EXPECT_EQ(e.get<Position>()->x, 1);
  // A new symbol replaces the old one in the symbol index.
  c.set_symbol("kemlin::Pos");
  EXPECT_EQ(w.lookup_symbol("kemlin::Pos").id(), c.id());
  EXPECT_EQ(w.lookup_symbol("{anonymous}::Position").id(), 0u);
}

TEST(Components, LifecycleHooksRunInOrder) {
  kecs::world w;
  std::vector<std::string> log;
  w.component<Named>()
      .on_add([&](kecs::entity, Named& n) { log.push_back("add:" + n.text); })
      .on_set([&](kecs::entity, Named& n) { log.push_back("set:" + n.text); })
      .on_replace([&](kecs::entity, Named& old_value, const Named& new_value) {
        log.push_back("replace:" + old_value.text + "->" + new_value.text);
      })
      .on_remove([&](kecs::entity, Named& n) { log.push_back("remove:" + n.text); });
  kecs::entity e = w.entity();
  e.set(Named{"a"});
  e.set(Named{"b"});
  e.add<Position>();  // moves the string to another table
  EXPECT_EQ(e.get<Named>()->text, "b");
  e.remove<Named>();
  // The first set replaces the constructed value too.
  EXPECT_EQ(log, (std::vector<std::string>{"add:", "replace:->a", "set:a", "replace:a->b", "set:b", "remove:b"}));
  const kecs::type_hooks_t* hooks = kecs::get_hooks(w, w.id<Named>());
  ASSERT_NE(hooks, nullptr);
  EXPECT_TRUE(hooks->on_replace != nullptr);
  EXPECT_NE(hooks->dtor, nullptr);
}

TEST(Components, AddWithoutValueRunsConstructor) {
  struct Defaulted {
    int value = 7;
  };
  kecs::world w;
  kecs::entity e = w.entity().add<Defaulted>();
  EXPECT_EQ(e.get<Defaulted>()->value, 7);
  EXPECT_EQ(e.ensure<Defaulted>().value, 7);
}

struct alignas(64) Wide {
  static inline bool misplaced = false;
  float lanes[16] = {};
  Wide() { check(); }
  Wide(const Wide& other) {
    check();
    std::copy(std::begin(other.lanes), std::end(other.lanes), lanes);
  }
  Wide& operator=(const Wide&) = default;
  void check() const {
    if (reinterpret_cast<std::uintptr_t>(this) % 64 != 0) misplaced = true;
  }
};

TEST(Components, OverAlignedValuesStayAligned) {
  kecs::world w;
  std::vector<kecs::entity> es;
  Wide value;
  value.lanes[3] = 3;
  for (int i = 0; i < 40; ++i) es.push_back(w.entity().set(value));  // grows the column
  w.defer_begin();  // deferred values wait in the command arena
  for (int i = 0; i < 5; ++i) w.entity().set(Position{}).set(value);
  w.defer_end();
  es.front().add<Tag>();  // moves a row to another table
  EXPECT_FALSE(Wide::misplaced);
  int checked = 0;
  w.query<const Wide>().each([&](const Wide& v) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&v) % 64, 0u);
    EXPECT_EQ(v.lanes[3], 3);
    ++checked;
  });
  EXPECT_EQ(checked, 45);
}

TEST(Components, ComponentEntitiesCarryTagsAndValues) {
  kecs::world w;
  auto c = w.component<Position>();
  c.add<Tag>();
  c.set(Velocity{1, 0, 0});
  EXPECT_TRUE(c.has<Tag>());
  EXPECT_EQ(c.get<Velocity>()->x, 1);
}

TEST(Components, DeletingAComponentRemovesItEverywhere) {
  kecs::world w;
  kecs::entity_t old_id = w.id<Named>();
  kecs::entity a = w.entity().set(Named{"kept apart from the deleted column"}).add<Tag>();
  w.entity(old_id).destruct();
  EXPECT_TRUE(a.is_alive());
  EXPECT_FALSE(a.has(old_id));
  EXPECT_TRUE(a.has<Tag>());
  // The type registers again under a new id and works as before.
  kecs::entity_t new_id = w.id<Named>();
  EXPECT_NE(new_id, old_id);
  a.set(Named{"again"});
  EXPECT_EQ(a.get<Named>()->text, "again");
}

TEST(Singletons, StoredOnComponentEntity) {
  kecs::world w;
  EXPECT_FALSE(w.has<Position>());
  EXPECT_EQ(w.get<Position>(), nullptr);
  int sets = 0;
  w.observer<Position>().event(kecs::OnSet).each([&](Position&) { ++sets; });
  w.set(Position{1, 2, 3});
  EXPECT_EQ(sets, 1);
  kecs::entity_t c = w.id<Position>();
  EXPECT_TRUE(w.entity(c).has(c));
  w.get_mut<Position>()->x = 5;  // a write through the pointer fires nothing
  EXPECT_EQ(sets, 1);
  w.modified<Position>();
  EXPECT_EQ(sets, 2);
  w.ensure<Velocity>().y = 4;
  EXPECT_EQ(w.get<Velocity>()->y, 4);
  std::vector<kecs::entity_t> listed = w.singletons();
  std::vector<kecs::entity_t> expected = {w.id<Position>(), w.id<Velocity>()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  w.remove<Position>();
  EXPECT_FALSE(w.has<Position>());
}

TEST(Pairs, TargetsWildcardsWithAndTraits) {
  kecs::world w;
  kecs::entity likes = w.entity("Likes");
  kecs::entity alice = w.entity("alice");
  kecs::entity bob = w.entity("bob");
  kecs::entity e = w.entity().add(likes, alice).add(likes, bob);
  EXPECT_TRUE(e.has(likes, kecs::Wildcard));
  EXPECT_EQ(e.target(likes, 0), alice.id());
  EXPECT_EQ(e.target(likes, 1), bob.id());
  EXPECT_EQ(e.target(likes, 2), 0u);
  std::vector<kecs::id_t> seen;
  e.each(kecs::pair(likes, kecs::Wildcard), [&](kecs::id_t id) { seen.push_back(id); });
  EXPECT_EQ(seen, (std::vector<kecs::id_t>{kecs::pair(likes, alice), kecs::pair(likes, bob)}));

  // A data relation carries its data; PairIsTag takes it away.
  auto pos = w.component<Position>();
  kecs::entity holder = w.entity().set_pair<Position, Position>(alice, Position{1, 1, 1});
  EXPECT_NE(holder.get(kecs::pair(pos, alice)), nullptr);
  kecs::entity rel = w.entity("Rel");
  rel.add(kecs::PairIsTag);
  EXPECT_EQ(kecs::get_type_info(w, kecs::pair(rel, pos)), nullptr);

  // Adding a component brings its With targets.
  w.component<Velocity>().add(kecs::With, w.id<Tag>());
  kecs::entity moving = w.entity().add<Velocity>();
  EXPECT_TRUE(moving.has<Tag>());

  // Deleting a target removes the pairs that name it.
  alice.destruct();
  EXPECT_FALSE(e.has(likes, alice));
  EXPECT_EQ(e.target(likes, 0), bob.id());
  EXPECT_EQ(e.target(likes, 1), 0u);
}

TEST(Misuse, DeadEntitiesAreRefused) {
  kecs::world w;
  kecs::entity e = w.entity();
  e.destruct();
  EXPECT_FALSE(e.is_alive());
  EXPECT_FALSE(e.set_ptr(w.id<Position>(), sizeof(Position), nullptr).ok());
  EXPECT_DEATH(e.add<Tag>(), "is not alive");
  e.destruct();  // deleting twice is harmless
}

TEST(Misuse, StorageCorruptingCallsAbortNamingWhat) {
  struct Case {
    const char* name;
    std::function<void(kecs::world&)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"set of a tag", [](kecs::world& w) { w.entity().set(Tag{}); }, "carries no data"},
      {"dead id added", [](kecs::world& w) { w.entity().add((7ull << 32) | 90000); }, "index 90000, generation 7"},
      {"named entity while read-only",
       [](kecs::world& w) {
         w.readonly_begin();
         w.entity("::late");
       },
       "::late\" while the world is read-only"},
      {"pair with a dead target",
       [](kecs::world& w) {
         kecs::entity holder = w.entity();
         kecs::entity target = w.entity();
         target.destruct();
         holder.add(kecs::ChildOf, target);
       },
       "names an index that is not alive"},
      {"symbol of a dead entity",
       [](kecs::world& w) {
         kecs::entity e = w.entity();
         e.destruct();
         e.set_symbol("ghost");
       },
       "set_symbol: entity"},
      {"registration while systems run on several threads",
       [](kecs::world& w) {
         w.readonly_begin(true);
         w.entity().mut(w).add<Velocity>();
       },
       "Velocity\" while systems run on several threads"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          kecs::world w;
          c.call(w);
        },
        c.message)
        << c.name;
  }
}

TEST(Worlds, SeveralWorldsKeepTheirOwnIds) {
  kecs::world game;
  kecs::world render;
  game.entity("pad");  // shifts ids in one world only
  auto a = game.component<Position>();
  auto b = render.component<Position>();
  EXPECT_NE(a.id(), b.id());
  game.set(Position{1, 0, 0});
  EXPECT_FALSE(render.has<Position>());

  struct Ctx {
    int* finished;
  };
  int finished = 0;
  int freed = 0;
  {
    kecs::world w;
    static int* counter;
    counter = &finished;
    w.atfini([](kecs::world_impl*, void* ctx) { ++*static_cast<int*>(ctx); }, counter);
    static int* freed_counter;
    freed_counter = &freed;
    w.set_binding_ctx(freed_counter, [](void* p) { ++*static_cast<int*>(p); });
    EXPECT_EQ(w.get_binding_ctx(), &freed);
    w.set_frame_count_total(41);
    EXPECT_EQ(w.info().frame_count_total, 41);
    EXPECT_FALSE(w.should_quit());
    w.quit();
    EXPECT_TRUE(w.should_quit());
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(freed, 1);
}

TEST(Worlds, WorldEndRaisesOnRemoveBeforeFiniActions) {
  static std::vector<std::string>* log;
  std::vector<std::string> events;
  log = &events;
  {
    kecs::world w;
    w.component<Named>().on_remove([](kecs::entity, Named& n) { log->push_back("hook " + n.text); });
    kecs::entity a = w.entity("a").set(Named{"a"});
    kecs::entity b = w.entity("b").set(Named{"b"}).set(Position{2, 0, 0});
    w.observer<const Named>("Gone").event(kecs::OnRemove).each([](kecs::entity e, const Named& n) {
      // Other values are still readable, and writes made now are dropped with the world.
      const Position* p = e.get<Position>();
      log->push_back("observer " + n.text + (p ? " at " + std::to_string(static_cast<int>(p->x)) : ""));
      e.world().entity().set(Named{"late"});
      e.remove<Named>();
    });
    w.atfini([](kecs::world_impl*, void*) { log->push_back("fini"); }, nullptr);
    ASSERT_NE(a.table().raw(), b.table().raw());
  }
  // Tables in creation order: `a` sits in the older table.
  EXPECT_EQ(events, (std::vector<std::string>{"observer a", "hook a", "observer b at 2", "hook b", "fini"}));
}

TEST(Worlds, OwningHandlesCountReferences) {
  static int ended = 0;
  ended = 0;
  kecs::world kept;
  {
    kecs::world w;
    w.atfini([](kecs::world_impl*, void*) { ++ended; }, nullptr);
    kecs::world view = w.entity().world();  // views own nothing
    EXPECT_FALSE(view.owns());
    kept = view.claim();
    kecs::world copy = w;  // a view as well
    EXPECT_FALSE(copy.owns());
    kecs::world second = w.claim();
    EXPECT_EQ(w.ref_count(), 3);
    second.release();
    EXPECT_EQ(w.ref_count(), 2);
  }
  EXPECT_EQ(ended, 0);  // `kept` still holds it
  kept.entity("still::here");
  kept.release();
  EXPECT_EQ(ended, 1);
}

TEST(Deferred, StructuralChangesWaitColumnWritesDoNot) {
  kecs::world w;
  kecs::entity e = w.entity().set(Position{1, 1, 1});
  int added = 0;
  w.observer<Velocity>().event(kecs::OnAdd).each([&](Velocity&) { ++added; });
  kecs::entity likes = w.entity();
  kecs::entity adopted = w.entity();
  w.defer_begin();
  e.add<Velocity>();
  e.set(Position{2, 2, 2});
  e.get_mut<Position>()->y = 9;  // column write: at once
  kecs::entity doomed = w.entity().add<Tag>();
  EXPECT_FALSE(e.has<Velocity>());
  EXPECT_EQ(e.get<Position>()->x, 1);
  EXPECT_EQ(e.get<Position>()->y, 9);
  EXPECT_EQ(added, 0);
  doomed.destruct();
  // Commands naming an entity deleted earlier in the same merge are dropped, except that a
  // child given to a deleted parent is deleted as the parent's children are.
  kecs::entity target = w.entity();
  target.destruct();
  e.add(likes, target);
  kecs::entity child = w.entity().child_of(target);
  adopted.child_of(target);
  w.defer_end();
  EXPECT_FALSE(e.has(likes, kecs::Wildcard));
  EXPECT_FALSE(child.is_alive());
  EXPECT_FALSE(adopted.is_alive());
  EXPECT_TRUE(e.has<Velocity>());
  EXPECT_EQ(e.get<Position>()->x, 2);
  EXPECT_EQ(added, 1);
  EXPECT_FALSE(doomed.is_alive());
}

TEST(Deferred, StagesMergeInSlotOrder) {
  kecs::world w;
  w.set_stage_count(3);
  kecs::entity e = w.entity();
  std::vector<int> order;
  w.component<Position>().on_set([&](kecs::entity, Position& p) { order.push_back(static_cast<int>(p.x)); });
  w.readonly_begin();
  EXPECT_TRUE(w.is_readonly());
  // Filled out of order; merged by slot.
  e.mut(w.get_stage(2)).set(Position{2, 0, 0});
  e.mut(w.get_stage(0)).set(Position{0, 0, 0});
  e.mut(w.get_stage(1)).set(Position{1, 0, 0});
  EXPECT_EQ(order.size(), 0u);
  std::int64_t merges = w.info().merge_count_total;
  w.readonly_end();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(w.info().merge_count_total, merges + 3);
  EXPECT_EQ(e.get<Position>()->x, 2);

  kecs::world async = w.async_stage();
  e.mut(async).add<Tag>();
  EXPECT_FALSE(e.has<Tag>());
  async.merge();
  EXPECT_TRUE(e.has<Tag>());
  async.stage_free();
}

TEST(Hooks, RemoveHooksRunAfterRemoveObservers) {
  std::vector<std::string> log;
  kecs::world w;
  w.component<Named>().on_remove([&](kecs::entity, Named& n) { log.push_back("hook " + n.text); });
  w.observer<const Named>().event(kecs::OnRemove).each([&](const Named& n) { log.push_back("observer " + n.text); });
  w.entity().set(Named{"removed"}).remove<Named>();
  w.entity().set(Named{"deleted"}).destruct();
  kecs::entity cleared = w.entity().set(Named{"cleared"});
  w.defer_begin();
  cleared.clear();
  w.defer_end();
  EXPECT_EQ(log, (std::vector<std::string>{"observer removed", "hook removed", "observer deleted", "hook deleted",
                                           "observer cleared", "hook cleared"}));
}

struct Eats {
  int amount = 0;
};
struct Apples {};
struct Pears {
  int ripe = 0;
};

TEST(Hooks, PairsWithDataRunTheHooksOfTheirType) {
  std::vector<std::string> log;
  kecs::world w;
  w.component<Eats>()
      .on_add([&](kecs::entity, Eats& v) { log.push_back("eats add " + std::to_string(v.amount)); })
      .on_set([&](kecs::entity, Eats& v) { log.push_back("eats set " + std::to_string(v.amount)); })
      .on_remove([&](kecs::entity, Eats& v) { log.push_back("eats remove " + std::to_string(v.amount)); });
  w.component<Pears>().on_add([&](kecs::entity, Pears& v) { log.push_back("pears add " + std::to_string(v.ripe)); });
  kecs::entity apples = w.entity(w.id<Apples>());
  kecs::entity pears = w.entity(w.id<Pears>());
  kecs::entity e = w.entity();
  e.add<Eats, Apples>();                    // the relation's data
  e.set_pair<Eats, Eats>(pears, Eats{3});   // a set of a new pair adds it first
  e.remove<Eats>(apples.id());
  kecs::entity likes = w.entity("Likes");
  e.add(likes, pears);                      // a tag relation: the target's type
  kecs::entity tagged = w.entity("Tagged");
  tagged.add(kecs::PairIsTag);
  e.add(tagged, pears);                     // no data, no hooks
  EXPECT_EQ(log, (std::vector<std::string>{"eats add 0", "eats add 0", "eats set 3", "eats remove 0", "pears add 0"}));
}

// Allocation sizes through the library's hooks, largest first.
std::atomic<std::size_t> largest_allocation{0};
void* measuring_malloc(std::size_t size) {
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  return std::malloc(size);
}
void* measuring_realloc(void* p, std::size_t size) {
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  return std::realloc(p, size);
}

TEST(Ids, MakeAliveOfAFarIndexCostsOnlyThatId) {
  kecs::world w;
  kecs::os::api_t api{};
  api.malloc_ = measuring_malloc;
  api.realloc_ = measuring_realloc;
  kecs::os::set_api(api);
  largest_allocation = 0;
  std::int64_t before = kecs::os::allocation_count();
  const kecs::entity_t far = 0x6c0001a6;
  ASSERT_TRUE(w.make_alive(far).ok());
  std::int64_t allocations = kecs::os::allocation_count() - before;
  std::size_t largest = largest_allocation.load();
  kecs::os::set_api_defaults();
  // One page of records at most, not a list of every skipped index.
  EXPECT_LE(allocations, 4);
  EXPECT_LT(largest, std::size_t{4} << 20);
  EXPECT_TRUE(w.is_alive(far));

  // The skipped indices are handed out lowest first, and one made alive in the middle of
  // them is taken out of the way.
  kecs::world v;
  kecs::entity first = v.entity();
  const std::uint32_t base = kecs::entity_index(first) + 1;
  ASSERT_TRUE(v.make_alive(base + 10).ok());
  ASSERT_TRUE(v.make_alive(base + 3).ok());
  first.destruct();
  std::vector<std::uint32_t> handed;
  for (int i = 0; i < 10; ++i) handed.push_back(kecs::entity_index(v.entity()));
  EXPECT_EQ(handed, (std::vector<std::uint32_t>{base - 1, base, base + 1, base + 2, base + 4, base + 5, base + 6,
                                                base + 7, base + 8, base + 9}));
  EXPECT_EQ(kecs::entity_index(v.entity()), base + 11);
}

struct LateType {
  int value = 0;
};

TEST(Components, RegisteredInsideASystemRunningAlone) {
  kecs::world w;
  kecs::entity e = w.entity();
  w.system("Registers").run([e](kecs::iter& it) {
    while (it.next()) e.mut(it.world()).set(LateType{5});
  });
  w.progress();
  ASSERT_NE(e.get<LateType>(), nullptr);
  EXPECT_EQ(e.get<LateType>()->value, 5);
  EXPECT_EQ(w.lookup_symbol(kecs::type_name<LateType>()).id(), w.id<LateType>());

  // On a stage of a read-only world, single-threaded.
  struct StagedType {
    int value;
  };
  w.set_stage_count(2);
  w.readonly_begin(false);
  e.mut(w.get_stage(1)).set(StagedType{7});
  EXPECT_FALSE(e.has<StagedType>());
  w.readonly_end();
  ASSERT_NE(e.get<StagedType>(), nullptr);
  EXPECT_EQ(e.get<StagedType>()->value, 7);
}

// Every table's rows in walk order: entity, position, name.
std::vector<std::string> Layout(const kecs::world& w) {
  std::vector<std::string> out;
  auto q = w.query_builder().with<Position>().with<Named>().optional().build();
  kecs::iter it = q.iterate();
  while (it.next()) {
    out.push_back("table of " + std::to_string(it.count()));
    const Position* p = it.field<Position>(0);
    const Named* n = it.is_set(1) ? it.field<Named>(1) : nullptr;
    for (int i = 0; i < it.count(); ++i) {
      out.push_back(std::to_string(it.entities()[i]) + " " + std::to_string(p[i].x) + " " + (n ? n[i].text : "-"));
    }
  }
  return out;
}

TEST(Deferred, LongMergesOfMovesLeaveTheSameWorldOnAnyThreadCount) {
  // Enough moves between two growths of a table that a merge hands columns to threads.
  constexpr int kEntities = 30000;
  // The same calls now, then as commands merged on one and on four threads. Named values
  // own heap memory, so a move done twice or not at all shows (sanitizers) or loses text.
  auto run = [](bool deferred, std::int32_t threads) {
    kecs::world w;
    w.set_merge_threads(threads);
    int observed = 0;
    w.observer<Velocity>().event(kecs::OnAdd).each([&](Velocity&) { ++observed; });
    std::vector<kecs::entity> es;
    for (int i = 0; i < kEntities; ++i) {
      kecs::entity e = w.entity().set(Position{static_cast<float>(i), 0, 0});
      if (i % 4 == 0) e.set(Named{"body number " + std::to_string(i) + " with a long name"});
      es.push_back(e);
    }
    if (deferred) w.defer_begin();
    for (int i = 0; i < kEntities; ++i) {
      if (i % 3 != 0) es[i].add<Tag>();
      if (i % 7 == 0) es[i].add<Likes>();
      if (i == kEntities / 2) {
        es[1].add<Velocity>();  // an observed add between quiet ones
        es[3].destruct();
      }
    }
    for (int i = 0; i < kEntities; i += 2) es[i].remove<Tag>();
    for (int i = 0; i < kEntities; i += 5) es[i].remove<Likes>().add<Tag>();
    if (deferred) {
      EXPECT_FALSE(es[1].has<Tag>());
      w.defer_end();
    }
    EXPECT_EQ(observed, 1);
    return Layout(w);
  };
  const std::vector<std::string> now = run(false, 1);
  ASSERT_GT(now.size(), static_cast<std::size_t>(kEntities));
  EXPECT_EQ(run(true, 1), now);
  EXPECT_EQ(run(true, 4), now);
  // Task hooks that run each task at once on the calling thread: the merge neither waits
  // for itself nor loses the columns it handed out.
  kecs::os::api_t api = kecs::os::api();
  api.task_new_ = [](kecs::os::task_fn fn, void* arg) {
    static int handle = 0;
    fn(arg);
    return reinterpret_cast<kecs::os::task_t*>(&handle);
  };
  api.task_join_ = [](kecs::os::task_t*) -> void* { return nullptr; };
  kecs::os::set_api(api);
  EXPECT_EQ(run(true, 4), now);
  kecs::os::set_api_defaults();
}

}  // namespace
