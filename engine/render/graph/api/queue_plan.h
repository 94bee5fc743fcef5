#pragma once
// Queue planning: which async passes really overlap graphics work, the submissions and
// cross-queue waits before each pass, and the cut of kept passes into recording segments.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/graph/api/render_graph.h"

namespace kemlin::render::graph::detail {

struct PlannedPass {
  std::string name;
  std::uint8_t async = 0;
  std::uint8_t culled = 0;
  std::vector<std::uint32_t> deps;  // earlier planned passes this one follows
  std::shared_ptr<PassPlan> plan = std::make_shared<PassPlan>();
};

// Returns the operations to run after the last pass.
std::vector<std::uint8_t> PlanQueues(std::vector<PlannedPass>& passes, BuildReport& report);
// Returns the number of segments.
std::int32_t AssignSegments(std::vector<PlannedPass>& passes, bool parallel,
                            std::uint32_t passes_per_segment, BuildReport& report);

}  // namespace kemlin::render::graph::detail
