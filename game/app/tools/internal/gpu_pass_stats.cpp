#include "game/app/tools/internal/gpu_pass_stats.h"

#include <vector>

namespace kemlin::app::tools {

namespace {

void Accumulate(PipelineStats& into, const PipelineStats& add) {
  into.vertices += add.vertices;
  into.primitives += add.primitives;
  into.vertex_invocations += add.vertex_invocations;
  into.triangles += add.triangles;
  into.fragment_invocations += add.fragment_invocations;
  into.compute_invocations += add.compute_invocations;
  into.task_invocations += add.task_invocations;
  into.mesh_invocations += add.mesh_invocations;
  into.mesh_primitives += add.mesh_primitives;
}

// The counter a shader stage's invocations are counted under; null for other stages.
struct StageCounter {
  std::string_view stage;
  const char* counter;
  std::uint64_t PipelineStats::*value;
};
constexpr StageCounter kStages[] = {
    {"vertex", "vertex_invocations", &PipelineStats::vertex_invocations},
    {"fragment", "fragment_invocations", &PipelineStats::fragment_invocations},
    {"compute", "compute_invocations", &PipelineStats::compute_invocations},
    {"amplification", "task_invocations", &PipelineStats::task_invocations},
    {"mesh", "mesh_invocations", &PipelineStats::mesh_invocations},
};

}  // namespace

std::array<std::uint64_t, 9> PipelineValues(const PipelineStats& s) {
  return {s.vertices,           s.primitives,          s.vertex_invocations,
          s.triangles,          s.fragment_invocations, s.compute_invocations,
          s.task_invocations,   s.mesh_invocations,    s.mesh_primitives};
}

void GpuPassStats::AddPassTime(std::string_view pass, std::uint32_t frame, double ms) {
  if (frame < min_frame) return;
  auto found = times.find(pass);
  if (found == times.end()) found = times.emplace(std::string(pass), std::map<std::uint32_t, double>{}).first;
  found->second[frame] = ms;
}

void GpuPassStats::AddPipelineStats(std::string_view pass, std::uint32_t frame, const PipelineStats& stats) {
  if (frame < min_frame) return;
  auto found = pass_stats.find(pass);
  if (found == pass_stats.end()) found = pass_stats.emplace(std::string(pass), PipelineStats{}).first;
  Accumulate(found->second, stats);
  Accumulate(frame_stats[frame], stats);
  has_pipeline_stats = true;
}

void GpuPassStats::AddShaderStats(std::string_view pass, std::string_view shaders, std::uint32_t frame,
                                  const PipelineStats& stats) {
  if (frame < min_frame) return;
  while (true) {
    const std::size_t end = shaders.find(';');
    const std::string_view item = shaders.substr(0, end);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view stage = item.substr(0, equals);
      const std::string_view shader = item.substr(equals + 1);
      for (const StageCounter& entry : kStages) {
        if (entry.stage != stage) continue;
        const std::uint64_t value = stats.*entry.value;
        if (value != 0) {
          std::string key = "shader/";
          key.append(pass).append("/").append(shader).append("/").append(entry.counter);
          shader_totals[key] += value;
        }
        break;
      }
    }
    if (end == std::string_view::npos) break;
    shaders.remove_prefix(end + 1);
  }
}

void AddPassCounter(BenchReport& report, const std::string& pass, std::string_view stat, std::uint64_t value) {
  if (value == 0) return;
  report.counters["pass/" + pass + "/" + std::string(stat)] = static_cast<double>(value);
}

void SetCounter(BenchReport& report, std::string_view name, std::uint64_t value) {
  report.counters[std::string(name)] = static_cast<double>(value);
}

void AddPipelineTotals(const PipelineStats& totals, BenchReport& report) {
  const auto values = PipelineValues(totals);
  for (std::size_t i = 0; i < values.size(); ++i) SetCounter(report, kPipelineStatNames[i], values[i]);
}

void GpuPassStats::AddPassResults(BenchReport& report) const {
  for (const auto& [pass, by_frame] : times) {
    std::vector<double> series;
    series.reserve(by_frame.size());
    for (const auto& entry : by_frame) series.push_back(entry.second);
    if (pass == kFramePass) {
      report.samples["gpu_frame_ms"] = std::move(series);
    } else {
      report.passes[pass] = Summarize(std::move(series));
    }
  }
  for (const auto& [name, total] : shader_totals) report.counters[name] = static_cast<double>(total);
  if (!has_pipeline_stats) return;
  PipelineStats totals;
  for (const auto& [pass, stats] : pass_stats) {
    Accumulate(totals, stats);
    const auto values = PipelineValues(stats);
    for (std::size_t i = 0; i < values.size(); ++i) AddPassCounter(report, pass, kPipelineStatNames[i], values[i]);
  }
  AddPipelineTotals(totals, report);
}

}  // namespace kemlin::app::tools
