#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace {

struct Alpha {
  int value;
};
struct Beta {
  float x, y;
};
struct Gamma {
  double value;
};
struct Extra {
  int value;
};

using Log = std::vector<std::string>;

std::string Name(kecs::world& w, kecs::id_t id) {
  if (id == w.id<Alpha>()) return "Alpha";
  if (id == w.id<Beta>()) return "Beta";
  if (id == w.id<Gamma>()) return "Gamma";
  if (id == w.id<Extra>()) return "Extra";
  return std::to_string(id);
}

std::string EventName(kecs::entity_t event) {
  return event == kecs::OnAdd ? "add" : event == kecs::OnSet ? "set" : event == kecs::OnRemove ? "remove" : "?";
}

// What a callback may see of the component it is told about: the value as it stands.
std::string ValueOf(kecs::entity e, kecs::id_t id) {
  kecs::world w = e.world();
  if (!e.has(id)) return "absent";
  if (id == w.id<Alpha>()) return std::to_string(e.get<Alpha>()->value);
  if (id == w.id<Beta>()) return std::to_string(e.get<Beta>()->x) + "," + std::to_string(e.get<Beta>()->y);
  if (id == w.id<Gamma>()) return std::to_string(e.get<Gamma>()->value);
  if (id == w.id<Extra>()) return std::to_string(e.get<Extra>()->value);
  return "?";
}

// Observers of one component each, telling what they hear and the value they see.
void ObserveEach(kecs::world& w, Log& log, std::vector<kecs::entity_t> events) {
  for (kecs::id_t id : {w.id<Alpha>(), w.id<Beta>(), w.id<Gamma>(), w.id<Extra>()}) {
    auto builder = w.observer_builder("Watch" + Name(w, id)).with(id);
    for (kecs::entity_t event : events) builder.event(event);
    builder.run([&log, id](kecs::iter& it) {
      while (it.next()) {
        kecs::world world = it.world();
        log.push_back(EventName(it.event()) + " " + Name(world, id) + " " + ValueOf(it.entity(0), id));
      }
    });
  }
}

struct Case {
  const char* name;
  std::function<void(kecs::world&, Log&)> prepare;
};

