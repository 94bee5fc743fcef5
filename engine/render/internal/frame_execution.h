#pragma once

// The texts the render frame logs once per change.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/render/api/records.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"

namespace kemlin::render {

// "render graph:" then each planned pass (" (culled)", " (async)"), " | P skipped: why"
// and " | P on graphics: why".
std::string BuildLogText(const graph::BuildReport& report);
// "transient memory: ... | quality <tier>" cut at 255 characters; the tier names "low" to
// "ultra" (0 to 3).
std::string TransientMemoryText(const graph::TransientStatistics& statistics, std::uint8_t tier);

// Logs `text` (Info) when it differs from `last`, which then holds it. True when logged.
bool LogWhenNew(std::string& last, std::string text);

}  // namespace kemlin::render
