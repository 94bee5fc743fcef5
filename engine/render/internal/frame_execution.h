#pragma once

// The texts the render frame logs once per change, and the CPU timeline it fills.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"

namespace kemlin::render {

// The render frame's CPU figures (ms); -1 in the pipeline figures until they are known.
struct FrameCpuTimeline {
  std::uint64_t frames = 0;
  double build_ms = 0.0;
  double execute_ms = 0.0;
  double submit_ms = 0.0;
  std::int64_t pipelines_since_first_frame = -1;
  std::int64_t pipelines_at_first_frame = -1;
  std::int64_t second_pipeline_statistic = -1;
};

// "render graph:" then each planned pass (" (culled)", " (async)"), " | P skipped: why"
// and " | P on graphics: why".
std::string BuildLogText(const graph::BuildReport& report);
// "transient memory: ... | quality <tier>" cut at 255 characters; the tier names "low" to
// "ultra" (0 to 3).
std::string TransientMemoryText(const graph::TransientStatistics& statistics, std::uint8_t tier);

// Logs `text` (Info) when it differs from `last`, which then holds it. True when logged.
bool LogWhenNew(std::string& last, std::string text);

}  // namespace kemlin::render
