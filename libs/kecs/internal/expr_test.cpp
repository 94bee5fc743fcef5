#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/kecs/api/expr.h"

namespace kexpr {

struct Position {
  float x, y, z;
};
struct Velocity {
  float x;
};
struct Mass {
  float value;
};
struct Tag {};
struct Likes {};
struct Config {
  int level;
};

}  // namespace kexpr

namespace {

using namespace kexpr;

std::vector<kecs::entity_t> Matches(const kecs::query& q) {
  std::vector<kecs::entity_t> out;
  kecs::iter it = q.iterate();
  while (it.next()) {
    for (int i = 0; i < it.count(); ++i) out.push_back(it.entities()[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Expressions : public ::testing::Test {
 protected:
  Expressions() {
    w.component<Position>(kecs::root);
    w.component<Velocity>(kecs::root);
    w.component<Mass>(kecs::root);
    w.component<Tag>(kecs::root);
    w.component<Likes>(kecs::root);
    w.component<Config>(kecs::root);
    bob = w.entity("::people::bob");
    a = w.entity().set(Position{1, 0, 0}).set(Velocity{1}).id();
    b = w.entity().set(Position{2, 0, 0}).id();
    c = w.entity().set(Position{3, 0, 0}).add<Tag>().id();
    d = w.entity().set(Velocity{4}).set(Mass{1}).id();
    e = w.entity().add(w.id<Likes>(), bob.id()).id();
    bob.set(Config{7});
  }
  kecs::world w;
  kecs::entity bob;
  kecs::entity_t a = 0, b = 0, c = 0, d = 0, e = 0;
};

TEST_F(Expressions, TermsMatchLikeBuiltQueries) {
  struct Case {
    const char* expr;
    std::vector<kecs::entity_t> expected;
  };
  const std::vector<Case> cases = {
      {"kexpr.Position", {a, b, c}},
      {"kexpr.Position, kexpr.Velocity", {a}},
      {"kexpr.Position,!kexpr.Tag", {a, b}},
      {"kexpr.Tag || kexpr.Mass", {c, d}},
      {"kexpr.Position, ?kexpr.Velocity", {a, b, c}},
      {"(kexpr.Likes, *)", {e}},
      {"(kexpr.Likes, people.bob)", {e}},
      {"(kexpr.Likes, _)", {e}},
      {"  kexpr.Position ,kexpr.Velocity($this) ", {a}},
  };
  for (const Case& k : cases) {
    kecs::result<kecs::query> q = kecs::query_from_expr(w, k.expr);
    ASSERT_TRUE(q.ok()) << k.expr << ": " << q.error();
    std::vector<kecs::entity_t> expected = k.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Matches(q.value()), expected) << k.expr;
    q.value().destruct();
  }
}

TEST_F(Expressions, WildcardTermsEndWhenTheirMatchesDo) {
  // f holds two Likes pairs: a plain or optional wildcard yields one result for each,
  // an optional one without a match yields one result, an Or chain one result per row.
  kecs::entity ann = w.entity("::people::ann");
  const kecs::entity_t f = w.entity().set(Position{5, 0, 0}).add(w.id<Likes>(), bob.id()).add(w.id<Likes>(), ann.id()).id();
  struct Case {
    const char* expr;
    std::vector<kecs::entity_t> expected;
  };
  const std::vector<Case> cases = {
      {"kexpr.Position, (kexpr.Likes, *)", {f, f}},
      {"kexpr.Position, ?(kexpr.Likes, *)", {a, b, c, f, f}},
      {"kexpr.Position, kexpr.Tag || (kexpr.Likes, *)", {c, f}},
      {"kexpr.Position, (kexpr.Likes, *) || kexpr.Tag", {c, f}},
  };
  for (const Case& k : cases) {
    kecs::result<kecs::query> q = kecs::query_from_expr(w, k.expr);
    ASSERT_TRUE(q.ok()) << k.expr << ": " << q.error();
    // Capped, so a walk that never ends fails here instead of hanging.
    std::vector<kecs::entity_t> rows;
    kecs::iter it = q.value().iterate();
    int results = 0;
    while (results < 100 && it.next()) {
      ++results;
      for (int i = 0; i < it.count(); ++i) rows.push_back(it.entities()[i]);
    }
    if (results == 100) it.fini();
    std::sort(rows.begin(), rows.end());
    std::vector<kecs::entity_t> expected = k.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << k.expr;
    q.value().destruct();
  }
  // An optional wildcard alone once walked every table without end.
  for (const char* expr : {"?*", "?_"}) {
    kecs::result<kecs::query> q = kecs::query_from_expr(w, expr);
    ASSERT_TRUE(q.ok()) << expr << ": " << q.error();
    kecs::iter it = q.value().iterate();
    int results = 0;
    while (results < 100000 && it.next()) ++results;
    EXPECT_LT(results, 100000) << expr;
    if (results == 100000) it.fini();
    q.value().destruct();
  }
}

TEST_F(Expressions, SymbolsWithDotsAndFixedSources) {
  // A component registered under another path is still found by its symbol.
  struct Local {
    int v;
  };
  w.component<Local>("::elsewhere::Local");
  kecs::result<kecs::query> q = kecs::query_from_expr(w, "elsewhere.Local");
  ASSERT_TRUE(q.ok()) << q.error();
  q.value().destruct();

  // A fixed source: the term reads bob's Config, so every Position row matches.
  kecs::result<kecs::query> fixed = kecs::query_from_expr(w, "kexpr.Position, kexpr.Config(people.bob)");
  ASSERT_TRUE(fixed.ok()) << fixed.error();
  EXPECT_EQ(Matches(fixed.value()).size(), 3u);
  kecs::iter it = fixed.value().iterate();
  ASSERT_TRUE(it.next());
  EXPECT_FALSE(it.is_self(1));
  EXPECT_EQ(it.field<Config>(1)->level, 7);
  it.fini();
  fixed.value().destruct();
}

TEST_F(Expressions, RefusedWithAReason) {
  struct Case {
    const char* expr;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"", "empty"},
      {"   ", "empty"},
      {"kexpr.Nothing", "no entity \"kexpr.Nothing\""},
      {"kexpr.Position,", "expected a name"},
      {"kexpr.Position kexpr.Velocity", "expected \",\""},
      {"[in] kexpr.Position", "access modifiers"},
      {"kexpr.Position($x)", "variables"},
      {"$x", "variables"},
      {"(kexpr.Likes *)", "inside a pair"},
      {"(kexpr.Likes, *", "after a pair"},
      {"kexpr.Position(people.bob, people.bob)", "one entity"},
      {"kexpr.Position(*)", "one entity"},
      {"!kexpr.Tag || kexpr.Mass", "do not combine"},
      {"kexpr.Position(people.bob", "after a source"},
  };
  for (const Case& k : cases) {
    kecs::query_desc desc;
    desc.terms.push_back({});
    kecs::result<void> r = kecs::parse_query_expr(w, k.expr, desc);
    EXPECT_FALSE(r.ok()) << k.expr;
    EXPECT_NE(r.error().find(k.fragment), std::string::npos) << k.expr << ": " << r.error();
    EXPECT_EQ(desc.terms.size(), 1u) << "a refused expression added terms: " << k.expr;
  }
  // More terms than a query holds.
  std::string many = "kexpr.Position";
  for (int i = 0; i < kecs::kMaxFields; ++i) many += ", kexpr.Position";
  kecs::result<kecs::query> q = kecs::query_from_expr(w, many);
  EXPECT_FALSE(q.ok());
}

}  // namespace
