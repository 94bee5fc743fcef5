#pragma once

// The bench tool's collector of per-pass GPU times, pipeline statistics and shader
// invocation totals, fed by the renderer's pass callbacks from render frame 5 on.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "game/app/tools/internal/bench_report.h"

namespace kemlin::app::tools {

struct PipelineStats {
  std::uint64_t vertices = 0;
  std::uint64_t primitives = 0;
  std::uint64_t vertex_invocations = 0;
  std::uint64_t triangles = 0;
  std::uint64_t fragment_invocations = 0;
  std::uint64_t compute_invocations = 0;
  std::uint64_t task_invocations = 0;
  std::uint64_t mesh_invocations = 0;
  std::uint64_t mesh_primitives = 0;
};

inline constexpr std::array<const char*, 9> kPipelineStatNames = {
    "vertices",          "primitives",       "vertex_invocations", "triangles",       "fragment_invocations",
    "compute_invocations", "task_invocations", "mesh_invocations",   "mesh_primitives"};

// The nine counters in the order of kPipelineStatNames.
std::array<std::uint64_t, 9> PipelineValues(const PipelineStats& stats);

// The pseudo-pass under which the renderer reports a whole frame's GPU time.
inline constexpr std::string_view kFramePass = "(frame)";

struct GpuPassStats {
  std::uint32_t min_frame = 5;
  std::map<std::string, std::map<std::uint32_t, double>, std::less<>> times;
  std::map<std::string, PipelineStats, std::less<>> pass_stats;
  std::map<std::uint32_t, PipelineStats> frame_stats;
  std::map<std::string, std::uint64_t> shader_totals;
  bool has_pipeline_stats = false;

  void AddPassTime(std::string_view pass, std::uint32_t frame, double ms);
  void AddPipelineStats(std::string_view pass, std::uint32_t frame, const PipelineStats& stats);
  void AddShaderStats(std::string_view pass, std::string_view shaders, std::uint32_t frame, const PipelineStats& stats);
  // Pass summaries, "gpu_frame_ms" samples, shader totals and pipeline counters.
  void AddPassResults(BenchReport& report) const;
};

void AddPassCounter(BenchReport& report, const std::string& pass, std::string_view stat, std::uint64_t value);
void SetCounter(BenchReport& report, std::string_view name, std::uint64_t value);
void AddPipelineTotals(const PipelineStats& totals, BenchReport& report);

}  // namespace kemlin::app::tools
