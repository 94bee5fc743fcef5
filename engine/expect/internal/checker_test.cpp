#include "engine/expect/api/checker.h"

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::expect::checker_test {

struct Unreflected {
  int v;
};
struct Walker {};

namespace {

std::vector<Expectation> Parse(const std::string& text) {
  kecs::result<std::vector<Expectation>> r = ParseExpectations(text);
  EXPECT_TRUE(r) << r.error();
  return r ? r.value() : std::vector<Expectation>{};
}

class CheckerWorld : public ::testing::Test {
 protected:
  CheckerWorld() {
    ecs::Register<ecs::Position>(w);
    w.component<Unreflected>(kecs::root);
    w.component<Walker>(kecs::root);
    walker = w.entity("walker").set(ecs::Position{0, 0, 0}).add<Walker>();
    other = w.entity().set(ecs::Position{10, 0, 0});
  }
  // Runs ticks 1..n, moving the walker one metre along x after each.
  void Run(Checker& checker, std::uint64_t n) {
    for (std::uint64_t tick = 1; tick <= n; ++tick) {
      walker.get_mut<ecs::Position>()->x = static_cast<double>(tick);
      checker.AfterTick(tick);
    }
  }
  kecs::world w;
  kecs::entity walker;
  kecs::entity other;
};

TEST_F(CheckerWorld, StartRefusesWhatItCannotTest) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"([{"name": "e", "at": 1, "component": "nowhere::Thing", "member": "x", "all": {">": 0}}])",
       "expectation \"e\": no component nowhere::Thing"},
      {R"([{"name": "e", "at": 1, "component": "walker", "member": "x", "all": {">": 0}}])",
       "expectation \"e\": no component walker"},
      {R"([{"name": "e", "at": 1, "component": "kemlin::expect::checker_test::Unreflected", "member": "v", "all": {">": 0}}])",
       "expectation \"e\": kemlin::expect::checker_test::Unreflected is not reflected (only persistent or replicated components are)"},
      {R"([{"name": "e", "at": 1, "component": "kemlin.ecs.Position", "member": "w", "all": {">": 0}}])",
       "expectation \"e\": kemlin.ecs.Position has no member w"},
      {R"([{"name": "e", "at": 1, "query": "::kemlin::Nothing", "count": {">": 0}}])",
       "expectation \"e\": the query does not parse: kemlin.Nothing"},
      {R"([{"name": "e", "at": 1, "query": "kemlin::expect::checker_test::Walker,", "component": "::kemlin::ecs::Position", "member": "x", "all": {">": 0}}])",
       "expectation \"e\": the query does not parse: kemlin.expect.checker_test.Walker,, kemlin.ecs.Position"},
  };
  for (const Case& c : cases) {
    Checker checker(w, Parse(c.json));
    EXPECT_EQ(checker.Start().value_or("(started)"), c.error) << c.json;
  }
}

TEST_F(CheckerWorld, TimingRulesAndMessages) {
  Checker checker(w, Parse(R"([
    {"name": "at-pass", "at": 2, "component": "kemlin::ecs::Position", "member": "x", "any": {"==": 2}},
    {"name": "at-fail", "at": 2, "component": "kemlin.ecs.Position", "member": "x", "all": {"<": 5}},
    {"name": "by-pass", "by": 4, "query": "kemlin.expect.checker_test.Walker", "component": "kemlin.ecs.Position", "member": "x", "all": {">=": 3}},
    {"name": "by-fail", "by": 3, "query": "kemlin.expect.checker_test.Walker", "component": "kemlin.ecs.Position", "member": "x", "all": {">": 50}},
    {"name": "during-fail", "during": [1, 5], "query": "kemlin.expect.checker_test.Walker", "component": "kemlin.ecs.Position", "member": "x", "all": {"<=": 2}},
    {"name": "during-pass", "during": [2, 3], "query": "kemlin.ecs.Position", "count": {"==": 2}},
    {"name": "none", "at": 1, "query": "kemlin.expect.checker_test.Walker, !kemlin.ecs.Position", "component": "kemlin.ecs.Position", "member": "x", "all": {">": 0}},
    {"name": "zero", "at": 1, "query": "kemlin.expect.checker_test.Walker, !kemlin.ecs.Position", "count": {"==": 0}},
    {"name": "any-none", "at": 1, "component": "kemlin.ecs.Position", "member": "y", "any": {">": 0, "<": 9}},
    {"name": "late", "at": 9, "query": "kemlin.ecs.Position", "count": {">": 0}}
  ])"));
  ASSERT_FALSE(checker.Start().has_value());
  Run(checker, 5);
  checker.Finish(5);
  EXPECT_EQ(checker.passed(), 4u);
  EXPECT_EQ(checker.failed(), 6u);
  EXPECT_EQ(checker.passed() + checker.failed(), 10u);
  // An entity without a name is shown by its index; "all" and "any" name the first in
  // query order, here the unnamed one (its table was made first).
  const std::string unnamed = "#" + std::to_string(kecs::entity_index(other.id()));
  const std::vector<std::string> expected = {
      "expectation \"none\" failed at tick 1: no entity matches; wants every kemlin.ecs.Position.x > 0",
      "expectation \"any-none\" failed at tick 1: 2 match, none pass; e.g. " + unnamed +
          " kemlin.ecs.Position.y = 0; wants some kemlin.ecs.Position.y < 9, > 0",
      "expectation \"at-fail\" failed at tick 2: " + unnamed +
          " kemlin.ecs.Position.x = 10; wants every kemlin.ecs.Position.x < 5",
      "expectation \"by-fail\" failed at tick 3: never held; last walker kemlin.ecs.Position.x = 3; wants every kemlin.ecs.Position.x > 50",
      "expectation \"during-fail\" failed at tick 3: walker kemlin.ecs.Position.x = 3; wants every kemlin.ecs.Position.x <= 2",
      "expectation \"late\" failed at tick 5: the replay ended after tick 5, before tick 9; wants count > 0",
  };
  ASSERT_EQ(checker.messages().size(), expected.size());
  EXPECT_EQ(checker.messages()[0], expected[0]);
  EXPECT_EQ(checker.messages()[1], expected[1]);
  EXPECT_EQ(checker.messages()[2], expected[2]);
  EXPECT_EQ(checker.messages()[3], expected[3]);
  EXPECT_EQ(checker.messages()[4], expected[4]);
  EXPECT_EQ(checker.messages()[5], expected[5]);
}

}  // namespace
}  // namespace kemlin::expect::checker_test
