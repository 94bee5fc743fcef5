#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace {

struct Position {
  float x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Mass {
  float value;
};
struct Tag {};
struct Config {
  int level;
};

std::vector<kecs::entity_t> collect(const kecs::query& q) {
  std::vector<kecs::entity_t> out;
  kecs::iter it = q.iterate();
  while (it.next())
    for (int i = 0; i < it.count(); ++i) out.push_back(it.entities()[i]);
  return out;
}

TEST(Query, OperatorsAccessAndOptionalFields) {
  kecs::world w;
  kecs::entity a = w.entity().set(Position{1, 0, 0}).set(Velocity{1, 0, 0});
  kecs::entity b = w.entity().set(Position{2, 0, 0});
  kecs::entity c = w.entity().set(Position{3, 0, 0}).add<Tag>();
  kecs::entity d = w.entity().set(Velocity{4, 0, 0}).set(Mass{1});
  struct Case {
    const char* name;
    kecs::query q;
    std::vector<kecs::entity_t> expected;
  };
  std::vector<Case> cases = {
      {"and", w.query_builder().with<Position>().with<Velocity>().build(), {a}},
      {"not", w.query_builder().with<Position>().with<Tag>().not_().build(), {a, b}},
      {"or", w.query_builder().with<Tag>().or_().with<Mass>().build(), {c, d}},
      {"optional", w.query_builder().with<Position>().with<Velocity>().optional().build(), {a, b, c}},
  };
  for (Case& k : cases) {
    std::vector<kecs::entity_t> got = collect(k.q);
    std::sort(got.begin(), got.end());
    std::sort(k.expected.begin(), k.expected.end());
    EXPECT_EQ(got, k.expected) << k.name;
    k.q.destruct();
  }
  // An optional field is null where absent.
  int with = 0, without = 0;
  w.query<Position, Velocity*>().each([&](Position&, Velocity* v) { (v ? with : without)++; });
  EXPECT_EQ(with, 1);
  EXPECT_EQ(without, 2);
}

TEST(Query, WildcardTermGivesOneResultPerMatch) {
  kecs::world w;
  kecs::entity likes = w.entity("Likes");
  kecs::entity apples = w.entity("apples");
  kecs::entity pears = w.entity("pears");
  kecs::entity both = w.entity().add(likes, apples).add(likes, pears);
  kecs::entity one = w.entity().add(likes, pears);
  std::vector<std::pair<kecs::entity_t, kecs::entity_t>> seen;
  auto q = w.query_builder().with(likes, kecs::Wildcard).build();
  kecs::iter it = q.iterate();
  while (it.next())
    for (int i = 0; i < it.count(); ++i) seen.emplace_back(it.entities()[i], kecs::pair_second(it.id(0)));
  std::vector<std::pair<kecs::entity_t, kecs::entity_t>> expected = {
      {both.id(), kecs::entity_index(apples)}, {both.id(), kecs::entity_index(pears)}, {one.id(), kecs::entity_index(pears)}};
  EXPECT_EQ(seen, expected);
}

TEST(Query, IterationOrderIsTableCreationThenRow) {
  kecs::world w;
  kecs::entity a = w.entity().set(Position{});
  kecs::entity b = w.entity().set(Position{}).add<Tag>();
  kecs::entity c = w.entity().set(Position{});
  kecs::entity d = w.entity().set(Position{});
  auto q = w.query<Position>();
  EXPECT_EQ(collect(q), (std::vector<kecs::entity_t>{a, c, d, b}));
  a.destruct();  // the last row moves into the hole
  EXPECT_EQ(collect(q), (std::vector<kecs::entity_t>{d, c, b}));
}

TEST(Query, SourcesFixedUpAndSingleton) {
  kecs::world w;
  w.component<Config>().add(kecs::Singleton);
  w.set(Config{3});
  kecs::entity parent = w.entity().set(Mass{10});
  kecs::entity child = w.entity().set(Position{}).child_of(parent);
  w.entity().set(Position{});  // no parent
  kecs::entity fixed = w.entity().set(Velocity{7, 0, 0});

  int rows = 0;
  auto q = w.query_builder()
               .with<Position>()
               .with<Mass>().up(kecs::ChildOf)
               .with<Velocity>().src(fixed)
               .with<Config>()
               .build();
  kecs::iter it = q.iterate();
  while (it.next()) {
    for (int i = 0; i < it.count(); ++i) {
      EXPECT_EQ(it.entities()[i], child.id());
      ++rows;
    }
    EXPECT_FALSE(it.is_self(1));
    EXPECT_EQ(it.src(1), parent.id());
    EXPECT_EQ(it.field<Mass>(1)->value, 10);
    EXPECT_EQ(it.field<Velocity>(2)->x, 7);
    EXPECT_EQ(it.src(3), w.id<Config>());  // the singleton's own entity
    EXPECT_EQ(it.field<Config>(3)->level, 3);
  }
  EXPECT_EQ(rows, 1);

  // A query on the singleton alone: one result without rows, one call of each().
  auto only = w.query<const Config>();
  kecs::iter single = only.iterate();
  ASSERT_TRUE(single.next());
  EXPECT_EQ(single.count(), 0);
  EXPECT_FALSE(single.next());
  int calls = 0;
  only.each([&](const Config& c) { calls += c.level; });
  EXPECT_EQ(calls, 3);
}

TEST(Query, DisabledAndEmptyTables) {
  kecs::world w;
  kecs::entity on = w.entity().set(Position{});
  kecs::entity off = w.entity().set(Position{}).disable();
  auto plain = w.query<Position>();
  EXPECT_EQ(collect(plain), (std::vector<kecs::entity_t>{on}));
  auto all = w.query_builder().with<Position>().match_disabled().build();
  EXPECT_EQ(collect(all).size(), 2u);
  off.destruct();
  auto empty = w.query_builder().with<Position>().match_disabled().match_empty_tables().cached().build();
  int tables = 0;
  kecs::iter it = empty.iterate();
  while (it.next()) ++tables;
  EXPECT_EQ(tables, 2);  // the disabled table is empty now but still visited
}

TEST(Query, ChangeDetection) {
  kecs::world w;
  kecs::entity a = w.entity().set(Position{});
  w.entity().set(Position{}).add<Tag>();
  auto reader = w.query_builder().with<Position>().in().cached().build();
  auto writer = w.query_builder().with<Position>().inout().with<Tag>().cached().build();

  EXPECT_TRUE(reader.changed());  // never walked
  auto walk = [](kecs::query& q) {
    int changed = 0;
    kecs::iter it = q.iterate();
    while (it.next()) changed += it.changed() ? 1 : 0;
    return changed;
  };
  EXPECT_EQ(walk(reader), 2);
  EXPECT_FALSE(reader.changed());
  EXPECT_EQ(walk(reader), 0);

  // A walk of a writing query marks the table it wrote; the reader sees it.
  walk(writer);
  EXPECT_TRUE(reader.changed());
  EXPECT_EQ(walk(reader), 1);

  // A skipped table stays unmarked.
  kecs::iter it = writer.iterate();
  while (it.next()) it.skip();
  EXPECT_FALSE(reader.changed());

  a.set(Position{1, 1, 1});
  EXPECT_TRUE(reader.changed());
  walk(reader);
  a.get_mut<Position>()->x = 3;  // no notice without modified()
  EXPECT_FALSE(reader.changed());
  a.modified<Position>();
  EXPECT_TRUE(reader.changed());

  // Counting a writing query writes nothing.
  walk(reader);
  walk(writer);
  walk(reader);
  EXPECT_EQ(writer.count(), 1);
  EXPECT_EQ(writer.table_count(), 1);
  EXPECT_FALSE(reader.changed());
  EXPECT_FALSE(writer.changed());
}

TEST(Query, ChangeDetectionFollowsSingletons) {
  kecs::world w;
  w.component<Config>().add(kecs::Singleton);
  w.set(Config{1});
  w.entity().set(Position{});
  w.entity().set(Position{}).add<Tag>();
  auto only = w.query_builder().with<Config>().in().cached().build();
  auto mixed = w.query_builder().with<Position>().in().with<Config>().in().cached().build();
  auto writer = w.query_builder().with<Config>().inout().cached().build();
  auto walk = [](kecs::query& q) {
    int changed = 0;
    kecs::iter it = q.iterate();
    while (it.next()) changed += it.changed() ? 1 : 0;
    return changed;
  };
  EXPECT_TRUE(only.changed());  // never walked
  EXPECT_EQ(walk(only), 1);
  EXPECT_EQ(walk(mixed), 2);
  EXPECT_FALSE(only.changed());
  EXPECT_EQ(walk(only), 0);
  EXPECT_EQ(walk(mixed), 0);

  struct Step {
    const char* name;
    std::function<void()> act;
    bool seen;
  };
  const std::vector<Step> steps = {
      {"set", [&] { w.set(Config{2}); }, true},
      {"write through the pointer", [&] { w.get_mut<Config>()->level = 3; }, false},
      {"modified", [&] { w.modified<Config>(); }, true},
      {"walk of a query that writes it", [&] { walk(writer); }, true},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(only.changed(), step.seen) << step.name;
    EXPECT_EQ(mixed.changed(), step.seen) << step.name;
    EXPECT_EQ(walk(mixed), step.seen ? 2 : 0) << step.name;  // every table reads the value
    walk(only);
    EXPECT_FALSE(only.changed()) << step.name;
  }
  EXPECT_FALSE(writer.changed());  // its own writes are no change for itself
}

std::uint64_t group_by_mass_tag(kecs::world_impl* wi, kecs::table_impl* t, kecs::id_t rel, void* ctx) {
  kecs::entity_t target = kecs::table(wi, t).target(rel);
  const auto* ranks = static_cast<const std::vector<std::pair<kecs::entity_t, std::uint64_t>>*>(ctx);
  for (const auto& [e, rank] : *ranks)
    if (e == target) return rank;
  return 0;
}

TEST(Query, GroupByOrdersTablesByGroup) {
  kecs::world w;
  kecs::entity late = w.entity("late");
  kecs::entity early = w.entity("early");
  kecs::entity rel = w.entity("In");
  std::vector<std::pair<kecs::entity_t, std::uint64_t>> ranks = {{late.id(), 20}, {early.id(), 10}};
  kecs::entity x = w.entity().set(Position{}).add(rel, late);
  kecs::entity y = w.entity().set(Position{}).add(rel, early);
  kecs::entity z = w.entity().set(Position{});
  auto q = w.query_builder().with<Position>().group_by(rel, group_by_mass_tag).group_by_ctx(&ranks).build();
  EXPECT_EQ(collect(q), (std::vector<kecs::entity_t>{z.id(), y.id(), x.id()}));
  std::vector<std::uint64_t> groups;
  kecs::iter it = q.iterate();
  while (it.next()) groups.push_back(it.group_id());
  EXPECT_EQ(groups, (std::vector<std::uint64_t>{0, 10, 20}));
}

TEST(Query, TablesFoundOrCreated) {
  kecs::world w;
  auto pos = w.component<Position>();
  auto vel = w.component<Velocity>();
  int before = w.table_count();
  kecs::table t = w.table({vel.id(), pos.id()});
  EXPECT_EQ(w.table_count(), before + 1);
  EXPECT_EQ(w.table({pos.id(), vel.id()}).raw(), t.raw());
  EXPECT_EQ(w.table_count(), before + 1);
  kecs::entity e = w.entity().add<Position>().add<Velocity>();
  EXPECT_EQ(e.table().raw(), t.raw());
}

TEST(Observer, EventsOrderAndDeleteReadsOtherValues) {
  kecs::world w;
  std::vector<std::string> log;
  w.observer<Position>("First").event(kecs::OnAdd).event(kecs::OnSet).event(kecs::OnRemove).run([&](kecs::iter& it) {
    while (it.next()) {
      std::string ev = it.event() == kecs::OnAdd ? "add" : it.event() == kecs::OnSet ? "set" : "remove";
      log.push_back("first:" + ev);
    }
  });
  w.observer<Position, const Mass>("Second").event(kecs::OnRemove).each([&](Position& p, const Mass& m) {
    log.push_back("second:" + std::to_string(static_cast<int>(p.x + m.value)));
  });
  kecs::entity e = w.entity().set(Mass{5}).set(Position{1, 0, 0});
  e.destruct();
  EXPECT_EQ(log, (std::vector<std::string>{"first:add", "first:set", "first:remove", "second:6"}));
}

TEST(Observer, YieldExistingComponentEntitiesAndSingletons) {
  kecs::world w;
  w.entity().set(Position{});
  w.entity().set(Position{});
  int seen = 0;
  auto watch = w.query_cached<const Position>();
  watch.each([](const Position&) {});
  w.observer<Position>().event(kecs::OnAdd).yield_existing().each([&](Position&) { ++seen; });
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(watch.changed());  // yielding is no write

  // Observers on a component entity and on a singleton term.
  auto comp = w.component<Velocity>();
  int tagged = 0;
  w.observer_builder().with<Tag>().src(comp).event(kecs::OnAdd).run([&](kecs::iter& it) {
    while (it.next()) ++tagged;
  });
  comp.add<Tag>();
  w.entity().add<Tag>();  // another entity: not observed
  EXPECT_EQ(tagged, 1);

  w.component<Config>().add(kecs::Singleton);
  int level = 0;
  w.observer<const Config>().event(kecs::OnSet).each([&](const Config& c) { level = c.level; });
  w.set(Config{4});
  EXPECT_EQ(level, 4);
}

TEST(Observer, CreationOrderReplacementAndSelfDeletion) {
  kecs::world w;
  std::vector<std::string> log;
  kecs::entity named_early = w.entity("Second");  // a lower id than the first observer's
  auto logger = [&log](const char* name) {
    return [&log, name](kecs::iter& it) {
      while (it.next()) log.push_back(name);
    };
  };
  w.observer<Position>("First").event(kecs::OnSet).run(logger("first"));
  kecs::entity second = w.observer<Position>("Second").event(kecs::OnSet).run(logger("second"));
  ASSERT_EQ(second.id(), named_early.id());
  static int freed = 0;
  kecs::entity once = w.observer<Position>("Once")
                          .event(kecs::OnSet)
                          .ctx(&freed, [](void* p) { ++*static_cast<int*>(p); })
                          .run([&log](kecs::iter& it) {
                            while (it.next()) log.push_back("once");
                            it.world().entity(it.system()).destruct();  // deletes itself while it runs
                          });
  kecs::entity e = w.entity().set(Position{});
  e.set(Position{});
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "once", "first", "second"}));
  EXPECT_FALSE(once.is_alive());
  EXPECT_EQ(freed, 1);

  // Made again under its name, an observer replaces the old one and fires in its own
  // creation order.
  w.observer<Position>("First").event(kecs::OnSet).run(logger("first again"));
  log.clear();
  e.set(Position{});
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first again"}));
}

