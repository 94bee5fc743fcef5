// A sky light quality buffer as the reload service may hand it over after any edit: the
// apply operation never crashes, and an accepted table gives finite settings in range for
// every tier whatever its numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/datareload/api/data_file.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "libs/kecs/api/kecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kemlin::datareload::QualityFileRegistry& registry = kemlin::datareload::GetQualityFileRegistry();
  static kecs::world world;
  const auto* entry = static_cast<decltype(&registry.entries[0])>(nullptr);
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (std::strcmp(registry.entries[i].json_path, "game/terrain/sky_light/internal/quality.json") == 0)
      entry = &registry.entries[i];
  }
  if (entry == nullptr) std::abort();
  if (!entry->apply(world, std::as_bytes(std::span<const std::uint8_t>(data, size))).empty()) return 0;
  for (std::uint8_t tier = 0; tier < 4; ++tier) {
    const kemlin::terrain::sky_light::SkyQuality q = kemlin::terrain::sky_light::ReadSkyQuality(tier);
    if (!(q.horizon_softness > 0.0f) || !(q.horizon_strength >= 0.0f && q.horizon_strength <= 1.0f)) std::abort();
  }
  return 0;
}
