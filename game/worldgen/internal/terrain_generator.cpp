#include "game/worldgen/api/terrain_generator.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "game/worldgen/internal/worldgen_embedded.h"
#include "game/worldgen/internal/worldgen_generated.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {

// Member order fixes destruction: the noise node goes before the bytes.
struct TerrainGenerator::Impl {
  const WorldgenDef* root = nullptr;
  std::vector<std::uint8_t> bytes;
  knoise::SmartNode noise;
  std::uint64_t identity = 0;

  ~Impl() { noise.reset(); }
};

namespace {

constexpr std::size_t kMaxBands = 256;

std::int32_t VersionOf(const WorldgenDef& root) { return root.generator_version(); }

}  // namespace

std::uint32_t SimdFeatureCap(std::uint8_t simd_level) {
  switch (simd_level) {
    case 1: return 14;
    case 2: return 126;
    case 3: return 1022;
    case 4: return 16382;
    case 5: return 0x1C000;
    default: return 0xFFFFFFFFu;
  }
}

std::optional<TerrainGenerator> MakeTerrainGenerator(const std::uint8_t* bytes, std::size_t size,
                                                     std::uint8_t simd_level) {
  if (bytes == nullptr || size == 0) return std::nullopt;
  auto impl = std::make_shared<TerrainGenerator::Impl>();
  impl->bytes.assign(bytes, bytes + size);

  // The verifier also checks the required fields, each band's name and the matter names.
  flatbuffers::Verifier verifier(impl->bytes.data(), impl->bytes.size());
  if (impl->bytes.size() < 12 || !WorldgenDefBufferHasIdentifier(impl->bytes.data()) ||
      !VerifyWorldgenDefBuffer(verifier)) {
    return std::nullopt;
  }
  impl->root = GetWorldgenDef(impl->bytes.data());
  impl->identity = XXH3_64bits(impl->bytes.data(), impl->bytes.size());

  const auto* bands = impl->root->bands();
  if (bands->size() < 1 || bands->size() > kMaxBands) return std::nullopt;
  for (flatbuffers::uoffset_t i = 0; i + 1 < bands->size(); ++i) {
    if (bands->Get(i + 1)->max_height_cm() < bands->Get(i)->max_height_cm()) return std::nullopt;
  }

  const auto* noise_text = impl->root->height_noise();
  impl->noise = knoise::NewFromEncodedNodeTree(std::string_view(noise_text->c_str(), noise_text->size()),
                                               SimdFeatureCap(simd_level));
  if (!impl->noise) return std::nullopt;
  return TerrainGenerator(std::move(impl));
}

std::span<const std::byte> BuiltinWorldgenDefinition() { return data::worldgen_default(); }

TerrainParams TerrainGenerator::Params(const ecs::WorldSeed& world_seed) const {
  const WorldgenDef& root = *impl_->root;
  const auto version = static_cast<std::uint32_t>(VersionOf(root));
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                              static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)};
  const ErosionSettings& erosion = *root.erosion();
  TerrainParams params;
  params.noise_seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(XXH3_64bits_withSeed(le, 4, world_seed.seed)));
  params.base_height_cm = root.base_height_cm();
  params.height_scale_cm = root.height_scale_cm();
  // 64-bit so that extreme settings cannot overflow; the result is a lower bound of heights.
  const std::int64_t floor_cm = static_cast<std::int64_t>(std::min(erosion.ocean_floor_cm(), erosion.sea_level_cm())) -
                                erosion.river_depth_max_cm() - 50;
  params.floor_cm = static_cast<std::int32_t>(std::clamp<std::int64_t>(floor_cm, INT32_MIN, INT32_MAX));
  return params;
}

TerrainParams::Range TerrainParams::HeightRange(const TerrainParams& params) {
  // The relief reaches 1.875 times the height scale each way from the base.
  const double a = std::abs(static_cast<double>(params.height_scale_cm)) * 1.875 + 100.0;
  const double base = params.base_height_cm;
  const double low = std::min(static_cast<double>(params.floor_cm) - 100.0, base - a);
  return {static_cast<float>(low / 100.0), static_cast<float>((base + a) / 100.0)};
}

std::vector<std::int32_t> TerrainGenerator::BandMaxHeights() const {
  std::vector<std::int32_t> heights;
  for (const TerrainBand* band : *impl_->root->bands()) heights.push_back(band->max_height_cm());
  return heights;
}

std::uint64_t TerrainGenerator::Identity() const { return impl_->identity; }
const WorldgenDef& TerrainGenerator::Root() const { return *impl_->root; }
const knoise::Node& TerrainGenerator::Noise() const { return *impl_->noise; }
std::int32_t TerrainGenerator::GeneratorVersion() const { return VersionOf(*impl_->root); }

bool TerrainGenerator::AcceptsWorld(const ecs::WorldSeed& world_seed) const {
  return static_cast<std::int64_t>(world_seed.generator_version) == static_cast<std::int64_t>(GeneratorVersion());
}

std::uint8_t TerrainGenerator::BandOf(std::int32_t height_cm) const {
  const auto* bands = impl_->root->bands();
  const flatbuffers::uoffset_t last = bands->size() - 1;
  for (flatbuffers::uoffset_t i = 0; i < last; ++i) {
    if (height_cm <= bands->Get(i)->max_height_cm()) return static_cast<std::uint8_t>(i);
  }
  return static_cast<std::uint8_t>(last);
}

}  // namespace kemlin::worldgen