// Each world gets the same components and definitions, then one entity made either by
// entity() and one set_ptr per value or by entity_with; both must tell every callback the
// same things in the same order and leave the same entity.
std::vector<Case> Cases() {
  return {
      {"nothing listens", [](kecs::world&, Log&) {}},
      {"one-term observers of add and set", [](kecs::world& w, Log& log) { ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet}); }},
      {"one-term observers of set and remove",
       [](kecs::world& w, Log& log) { ObserveEach(w, log, {kecs::OnSet, kecs::OnRemove}); }},
      {"an observer of two terms",
       [](kecs::world& w, Log& log) {
         ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet});
         w.observer<const Alpha, const Gamma>("Both").event(kecs::OnAdd).event(kecs::OnSet).each(
             [&log](kecs::entity e, const Alpha& a, const Gamma& g) {
               log.push_back("both " + std::to_string(a.value) + " " + std::to_string(g.value) + " beta " +
                             ValueOf(e, e.world().id<Beta>()));
             });
       }},
      {"an observer of a pattern",
       [](kecs::world& w, Log& log) {
         w.observer_builder("Any").with(kecs::Wildcard).event(kecs::OnSet).run([&log](kecs::iter& it) {
           while (it.next()) {
             kecs::world world = it.world();
             log.push_back("any " + Name(world, it.event_id()) + " type " + std::to_string(it.entity(0).type().size()));
           }
         });
       }},
      {"an observer of an absent component",
       [](kecs::world& w, Log& log) {
         w.observer_builder("NotExtra").with<Alpha>().with<Extra>().not_().event(kecs::OnAdd).run([&log](kecs::iter& it) {
           while (it.next()) log.push_back("alpha without extra, gamma " + ValueOf(it.entity(0), it.world().id<Gamma>()));
         });
       }},
      {"hooks",
       [](kecs::world& w, Log& log) {
         ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet});
         w.component<Beta>()
             .on_add([&log](kecs::entity e, Beta&) { log.push_back("hook add beta, gamma " + ValueOf(e, e.world().id<Gamma>())); })
             .on_set([&log](kecs::entity e, Beta& b) {
               log.push_back("hook set beta " + std::to_string(b.x) + " alpha " + ValueOf(e, e.world().id<Alpha>()));
             });
       }},
      {"a component that brings another",
       [](kecs::world& w, Log& log) {
         ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet});
         w.component<Beta>().add(kecs::With, w.id<Extra>());
       }},
      {"an observer that deletes the entity",
       [](kecs::world& w, Log& log) {
         ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet});
         w.observer<const Beta>("Deleter").event(kecs::OnSet).each([&log](kecs::entity e, const Beta&) {
           log.push_back("deleting");
           e.destruct();
         });
       }},
      {"an observer that adds a component",
       [](kecs::world& w, Log& log) {
         ObserveEach(w, log, {kecs::OnAdd, kecs::OnSet});
         w.observer<const Alpha>("Adder").event(kecs::OnSet).each([](kecs::entity e, const Alpha&) {
           e.set(Extra{7});
         });
       }},
      {"an observer made by an observer",
       [](kecs::world& w, Log& log) {
         w.observer<const Alpha>("Maker").event(kecs::OnSet).each([&log](kecs::entity e, const Alpha&) {
           kecs::world world = e.world();
           world.observer<const Gamma>("Made").event(kecs::OnAdd).event(kecs::OnSet).each(
               [&log](kecs::entity, const Gamma& g) { log.push_back("made hears gamma " + std::to_string(g.value)); });
         });
       }},
      {"a scope", [](kecs::world& w, Log&) { w.set_scope(w.entity("::Parent")); }},
  };
}

struct Made {
  Log log;
  kecs::entity_t entity = 0;
  std::vector<kecs::id_t> type;
  std::string values;
  std::int32_t table_count = 0;
};

Made MakeOne(const Case& setup, bool at_once, bool deferred) {
  Made made;
  kecs::world w;
  w.component<Alpha>();
  w.component<Beta>();
  w.component<Gamma>();
  w.component<Extra>();
  w.entity().set(Alpha{-1});  // an entity before, so ids are not the first ones
  setup.prepare(w, made.log);
  const Alpha alpha{11};
  const Beta beta{2.5f, -3.0f};
  const Gamma gamma{0.125};
  // Not in id order: the events follow this order.
  const std::vector<kecs::world::value_ref> values = {
      {w.id<Gamma>(), sizeof gamma, &gamma}, {w.id<Alpha>(), sizeof alpha, &alpha}, {w.id<Beta>(), sizeof beta, &beta}};
  if (deferred) w.defer_begin();
  if (at_once) {
    const kecs::result<kecs::entity> result = w.entity_with(values);
    EXPECT_TRUE(result.ok()) << result.error();
    made.entity = result.value().id();
  } else {
    kecs::entity e = w.entity();
    for (const auto& v : values) (void)e.set_ptr(v.id, v.size, v.value);
    made.entity = e.id();
  }
  if (deferred) w.defer_end();
  kecs::entity e = w.entity(made.entity);
  if (e.is_alive()) {
    made.type = e.type();
    for (kecs::id_t id : {w.id<Alpha>(), w.id<Beta>(), w.id<Gamma>(), w.id<Extra>()}) made.values += ValueOf(e, id) + ";";
  }
  made.table_count = w.table_count();
  // A later entity gets the same id either way.
  made.values += std::to_string(w.entity().id());
  return made;
}

