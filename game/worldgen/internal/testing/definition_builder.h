#pragma once

// Builds worldgen definition buffers field by field for tests, including buffers that
// lack required fields (which the generated builders refuse to make).

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/worldgen/internal/worldgen_generated.h"

namespace kemlin::worldgen::testing {

struct BandSpec {
  std::optional<std::string> name = "band";
  std::optional<std::int32_t> max_height_cm;
};

struct ErosionSpec {
  std::optional<std::int32_t> coast_inner_m, coast_outer_m, coast_wobble_m, ocean_floor_cm, sea_level_cm,
      erosion_passes, river_depth_max_cm, river_depth_min_cm, river_drop_cm, lake_depth_cm, basin_depth_cm;
  std::optional<float> erodibility, diffusion, river_area_m2, river_depth_factor, basin_volume_m3;
  std::optional<std::string> sea_matter = "water", lake_matter = "water", river_matter = "water";
};

struct DefinitionSpec {
  std::optional<std::int32_t> generator_version = 3;
  std::optional<std::string> height_noise = "FAkQ@B+kMIAw@BkNAAQ@BJBg@AEhEDAMAAPBBDA==";
  std::optional<std::int32_t> base_height_cm = 1800, height_scale_cm = 900;
  std::optional<std::vector<BandSpec>> bands = std::vector<BandSpec>{{"low", -200}, {"high", 2147483647}};
  std::optional<ErosionSpec> erosion = ErosionSpec{};
  const char* identifier = "KMWG";
};

inline std::vector<std::uint8_t> BuildDefinition(const DefinitionSpec& spec) {
  flatbuffers::FlatBufferBuilder fbb;
  auto string_of = [&](const std::optional<std::string>& s) {
    return s ? fbb.CreateString(*s) : flatbuffers::Offset<flatbuffers::String>();
  };
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<TerrainBand>>> bands;
  if (spec.bands) {
    std::vector<flatbuffers::Offset<TerrainBand>> offsets;
    for (const BandSpec& band : *spec.bands) {
      const auto name = string_of(band.name);
      const auto start = fbb.StartTable();
      if (band.name) fbb.AddOffset(TerrainBand::VT_NAME, name);
      if (band.max_height_cm) fbb.AddElement<std::int32_t>(TerrainBand::VT_MAX_HEIGHT_CM, *band.max_height_cm);
      offsets.push_back(flatbuffers::Offset<TerrainBand>(fbb.EndTable(start)));
    }
    bands = fbb.CreateVector(offsets);
  }
  flatbuffers::Offset<ErosionSettings> erosion;
  if (spec.erosion) {
    const ErosionSpec& e = *spec.erosion;
    const auto sea = string_of(e.sea_matter);
    const auto lake = string_of(e.lake_matter);
    const auto river = string_of(e.river_matter);
    const auto start = fbb.StartTable();
    auto add_int = [&](flatbuffers::voffset_t field, const std::optional<std::int32_t>& v) {
      if (v) fbb.AddElement<std::int32_t>(field, *v);
    };
    auto add_float = [&](flatbuffers::voffset_t field, const std::optional<float>& v) {
      if (v) fbb.AddElement<float>(field, *v);
    };
    add_int(ErosionSettings::VT_COAST_INNER_M, e.coast_inner_m);
    add_int(ErosionSettings::VT_COAST_OUTER_M, e.coast_outer_m);
    add_int(ErosionSettings::VT_COAST_WOBBLE_M, e.coast_wobble_m);
    add_int(ErosionSettings::VT_OCEAN_FLOOR_CM, e.ocean_floor_cm);
    add_int(ErosionSettings::VT_SEA_LEVEL_CM, e.sea_level_cm);
    add_int(ErosionSettings::VT_EROSION_PASSES, e.erosion_passes);
    add_float(ErosionSettings::VT_ERODIBILITY, e.erodibility);
    add_float(ErosionSettings::VT_DIFFUSION, e.diffusion);
    add_float(ErosionSettings::VT_RIVER_AREA_M2, e.river_area_m2);
    add_float(ErosionSettings::VT_RIVER_DEPTH_FACTOR, e.river_depth_factor);
    add_int(ErosionSettings::VT_RIVER_DEPTH_MAX_CM, e.river_depth_max_cm);
    add_int(ErosionSettings::VT_RIVER_DEPTH_MIN_CM, e.river_depth_min_cm);
    add_int(ErosionSettings::VT_RIVER_DROP_CM, e.river_drop_cm);
    add_int(ErosionSettings::VT_LAKE_DEPTH_CM, e.lake_depth_cm);
    add_float(ErosionSettings::VT_BASIN_VOLUME_M3, e.basin_volume_m3);
    add_int(ErosionSettings::VT_BASIN_DEPTH_CM, e.basin_depth_cm);
    if (e.sea_matter) fbb.AddOffset(ErosionSettings::VT_SEA_MATTER, sea);
    if (e.lake_matter) fbb.AddOffset(ErosionSettings::VT_LAKE_MATTER, lake);
    if (e.river_matter) fbb.AddOffset(ErosionSettings::VT_RIVER_MATTER, river);
    erosion = flatbuffers::Offset<ErosionSettings>(fbb.EndTable(start));
  }
  const auto noise = string_of(spec.height_noise);
  const auto start = fbb.StartTable();
  if (spec.generator_version) fbb.AddElement<std::int32_t>(WorldgenDef::VT_GENERATOR_VERSION, *spec.generator_version);
  if (spec.height_noise) fbb.AddOffset(WorldgenDef::VT_HEIGHT_NOISE, noise);
  if (spec.base_height_cm) fbb.AddElement<std::int32_t>(WorldgenDef::VT_BASE_HEIGHT_CM, *spec.base_height_cm);
  if (spec.height_scale_cm) fbb.AddElement<std::int32_t>(WorldgenDef::VT_HEIGHT_SCALE_CM, *spec.height_scale_cm);
  if (spec.bands) fbb.AddOffset(WorldgenDef::VT_BANDS, bands);
  if (spec.erosion) fbb.AddOffset(WorldgenDef::VT_EROSION, erosion);
  fbb.Finish(flatbuffers::Offset<WorldgenDef>(fbb.EndTable(start)), spec.identifier);
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace kemlin::worldgen::testing
