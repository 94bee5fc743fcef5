#include "engine/surface/internal/data.h"

#include <algorithm>

#include "engine/datareload/api/data_binding.h"
#include "engine/surface/internal/quality_data_file.h"
#include "engine/surface/internal/surface_rates_data_file.h"

namespace kemlin::surface {
namespace {

float Rate(float seconds) { return seconds > 0 ? 1.0f / seconds : 0.0f; }

}  // namespace

std::uint32_t SurfaceResolution(std::uint32_t value) { return std::max<std::uint32_t>(value / 32, 1) * 32; }

SurfaceTierRow ReadSurfaceTierRow(std::uint8_t tier) {
  SurfaceTierRow row;
  const auto* found = datareload::FindTierRow<config::TierSettings>(QualityData(), tier);
  if (found != nullptr) {
    row.resolution = found->resolution();
    row.max_uploads = found->max_uploads();
  }
  row.resolution = SurfaceResolution(row.resolution);
  return row;
}

SurfaceRates SurfaceRatesFromFade() {
  const config::SurfaceFade* fade = SurfaceRatesData();
  SurfaceRates rates;
  rates.wet_per_s = Rate(fade->dry_s());
  rates.snow_per_s = Rate(fade->snow_s());
  rates.burnt_per_s = Rate(fade->burnt_s());
  rates.trampled_per_s = Rate(fade->trampled_s());
  rates.soak_drain_mm_per_h = fade->soak_drain_mm_per_h();
  rates.soak_capacity_mm = fade->soak_capacity_mm();
  rates.coat_cover_mm = fade->coat_cover_mm();
  return rates;
}

}  // namespace kemlin::surface
