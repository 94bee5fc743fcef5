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