TEST(Observer, CallbacksMayDeleteTheEntity) {
  kecs::world w;
  w.component<Position>().add(kecs::With, w.id<Tag>());
  w.observer<Position>().event(kecs::OnAdd).each([](kecs::entity e, Position&) { e.destruct(); });
  kecs::entity doomed = w.entity();
  doomed.add<Position>();
  EXPECT_FALSE(doomed.is_alive());
  kecs::entity set_doomed = w.entity();
  set_doomed.set(Position{1, 2, 3});
  EXPECT_FALSE(set_doomed.is_alive());
}

TEST(Observer, DeferredChangesFireAtMerge) {
  kecs::world w;
  int sets = 0;
  int velocities = 0;
  // An observer that walks a query and changes entities while a merge applies commands.
  w.observer<Position>().event(kecs::OnSet).each([&](kecs::entity e, Position&) {
    ++sets;
    w.query<const Position>().each([&](kecs::entity other, const Position&) {
      if (other == e) other.add<Velocity>();
    });
  });
  w.observer<Velocity>().event(kecs::OnAdd).each([&](Velocity&) { ++velocities; });
  kecs::entity e = w.entity();
  w.defer_begin();
  e.set(Position{});
  EXPECT_EQ(sets, 0);
  w.defer_end();
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(velocities, 1);
  EXPECT_TRUE(e.has<Velocity>());
}

