#include "engine/render/graph/api/queue_plan.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kemlin::render::graph::detail {
namespace {

using Ops = std::vector<std::uint8_t>;
using Waits = std::vector<std::pair<std::string, std::uint8_t>>;

PlannedPass P(std::string name, bool async, std::initializer_list<std::uint32_t> deps = {},
              bool culled = false) {
  PlannedPass pass;
  pass.name = std::move(name);
  pass.async = async ? 1 : 0;
  pass.deps = deps;
  pass.culled = culled ? 1 : 0;
  return pass;
}

TEST(PlanQueues, AsyncPassBetweenGraphicsPasses) {
  std::vector<PlannedPass> passes{P("G0", false), P("A1", true, {0}), P("G2", false),
                                  P("G3", false, {1})};
  BuildReport report;
  const Ops trailing = PlanQueues(passes, report);
  EXPECT_EQ(passes[1].plan->ops, (Ops{0, 3}));
  EXPECT_EQ(passes[1].plan->async, 1);
  EXPECT_TRUE(passes[2].plan->ops.empty());
  EXPECT_EQ(passes[3].plan->ops, (Ops{1, 0, 2}));
  EXPECT_TRUE(trailing.empty());
  EXPECT_EQ(report.queueWaits, (Waits{{"A1", 1}, {"G3", 0}}));
  EXPECT_TRUE(report.onGraphics.empty());
}

TEST(PlanQueues, IndependentAsyncPassWaitsAtTheEnd) {
  std::vector<PlannedPass> passes{P("G0", false), P("A1", true), P("G2", false)};
  BuildReport report;
  const Ops trailing = PlanQueues(passes, report);
  EXPECT_EQ(passes[1].plan->ops, (Ops{0, 3}));
  EXPECT_EQ(trailing, (Ops{1, 2}));
  EXPECT_EQ(report.queueWaits, (Waits{{"A1", 1}, {"", 0}}));
}

TEST(PlanQueues, AsyncPassesWithoutOverlapAreDemoted) {
  struct Case {
    std::vector<PlannedPass> passes;
    std::vector<std::string> demoted;
  };
  std::vector<Case> cases;
  cases.push_back({{P("A0", true), P("G1", false, {0})}, {"A0"}});
  cases.push_back({{P("G0", false), P("A1", true, {0})}, {"A1"}});
  cases.push_back({{P("A1", true), P("A2", true, {0}), P("G3", false, {1})}, {"A1", "A2"}});
  for (Case& c : cases) {
    BuildReport report;
    const Ops trailing = PlanQueues(c.passes, report);
    std::vector<std::string> demoted;
    for (const auto& [name, reason] : report.onGraphics) {
      EXPECT_EQ(reason, "no graphics pass to overlap");
      demoted.push_back(name);
    }
    EXPECT_EQ(demoted, c.demoted);
    for (const PlannedPass& pass : c.passes) {
      EXPECT_EQ(pass.plan->async, 0) << pass.name;
      EXPECT_TRUE(pass.plan->ops.empty()) << pass.name;
    }
    EXPECT_TRUE(trailing.empty());
    EXPECT_TRUE(report.queueWaits.empty());
  }
}

TEST(AssignSegments, SegmentLengthsWithAndWithoutParallelFor) {
  std::vector<PlannedPass> passes;
  for (int i = 0; i < 20; ++i) passes.push_back(P("G" + std::to_string(i), false));
  passes.insert(passes.begin() + 3, P("Culled", false, {}, true));
  BuildReport report;
  PlanQueues(passes, report);
  EXPECT_EQ(AssignSegments(passes, true, 8, report), 3);
  std::vector<int> lengths(3, 0);
  for (std::int32_t segment : report.passSegments) {
    if (segment >= 0) ++lengths[static_cast<std::size_t>(segment)];
  }
  EXPECT_EQ(lengths, (std::vector<int>{8, 8, 4}));
  EXPECT_EQ(report.passSegments[3], -1);
  EXPECT_EQ(report.passSegments.size(), 21u);
  EXPECT_EQ(AssignSegments(passes, false, 8, report), 1);
  EXPECT_EQ(report.segmentCount, 1);
}

TEST(AssignSegments, QueueChangesAndOperationsStartSegments) {
  std::vector<PlannedPass> passes{P("G0", false), P("A1", true, {0}), P("G2", false),
                                  P("G3", false, {1})};
  BuildReport report;
  PlanQueues(passes, report);
  EXPECT_EQ(AssignSegments(passes, false, 8, report), 4);
  EXPECT_EQ(report.passSegments, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace kemlin::render::graph::detail
