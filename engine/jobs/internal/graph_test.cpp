#include "engine/jobs/api/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kemlin::jobs::graph {
namespace {

Node MakeNode(std::string name, std::int32_t phase = 0, std::vector<std::string> after = {},
              std::vector<std::uint64_t> writes = {}, std::vector<std::uint64_t> reads = {},
              bool alone = false) {
  Node node;
  node.name = std::move(name);
  node.phase = phase;
  node.after = std::move(after);
  node.writes = std::move(writes);
  node.reads = std::move(reads);
  node.alone = alone;
  return node;
}

TEST(GraphTest, ErrorsCarryTheirMessagesAndNodes) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::vector<Issue> errors;
  };
  const std::vector<Case> cases = {
      {"no name",
       {MakeNode("a"), MakeNode("b"), MakeNode("c"), MakeNode("")},
       {{IssueKind::NoName, "node 3 has no name", 3, -1}}},
      {"duplicate",
       {MakeNode("X"), MakeNode("Y"), MakeNode("X")},
       {{IssueKind::DuplicateName, "two nodes are called 'X'", 0, 2}}},
      {"missing and empty after",
       {MakeNode("B", 0, {"Y", ""})},
       {{IssueKind::MissingAfter, "'B' runs after 'Y', which is no node", 0, -1},
        {IssueKind::MissingAfter, "'B' runs after '', which is no node", 0, -1}}},
      {"later phase",
       {MakeNode("A", 2), MakeNode("B", 1, {"A"})},
       {{IssueKind::LaterPhase, "'B' runs after 'A', which is in a later phase", 1, 0}}},
      {"self cycle",
       {MakeNode("Q"), MakeNode("A", 0, {"A"})},
       {{IssueKind::Cycle, "`after` edges form a cycle: 'A' -> 'A'", 1, 1}}},
      {"three-node cycle",
       {MakeNode("Z", 0, {"Y"}), MakeNode("Y", 0, {"X"}), MakeNode("X", 0, {"Z"})},
       {{IssueKind::Cycle, "`after` edges form a cycle: 'X' -> 'Y' -> 'Z' -> 'X'", 2, 0}}},
      {"every naming error at once, no cycle search",
       {MakeNode(""), MakeNode("D"), MakeNode("D", 0, {"nope"}), MakeNode("E", 0, {"E"})},
       {{IssueKind::NoName, "node 0 has no name", 0, -1},
        {IssueKind::DuplicateName, "two nodes are called 'D'", 1, 2},
        {IssueKind::MissingAfter, "'D' runs after 'nope', which is no node", 2, -1}}},
  };
  for (const Case& c : cases) {
    Graph graph(c.nodes);
    ASSERT_EQ(graph.errors.size(), c.errors.size()) << c.what;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(graph.errors[i].kind, c.errors[i].kind) << c.what;
      EXPECT_EQ(graph.errors[i].message, c.errors[i].message) << c.what;
      EXPECT_EQ(graph.errors[i].first, c.errors[i].first) << c.what;
      EXPECT_EQ(graph.errors[i].second, c.errors[i].second) << c.what;
    }
    EXPECT_TRUE(graph.order.empty()) << c.what;
    EXPECT_TRUE(graph.warnings.empty()) << c.what;
    EXPECT_TRUE(graph.ShuffledOrder(7).empty()) << c.what;
  }
}

TEST(GraphTest, AfterNamingADuplicateBindsToTheFirst) {
  Graph graph({MakeNode("X"), MakeNode("X"), MakeNode("C", 0, {"X"})});
  ASSERT_EQ(graph.errors.size(), 1u);
  EXPECT_EQ(graph.errors[0].kind, IssueKind::DuplicateName);
  // No MissingAfter: the name resolved to node 0.
}

TEST(GraphTest, OrderFollowsPhaseThenIndex) {
  Graph empty({});
  EXPECT_TRUE(empty.order.empty());
  EXPECT_TRUE(empty.errors.empty());
  EXPECT_TRUE(empty.warnings.empty());

  Graph graph({MakeNode("late", 2), MakeNode("early", 1), MakeNode("early2", 1),
               MakeNode("after_late", 2, {"late"}), MakeNode("first_of_2", 2)});
  ASSERT_TRUE(graph.errors.empty());
  EXPECT_EQ(graph.order, (std::vector<std::int32_t>{1, 2, 0, 3, 4}));
  for (std::size_t p = 0; p < graph.order.size(); ++p)
    EXPECT_EQ(graph.position[graph.order[p]], static_cast<std::int32_t>(p));
}

