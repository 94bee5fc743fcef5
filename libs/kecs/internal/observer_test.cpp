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

// The same event on the same id, again and again, while observers come and go (also from
// inside a callback), with a fixed-source observer on that id and a pattern one: each event
// reaches exactly the observers alive and matching at that moment.
TEST(Observer, RepeatedEventsFollowObserverChanges) {
  kecs::world w;
  kecs::entity source = w.entity();
  kecs::entity other = w.entity();
  std::vector<std::string> heard;
  auto hear = [&](const char* name) {
    return [&heard, name](kecs::iter& it) {
      while (it.next()) heard.push_back(name);
    };
  };
  kecs::entity first = w.observer<Position>("First").event(kecs::OnSet).run(hear("first"));
  w.observer_builder().with<Position>().src(source).event(kecs::OnSet).run(hear("fixed"));
  auto set_and_take = [&](kecs::entity e) {
    heard.clear();
    e.set(Position{1, 2, 3});
    return heard;
  };
  using Heard = std::vector<std::string>;
  EXPECT_EQ(set_and_take(other), (Heard{"first"}));
  EXPECT_EQ(set_and_take(source), (Heard{"first", "fixed"}));
  EXPECT_EQ(set_and_take(other), (Heard{"first"}));

  kecs::entity any = w.observer_builder().with(kecs::Wildcard).event(kecs::OnSet).run(hear("any"));
  EXPECT_EQ(set_and_take(other), (Heard{"first", "any"}));
  first.destruct();
  EXPECT_EQ(set_and_take(other), (Heard{"any"}));
  any.destruct();
  EXPECT_EQ(set_and_take(other), (Heard{}));

  // Made by a callback: heard from the next event on.
  bool made = false;
  w.observer<Position>("Maker").event(kecs::OnSet).run([&](kecs::iter& it) {
    while (it.next()) {
      heard.push_back("maker");
      if (!made) {
        made = true;
        w.observer<Position>("Late").event(kecs::OnSet).run(hear("late"));
      }
    }
  });
  EXPECT_EQ(set_and_take(other), (Heard{"maker"}));
  EXPECT_EQ(set_and_take(other), (Heard{"maker", "late"}));
  EXPECT_EQ(set_and_take(source), (Heard{"fixed", "maker", "late"}));

  // Many distinct ids (pairs with many targets) and the first id still fires as before.
  for (int i = 0; i < 5000; ++i) w.entity().add(kecs::ChildOf, w.entity());
  EXPECT_EQ(set_and_take(other), (Heard{"maker", "late"}));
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

TEST(Observer, TableCreationEventsReachTheirObserversOncePerTable) {
  kecs::world w;
  std::vector<std::vector<kecs::id_t>> made;
  std::vector<kecs::id_t> matched;
  kecs::entity any = w.observer_builder("Tables").with(kecs::Any).event(kecs::OnTableCreate).run([&](kecs::iter& it) {
    while (it.next()) {
      EXPECT_EQ(it.count(), 0);
      made.push_back(it.table().type());
    }
  });
  // An observer of one id hears only the tables that hold it.
  w.observer_builder().with(w.id<Velocity>()).event(kecs::OnTableCreate).run([&](kecs::iter& it) {
    while (it.next()) matched.push_back(it.event_id());
  });
  const kecs::id_t position = w.id<Position>();
  const kecs::id_t velocity = w.id<Velocity>();
  made.clear();  // registering the types made tables of their own
  const std::int32_t before = w.table_count();
  kecs::entity e = w.entity().set(Position{});
  e.set(Velocity{});
  w.entity().set(Position{}).set(Velocity{});  // both tables exist: no event
  w.table({velocity, position});               // found, not made
  EXPECT_EQ(w.table_count(), before + 2);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], (std::vector<kecs::id_t>{position}));
  EXPECT_EQ(made[1], (std::vector<kecs::id_t>{velocity, position}));  // ascending ids: Velocity was named first
  EXPECT_EQ(matched, (std::vector<kecs::id_t>{velocity}));

  // Entity events do not reach a table observer, and a deleted one hears nothing more.
  int entity_events = 0;
  w.observer<Position>().event(kecs::OnAdd).each([&](Position&) { ++entity_events; });
  w.entity().set(Position{});
  EXPECT_EQ(entity_events, 1);
  EXPECT_EQ(made.size(), 2u);
  any.destruct();
  w.entity().set(Mass{});
  EXPECT_EQ(made.size(), 2u);
}

TEST(Observer, TableCreationWithinDeferredMergesAndCallbacks) {
  kecs::world w;
  const kecs::id_t mass = w.id<Mass>();
  const kecs::id_t config = w.id<Config>();
  std::vector<std::vector<kecs::id_t>> made;
  // A callback that makes a table of its own: the nested event comes first, each once.
  w.observer_builder().with(kecs::Any).event(kecs::OnTableCreate).run([&](kecs::iter& it) {
    while (it.next()) {
      made.push_back(it.table().type());
      if (it.table().type() == std::vector<kecs::id_t>{mass}) w.table({mass, config});
    }
  });
  w.defer_begin();
  w.entity().set(Mass{1});
  EXPECT_TRUE(made.empty());
  w.defer_end();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], (std::vector<kecs::id_t>{mass}));
  EXPECT_EQ(made[1], (std::vector<kecs::id_t>{mass, config}));
}

TEST(Table, BuiltinFlagMarksTheLibrarysOwnRecords) {
  kecs::world w;
  struct Local {
    int v;
  };
  kecs::entity c = w.component<Local>();
  EXPECT_TRUE(c.table().builtin());  // a component record
  kecs::entity o = w.observer<Position>().event(kecs::OnAdd).each([](Position&) {});
  EXPECT_TRUE(o.table().builtin());
  kecs::entity s = w.system<Position>("Move").each([](Position&) {});
  EXPECT_TRUE(s.table().builtin());
  kecs::entity plain = w.entity().set(Position{}).add<Tag>();
  EXPECT_FALSE(plain.table().builtin());
  plain.add(kecs::Disabled);
  EXPECT_FALSE(plain.table().builtin());
  EXPECT_FALSE(w.table({w.id<Mass>(), kecs::pair(kecs::ChildOf, plain.id())}).builtin());
}

}  // namespace
