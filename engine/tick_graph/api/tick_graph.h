#pragma once

// The tick graph: runs the systems of the world's tick pipeline in place of the ECS
// library's own runner. The pipeline is cut into ops (runs of systems between sync
// points) exactly where the library cuts it; the systems of one op run side by side on
// the frame job pool, ordered only by the access they declare, each recording its
// commands on its own stage, and the stages are merged after the op in pipeline order,
// so the world changes the same way whatever thread ran which system when.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/jobs/api/graph.h"

namespace kecs {
class world;
}

namespace kemlin::jobs {

class TickGraph {
 public:
  struct Settings {
    graph::ScheduleOptions schedule{0, 50.0, 20.0, 1.25};  // workers 0: the frame pool's + 1
    bool parallel = false;  // plan as if every system cost the same and dispatch were free
    std::uint64_t seed = 0;
    bool shuffle = false;  // run each op's systems one at a time in a shuffled valid order
  };
  class Impl;

  TickGraph(const kecs::world& world, const Settings& settings);
  ~TickGraph();
  TickGraph(const TickGraph&) = delete;
  TickGraph& operator=(const TickGraph&) = delete;

  // One tick of the world's pipeline with delta time `dt`; false when the world should quit.
  bool Run(float dt);
  // Ticks this graph has run itself (the world's first frame is left to the library).
  std::uint64_t TicksRun() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// World singleton; `graph` is empty when the tick graph is switched off. The host copies
// the pointer once, after every module is imported.
struct TickRunner {
  std::shared_ptr<TickGraph> graph;
};

// What "KEMLIN_TICK_GRAPH" asks for: "off", "parallel", "shuffle:<decimal seed>", anything
// else the defaults. `valid` is false for "shuffle:" with no seed or a seed that is not
// a decimal number of at most 2^64 - 1.
struct TickGraphChoice {
  bool valid = true;
  bool off = false;
  TickGraph::Settings settings;
};
TickGraphChoice ParseTickGraphChoice(std::string_view value);

}  // namespace kemlin::jobs
