#include "game/app/tools/internal/capture_tool.h"

#include <utility>
#include <vector>

#include "engine/log/api/log.h"
#include "game/app/tools/internal/frame_images.h"

namespace kemlin::app::tools {

Capture::Capture(kecs::world world, std::string path, std::unique_ptr<BenchServiceLookup> services)
    : world_(world), path_(std::move(path)), services_(std::move(services)) {}

Capture::~Capture() = default;

std::int32_t Capture::Finish() {
  const BenchServices found = HasWindow(world_) ? BenchServices{} : services_->Find(world_);
  bool written = false;
  if (found.diagnostics != nullptr && found.frames != nullptr) {
    const std::vector<std::uint8_t> pixels = found.diagnostics->ReadBackFrame();
    const OutputExtent size = found.frames->OutputSize();
    written = WritePng(path_, size.width, size.height, pixels);
  }
  if (!written) {
    KEMLIN_LOG_ERROR("could not capture the last frame to {}", path_);
    return 1;
  }
  BenchTimeline* timeline = found.diagnostics->Timeline();
  if (timeline == nullptr) return 0;
  const std::int64_t late = timeline->CpuTimeline().pipelines_after_first_frame;
  if (late <= 0) return 0;
  KEMLIN_LOG_ERROR(
      "{} pipelines were created after the first frame: each stalls the frame that needs it. Create them at load "
      "(graph::PassPrecompile, docs/pipeline-cache.md)",
      late);
  return 1;
}

}  // namespace kemlin::app::tools