TEST(GraphTest, ConflictsAreOrderedAndWarnedOnlyWithinAPhase) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::vector<std::string> warnings;
    bool ordered;  // node 1 must run after node 0
  };
  const std::vector<Case> cases = {
      {"same phase, same write",
       {MakeNode("A", 0, {}, {5}), MakeNode("B", 0, {}, {5})},
       {"'A' and 'B' touch the same data and are ordered only by input order"},
       true},
      {"write meets read",
       {MakeNode("A", 0, {}, {}, {9}), MakeNode("B", 0, {}, {9, 9})},
       {"'A' and 'B' touch the same data and are ordered only by input order"},
       true},
      {"different phases", {MakeNode("A", 0, {}, {5}), MakeNode("B", 1, {}, {5})}, {}, true},
      {"reads only", {MakeNode("A", 0, {}, {}, {5}), MakeNode("B", 0, {}, {}, {5})}, {}, false},
      {"after already orders", {MakeNode("A", 0, {}, {5}), MakeNode("B", 0, {"A"}, {5})}, {}, true},
      {"alone, no shared data",
       {MakeNode("A", 0, {}, {1}), MakeNode("B", 0, {}, {2}, {}, true)},
       {},
       true},
      {"disjoint", {MakeNode("A", 0, {}, {1}), MakeNode("B", 0, {}, {2})}, {}, false},
  };
  for (const Case& c : cases) {
    Graph graph(c.nodes);
    ASSERT_TRUE(graph.errors.empty()) << c.what;
    std::vector<std::string> warnings;
    for (const Issue& issue : graph.warnings) {
      EXPECT_EQ(issue.kind, IssueKind::InputOrder);
      warnings.push_back(issue.message);
    }
    EXPECT_EQ(warnings, c.warnings) << c.what;
    EXPECT_EQ(graph.Reaches(0, 1), c.ordered) << c.what;
    EXPECT_FALSE(graph.Reaches(1, 0)) << c.what;
    // The reduction holds the edge once, even when both an after edge and a conflict give it.
    EXPECT_EQ(graph.successors[0].size(), c.ordered ? 1u : 0u) << c.what;
    EXPECT_EQ(graph.predecessors[1].size(), c.ordered ? 1u : 0u) << c.what;
  }
}

TEST(GraphTest, ReductionDropsImpliedEdges) {
  // a -> b -> c by after, and a conflicts with c: a -> c is implied and not kept.
  Graph graph({MakeNode("a", 0, {}, {1}), MakeNode("b", 0, {"a"}), MakeNode("c", 0, {"b"}, {1})});
  ASSERT_TRUE(graph.errors.empty());
  EXPECT_TRUE(graph.warnings.empty());
  EXPECT_EQ(graph.successors[0], (std::vector<std::int32_t>{1}));
  EXPECT_EQ(graph.successors[1], (std::vector<std::int32_t>{2}));
  EXPECT_TRUE(graph.Reaches(0, 2));
  EXPECT_EQ(graph.row_words, 1u);
}

TEST(GraphTest, ShuffledOrderIsReproducibleAndValid) {
  std::vector<Node> nodes;
  for (int i = 0; i < 70; ++i) {
    std::vector<std::string> after;
    if (i % 7 != 0) after.push_back("n" + std::to_string(i - 1));
    nodes.push_back(MakeNode("n" + std::to_string(i), 0, after, {static_cast<std::uint64_t>(i % 5 == 0 ? 100 : i)}));
  }
  Graph graph(nodes);
  ASSERT_TRUE(graph.errors.empty());
  EXPECT_EQ(graph.row_words, 2u);
  const auto first = graph.ShuffledOrder(12345);
  EXPECT_EQ(first, graph.ShuffledOrder(12345));
  std::vector<std::int32_t> position(nodes.size());
  ASSERT_EQ(first.size(), nodes.size());
  for (std::size_t i = 0; i < first.size(); ++i) position[first[i]] = static_cast<std::int32_t>(i);
  for (std::size_t a = 0; a < nodes.size(); ++a) {
    for (std::size_t b = 0; b < nodes.size(); ++b) {
      if (graph.Reaches(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b))) {
        ASSERT_LT(position[a], position[b]) << a << " before " << b;
      }
    }
  }
  bool differs = false;
  for (std::uint64_t seed = 1; seed < 5 && !differs; ++seed) differs = graph.ShuffledOrder(seed) != first;
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace kemlin::jobs::graph
