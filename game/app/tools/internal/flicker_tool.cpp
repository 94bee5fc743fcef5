#include "game/app/tools/internal/flicker_tool.h"

#include <utility>

#include "engine/log/api/log.h"
#include "game/app/tools/internal/frame_images.h"

namespace kemlin::app::tools {

std::optional<std::uint32_t> TemporalHistoryLength(const kecs::world&) { return std::nullopt; }

std::array<std::string, 3> FlickerImagePaths(const std::string& report_path) {
  // Only a dot of the file name ends the stem: "runs.v2/out" keeps its folder.
  const std::size_t slash = report_path.find_last_of("/\\");
  const std::size_t dot = report_path.rfind('.');
  const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = in_name ? report_path.substr(0, dot) : report_path;
  return {stem + ".flicker-0.png", stem + ".flicker-1.png", stem + ".flicker-2.png"};
}

Flicker::Flicker(kecs::world world, const Launch& launch, std::unique_ptr<BenchServiceLookup> services,
                 HistoryLengthLookup history)
    : world_(world),
      from_(launch.flicker_from),
      count_(launch.flicker_count),
      report_path_(launch.bench),
      services_(std::move(services)),
      history_(std::move(history)) {}

Flicker::~Flicker() = default;

bool Flicker::Start(std::string& error) {
  if (HasWindow(world_)) {
    error = "--flicker reads frames back: offscreen runs only (--headless --offscreen=WxH)";
    return false;
  }
  return true;
}

void Flicker::Measured(std::uint64_t frames_before, double) {
  render_landed_ = true;
  if (frames_before > 0) Sample(frames_before - 1);
}

void Flicker::AfterFrame(std::uint64_t, std::uint64_t frames_after) {
  if (frames_after > 0 && !render_landed_) Sample(frames_after - 1);
}

void Flicker::Sample(std::uint64_t frame) {
  // The window's end without overflow: frame - from < count.
  if (frame < from_ || frame - from_ >= count_) return;
  const BenchServices found = services_->Find(world_);
  if (found.diagnostics == nullptr || found.frames == nullptr) return;
  const OutputExtent size = found.frames->OutputSize();
  width_ = size.width;
  height_ = size.height;
  std::swap(pixels_[0], pixels_[1]);
  std::swap(pixels_[1], pixels_[2]);
  std::swap(luma_[0], luma_[1]);
  std::swap(luma_[1], luma_[2]);
  pixels_[2] = found.diagnostics->ReadBackFrame();
  FrameLumaInto(pixels_[2], luma_[2]);
  if (++read_backs_ < 3) return;

  const double fraction = PixelFlicker(luma_[0], luma_[1], luma_[2]);
  const std::optional<std::uint32_t> length = history_ ? history_(world_) : std::nullopt;
  const std::uint32_t history = length.value_or(0xffffffffu);
  if (triples_ > 0 && history < last_history_) ++resets_;
  last_history_ = history;
  ++triples_;
  fraction_sum_ += fraction;
  if (fraction > kFlashFraction) {
    const bool after_reset = history < kShortHistory;
    ++(after_reset ? reset_flashes_ : flashes_);
    KEMLIN_LOG_INFO("flicker: flash at frame {}, {:.4f}% of pixels{}", frame - 1, 100.0 * fraction,
                    after_reset ? " (after a history reset)" : "");
  }
  if (fraction > max_fraction_) {
    max_fraction_ = fraction;
    worst_frame_ = frame - 1;
    worst_ = pixels_;
  }
}

void Flicker::AddMetrics(std::map<std::string, double>& metrics) {
  metrics["flicker.frames"] = static_cast<double>(triples_);
  metrics["flicker.flash_frames"] = static_cast<double>(flashes_);
  metrics["flicker.reset_flash_frames"] = static_cast<double>(reset_flashes_);
  metrics["flicker.resets"] = static_cast<double>(resets_);
  metrics["flicker.max_fraction"] = max_fraction_;
  metrics["flicker.mean_fraction"] = triples_ == 0 ? 0.0 : fraction_sum_ / static_cast<double>(triples_);
}

std::int32_t Flicker::Finish() {
  KEMLIN_LOG_INFO(
      "flicker: {} frame triples from frame {}, {} flashes (> {:.2f}% of pixels) + {} after {} history resets, "
      "worst {:.4f}% at frame {}",
      triples_, from_, flashes_, 100.0 * kFlashFraction, reset_flashes_, resets_, 100.0 * max_fraction_, worst_frame_);
  if (triples_ == 0) {
    KEMLIN_LOG_ERROR("--flicker: the run ended before frame {} + 3", from_);
    return 1;
  }
  if (report_path_.empty() || !(max_fraction_ > 0.0)) return 0;
  const std::array<std::string, 3> paths = FlickerImagePaths(report_path_);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (!WritePng(paths[k], width_, height_, worst_[k])) KEMLIN_LOG_WARNING("could not write {}", paths[k]);
  }
  return 0;
}

}  // namespace kemlin::app::tools
