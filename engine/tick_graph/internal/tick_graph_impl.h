#pragma once

// The tick graph's working data: the ops of the last build with their graphs, plans and
// executors, the per-slot stages, and the marks that make every system run at most once
// per tick, also across a rebuild in the middle of a tick.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/jobs/api/graph.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::jobs {

class Scheduler;

class TickGraph::Impl {
 public:
  struct Op {
    bool immediate = false;
    std::vector<kecs::entity_t> systems;
    std::vector<double> times;  // microseconds, exponential average; 0: not measured
    std::vector<graph::Node> nodes;
    std::vector<std::uint8_t> exclusive;
    // Start-up systems keep their place (they shape the cuts) but run in the first frame only.
    std::vector<std::uint8_t> start_only;
    std::unique_ptr<graph::Graph> graph;
    std::unique_ptr<graph::Executor> executor;
    std::vector<std::function<void()>> functions;
    std::vector<std::uint8_t> done;
  };

  Impl(const kecs::world& world, const Settings& settings);
  ~Impl();

  bool Run(float dt);
  void RunSystem(Op& op, std::size_t index);
  void Rebuild();
  void Replan();
  std::vector<kecs::entity_t> CollectSystems() const;

  // Called when the world ends before the tick graph: the stages go with it.
  void WorldEnding();
  struct FiniLink;

  kecs::world world;
  Settings settings;
  kecs::query pipeline_query;
  std::vector<kecs::entity_t> systems;
  std::int32_t build = 0;
  std::int32_t op_count = 0;
  std::int32_t system_count = 0;
  std::int32_t alone_count = 0;
  std::int32_t parallel_ops = 0;
  std::uint64_t tick = 0;
  std::vector<Op> ops;
  absl::flat_hash_map<kecs::entity_t, std::uint64_t> last_tick;
  std::vector<kecs::world> stages;
  float delta_time = 0;
  Scheduler* scheduler = nullptr;

 private:
  std::int32_t Workers() const;
  void RunOp(std::size_t k);
  std::size_t Resume();

  std::shared_ptr<FiniLink> link_;
  bool world_gone_ = false;
};

// A system's stored run time after a new sample (microseconds): the sample itself when
// nothing was stored yet, else an exponential average weighing the sample 0.1.
double AverageSystemTime(double stored, double sample);

// The SplitMix64 step.
std::uint64_t SplitMix64(std::uint64_t x);

}  // namespace kemlin::jobs