// Names the events an observer hears, with the id that fired each.
struct EventLog {
  std::vector<std::string> lines;
  std::function<void(kecs::iter&)> callback(const char* who) {
    return [this, who](kecs::iter& it) {
      while (it.next()) {
        const char* ev = it.event() == kecs::OnAdd ? "add" : it.event() == kecs::OnSet ? "set" : "remove";
        for (int i = 0; i < it.count(); ++i) lines.push_back(std::string(who) + " " + ev);
      }
    };
  }
};

TEST(Observer, FilterTermsOnlyConstrainTheMatch) {
  kecs::world w;
  EventLog log;
  w.observer_builder().with<Position>().with<Velocity>().filter().event(kecs::OnAdd).run(log.callback("moving"));
  kecs::entity e = w.entity().add<Velocity>();
  e.add<Position>();                                  // triggers, and Velocity matches
  w.entity().add<Position>().add<Velocity>();         // Velocity comes last: no trigger
  w.entity().add<Position>();                         // Velocity missing: no match
  EXPECT_EQ(log.lines, (std::vector<std::string>{"moving add"}));
}

TEST(Observer, NotTermsFireWhenTheEntityComesToMatch) {
  kecs::world w;
  EventLog log;
  w.observer_builder().with<Position>().with<Velocity>().not_().event(kecs::OnAdd).run(log.callback("still"));
  w.observer_builder().with<Position>().with<Velocity>().not_().event(kecs::OnRemove).run(log.callback("still"));
  kecs::entity e = w.entity().add<Velocity>().add<Position>();  // Velocity excludes it
  EXPECT_TRUE(log.lines.empty());
  e.remove<Velocity>();  // now it matches
  EXPECT_EQ(log.lines, (std::vector<std::string>{"still add"}));
  log.lines.clear();
  e.add<Velocity>();     // and no more
  EXPECT_EQ(log.lines, (std::vector<std::string>{"still remove"}));
  log.lines.clear();
  // A removal that leaves the entity outside the match fires nothing.
  kecs::entity bare = w.entity().add<Velocity>();
  bare.remove<Velocity>();
  e.remove<Velocity>().remove<Position>();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"still add", "still remove"}));
}

