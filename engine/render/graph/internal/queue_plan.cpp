#include "engine/render/graph/api/queue_plan.h"

#include <algorithm>

namespace kemlin::render::graph::detail {
namespace {

bool Lists(const PlannedPass& pass, std::uint32_t index) {
  return std::find(pass.deps.begin(), pass.deps.end(), index) != pass.deps.end();
}

constexpr std::uint8_t Op(QueueOp op) {
  return static_cast<std::uint8_t>(op);
}

}  // namespace

std::vector<std::uint8_t> PlanQueues(std::vector<PlannedPass>& passes, BuildReport& report) {
  const std::size_t count = passes.size();
  // An async pass overlaps only when the first graphics pass after it does not need it.
  std::vector<char> reach(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (passes[i].culled || passes[i].async == 0) continue;
    std::fill(reach.begin(), reach.end(), 0);
    bool demote = true;
    for (std::size_t j = i + 1; j < count; ++j) {
      if (passes[j].culled) continue;
      bool reached = Lists(passes[j], static_cast<std::uint32_t>(i));
      for (std::uint32_t dep : passes[j].deps) {
        if (dep < count && reach[dep] != 0) reached = true;
      }
      reach[j] = reached ? 1 : 0;
      if (passes[j].async != 0) continue;
      demote = reached;
      break;
    }
    if (demote) {
      passes[i].async = 0;
      report.onGraphics.emplace_back(passes[i].name, "no graphics pass to overlap");
    }
  }

  std::int32_t graphics_batch = 0, next_graphics_batch = 1, graphics_flushed = -1;
  bool graphics_dirty = true;
  std::int32_t compute_batch = -1, next_compute_batch = 0, compute_flushed = -1;
  bool compute_dirty = false;
  std::int32_t graphics_waited = -1, compute_waited = -1;
  std::vector<std::int32_t> batch(count, -1);

  const auto submit_graphics = [&](std::vector<std::uint8_t>& ops) {
    ops.push_back(Op(QueueOp::kSubmitGraphics));
    graphics_flushed = graphics_batch;
    graphics_batch = next_graphics_batch++;
    graphics_dirty = false;
  };
  const auto submit_compute = [&](std::vector<std::uint8_t>& ops) {
    ops.push_back(Op(QueueOp::kSubmitCompute));
    compute_flushed = compute_batch;
    compute_batch = -1;
    compute_dirty = false;
  };

  for (std::size_t j = 0; j < count; ++j) {
    PlannedPass& pass = passes[j];
    if (pass.culled) continue;
    const bool graphics = pass.async == 0;
    std::vector<std::uint8_t>& ops = pass.plan->ops;
    ops.clear();
    std::int32_t need = graphics ? -1 : 0;
    for (std::uint32_t dep : pass.deps) {
      if (dep >= count || dep == j || passes[dep].culled) continue;
      if ((passes[dep].async == 0) != graphics) need = std::max(need, batch[dep]);
    }
    if (need > (graphics ? graphics_waited : compute_waited)) {
      if (graphics) {
        if (need > compute_flushed) submit_compute(ops);
        if (graphics_dirty) submit_graphics(ops);
        ops.push_back(Op(QueueOp::kGraphicsWaitsCompute));
        graphics_waited = compute_flushed;
      } else {
        if (need > graphics_flushed) submit_graphics(ops);
        if (compute_dirty) submit_compute(ops);
        ops.push_back(Op(QueueOp::kComputeWaitsGraphics));
        compute_waited = graphics_flushed;
      }
      report.queueWaits.emplace_back(pass.name, pass.async);
    }
    if (graphics) {
      batch[j] = graphics_batch;
      graphics_dirty = true;
    } else {
      if (compute_batch < 0) compute_batch = next_compute_batch++;
      batch[j] = compute_batch;
      compute_dirty = true;
    }
    pass.plan->async = pass.async;
  }

  std::vector<std::uint8_t> trailing;
  if (compute_batch >= 0) {
    trailing.push_back(Op(QueueOp::kSubmitCompute));
    compute_flushed = compute_batch;
  }
  if (graphics_waited < compute_flushed) {
    trailing.push_back(Op(QueueOp::kGraphicsWaitsCompute));
    report.queueWaits.emplace_back(std::string(), 0);
  }
  return trailing;
}

std::int32_t AssignSegments(std::vector<PlannedPass>& passes, bool parallel,
                            std::uint32_t passes_per_segment, BuildReport& report) {
  std::int32_t segments = 0;
  std::uint32_t length = 0;
  std::uint8_t queue = 0;
  report.passSegments.clear();
  for (PlannedPass& pass : passes) {
    if (pass.culled) {
      report.passSegments.push_back(-1);
      continue;
    }
    if (segments == 0 || pass.async != queue || !pass.plan->ops.empty() ||
        (parallel && length >= passes_per_segment)) {
      ++segments;
      length = 0;
      queue = pass.async;
    }
    pass.plan->segment = segments - 1;
    report.passSegments.push_back(pass.plan->segment);
    ++length;
  }
  report.segmentCount = segments;
  return segments;
}

}  // namespace kemlin::render::graph::detail
