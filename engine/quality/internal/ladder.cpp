#include "engine/quality/internal/ladder.h"

#include <algorithm>
#include <string>

#include "engine/quality/internal/quality_data_file.h"

namespace kemlin::quality {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

const ladder::Quality* LadderData() { return QualityData(); }

Tier TierForGpu(const render::GpuDeviceInfo& gpu, const ladder::Quality& data) {
  const auto* rows = data.tiers();
  if (rows == nullptr || rows->size() == 0) return kLow;
  const std::uint64_t megabytes = gpu.video_memory / (1024 * 1024);
  std::optional<Tier> best;
  Tier lowest = kUltra;
  for (const ladder::TierSettings* row : *rows) {
    const Tier tier = static_cast<Tier>(row->tier());
    lowest = std::min(lowest, tier);
    const bool qualifies = megabytes >= row->min_vram_mb() && !(row->requires_discrete() && !gpu.discrete) &&
                           !(row->requires_mesh_shaders() && !gpu.mesh_shaders) &&
                           !(row->integrated_requires_mesh_shaders() && !gpu.mesh_shaders && !gpu.discrete);
    if (qualifies && (!best || tier > *best)) best = tier;
  }
  Tier result = best.value_or(lowest);
  if (data.gpus() == nullptr || gpu.gpu_name.empty()) return result;
  const std::string name = Lower(gpu.gpu_name);
  for (const ladder::GpuCeiling* entry : *data.gpus()) {
    const std::string match = Lower(entry->match()->string_view());
    if (!match.empty() && name.find(match) == std::string::npos) continue;
    const Tier ceiling = std::max(static_cast<Tier>(entry->max_tier()), lowest);
    return std::min(result, ceiling);
  }
  return result;
}

StartTier ChooseStartTier(const render::GpuDeviceInfo& gpu, const ladder::Quality& data,
                          const std::string& memory_path, Learning& learning) {
  StartTier start;
  start.full = TierForGpu(gpu, data);
  start.chosen = start.full;
  render::GpuDeviceInfo features = gpu;
  features.gpu_name.clear();
  learning.features_tier = TierForGpu(features, data);
  learning.gpu = gpu.gpu_name;
  learning.path = memory_path;
  const std::optional<RememberedTier> remembered = ReadTierMemory(memory_path);
  if (remembered && remembered->gpu == learning.gpu) {
    const Tier capped = std::min(learning.features_tier, remembered->tier);
    if (capped != start.chosen) {
      start.chosen = capped;
      start.remembered = true;
    }
  }
  return start;
}

}  // namespace kemlin::quality