TEST(Observer, OnSetOfATagFiresWhenTheTagIsAdded) {
  kecs::world w;
  EventLog log;
  w.observer<Tag>().event(kecs::OnSet).run(log.callback("tag"));
  w.observer<Position>().event(kecs::OnSet).run(log.callback("position"));
  w.entity().add<Tag>();
  w.entity().add<Position>();  // a component's add is no set
  EXPECT_EQ(log.lines, (std::vector<std::string>{"tag set"}));
}

TEST(Observer, DisabledObserversStopAndResume) {
  kecs::world w;
  EventLog log;
  kecs::entity o = w.observer<Position>().event(kecs::OnSet).run(log.callback("on"));
  w.entity().set(Position{});
  o.disable();
  w.entity().set(Position{});
  o.enable();
  w.entity().set(Position{});
  EXPECT_EQ(log.lines, (std::vector<std::string>{"on set", "on set"}));
}

TEST(Query, SkippedTablesStayChangedForTheReader) {
  kecs::world w;
  kecs::entity a = w.entity().set(Position{});
  w.entity().set(Position{}).add<Tag>();
  auto reader = w.query_builder().with<Position>().in().cached().build();
  auto changed_tables = [&reader](bool skip_all) {
    int changed = 0;
    kecs::iter it = reader.iterate();
    while (it.next()) {
      if (it.changed()) ++changed;
      if (skip_all) it.skip();
    }
    return changed;
  };
  EXPECT_EQ(changed_tables(true), 2);   // first walk: both new, both skipped
  EXPECT_EQ(changed_tables(false), 2);  // still changed: nothing was taken in
  EXPECT_EQ(changed_tables(false), 0);
  a.set(Position{1, 0, 0});
  EXPECT_EQ(changed_tables(true), 1);
  EXPECT_TRUE(reader.changed());
  EXPECT_EQ(changed_tables(false), 1);
  EXPECT_FALSE(reader.changed());
}

}  // namespace
