#include <algorithm>
#include <cmath>

#include "engine/datareload/api/data_binding.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "game/terrain/sky_light/internal/quality_data_file.h"

namespace kemlin::terrain::sky_light {

SkyQuality ReadSkyQuality(std::uint8_t tier) {
  const auto* row = datareload::FindTierRow<config::TierSettings>(detail::QualityData(), tier);
  SkyQuality q;
  if (row == nullptr) return q;
  q.tiles_per_frame = row->sky_tiles_per_frame();
  float softness_deg = row->sun_horizon_softness_deg();
  if (!(softness_deg >= 0.1f)) softness_deg = 0.1f;  // NaN included
  q.horizon_softness = softness_deg * 0.017453292f;
  const float strength = row->sun_horizon_strength();
  q.horizon_strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  return q;
}

}  // namespace kemlin::terrain::sky_light