TEST(EntityWith, TellsEveryCallbackWhatOneSetAtATimeTells) {
  for (const Case& setup : Cases()) {
    for (bool deferred : {false, true}) {
      SCOPED_TRACE(std::string(setup.name) + (deferred ? ", deferred" : ""));
      const Made one_by_one = MakeOne(setup, false, deferred);
      const Made at_once = MakeOne(setup, true, deferred);
      EXPECT_EQ(at_once.log, one_by_one.log);
      EXPECT_EQ(at_once.entity, one_by_one.entity);
      EXPECT_EQ(at_once.type, one_by_one.type);
      EXPECT_EQ(at_once.values, one_by_one.values);
      EXPECT_EQ(at_once.table_count, one_by_one.table_count);
    }
  }
}

TEST(EntityWith, ObserversHearTheValueOfEachSetInOrder) {
  const Made made = MakeOne(Cases()[1], true, false);
  // Each add shows the constructed value, each set the given one, in the order given.
  EXPECT_EQ(made.log, (Log{"add Gamma 0.000000", "set Gamma 0.125000", "add Alpha 0", "set Alpha 11",
                           "add Beta 0.000000,0.000000", "set Beta 2.500000,-3.000000"}));
}

// The price of placing the entity at once: a callback that looks at the other components
// finds those still to come there, constructed, where one set at a time has them absent.
TEST(EntityWith, CallbacksFindTheValuesStillToComeConstructed) {
  for (bool at_once : {false, true}) {
    kecs::world w;
    w.component<Alpha>();
    w.component<Beta>();
    std::string seen;
    w.observer<const Alpha>("Look").event(kecs::OnSet).each([&](kecs::entity e, const Alpha&) {
      seen = ValueOf(e, e.world().id<Beta>());
    });
    const Alpha alpha{1};
    const Beta beta{2, 3};
    const std::vector<kecs::world::value_ref> values = {{w.id<Alpha>(), sizeof alpha, &alpha}, {w.id<Beta>(), sizeof beta, &beta}};
    if (at_once) {
      ASSERT_TRUE(w.entity_with(values).ok());
      EXPECT_EQ(seen, "0.000000,0.000000");
    } else {
      kecs::entity e = w.entity();
      for (const auto& v : values) ASSERT_TRUE(e.set_ptr(v.id, v.size, v.value).ok());
      EXPECT_EQ(seen, "absent");
    }
  }
}

TEST(EntityWith, ChangeDetectionSeesTheNewRow) {
  kecs::world w;
  w.component<Alpha>();
  w.component<Beta>();
  auto watch = w.query_builder().with<Alpha>().with<Beta>().cached().build();
  w.entity().set(Alpha{1}).set(Beta{1, 1});
  kecs::iter walk = watch.iterate();
  while (walk.next()) {
  }
  EXPECT_FALSE(watch.changed());
  const Alpha alpha{2};
  const Beta beta{3, 4};
  const std::vector<kecs::world::value_ref> values = {{w.id<Alpha>(), sizeof alpha, &alpha}, {w.id<Beta>(), sizeof beta, &beta}};
  ASSERT_TRUE(w.entity_with(values).ok());
  EXPECT_TRUE(watch.changed());
  EXPECT_EQ(watch.count(), 2);
  watch.destruct();
}

TEST(EntityWith, RefusesBadValuesMakingNothing) {
  kecs::world w;
  w.component<Alpha>();
  struct Marker {};
  const kecs::entity_t tag = w.entity().id();
  const Alpha alpha{1};
  const std::uint32_t before = w.entity_index_limit();
  const struct {
    const char* name;
    kecs::world::value_ref ref;
  } cases[] = {
      {"wrong size", {w.id<Alpha>(), sizeof alpha + 1, &alpha}},
      {"no value", {w.id<Alpha>(), sizeof alpha, nullptr}},
      {"no data", {tag, 0, &alpha}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<kecs::world::value_ref> values = {{w.id<Alpha>(), sizeof alpha, &alpha}, c.ref};
    EXPECT_FALSE(w.entity_with(values).ok());
    EXPECT_EQ(w.entity_index_limit(), before);
  }
}

}  // namespace
