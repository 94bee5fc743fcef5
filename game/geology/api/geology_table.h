#pragma once

// The compiled geology rules: the rows every matter of the rules is named through, the beds
// from the top down, the ore veins, and the structure, water and soil values. Row references
// are 16-bit indices into the rows, 0xFFFF for none.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/geology/api/geology_layout.h"

namespace kemlin::geology {

namespace config {
struct Geology;  // the data file's root (internal/geology.fbs)
}

using GeoRow = shader::GeoRow;

inline constexpr std::uint16_t kNoRow = 0xFFFF;
// The compiler's limits.
inline constexpr std::size_t kMaxRows = 256;
inline constexpr std::size_t kMaxStrata = 32;
inline constexpr std::size_t kMaxVeins = 32;

struct StratumRecord {
  std::uint16_t rock_row = kNoRow;
  std::uint16_t weathered_row = kNoRow;
  float thickness_m = 0;
  float thickness_var = 0;
  float porosity = 0;
};

// Ten 32-bit words, the layout of `GeoVein` except the 16-bit ore row.
struct VeinRecord {
  std::uint16_t ore_row = kNoRow;
  std::uint16_t pad = 0;
  std::uint32_t host_mask = 0xFFFFFFFFu;  // bit i: stratum i may hold the vein
  float inv_scale = 0;
  float band_lo = 0;
  float band_hi = 0;
  float depth_min_m = 0;
  float depth_max_m = 0;
  float grade = 0;
  float halo_widen = -1;  // -1: no soil halo
  float halo_share = 0;
};
static_assert(sizeof(VeinRecord) == 40);

struct GeologyTable {
  std::vector<std::string> row_names;  // the index here is the row index
  std::vector<GeoRow> rows;
  std::vector<StratumRecord> strata;
  std::vector<VeinRecord> veins;
  float datum_m = 0;
  float dip_x = 0;
  float dip_z = 0;
  float fold_scale_m = 1;
  float fold_amp_m = 0;
  float lens_scale_m = 1;
  float table_depth_m = 0;
  float table_depth_per_m = 0;
  std::uint16_t pore_wet_row = kNoRow;
  std::uint16_t pore_dry_row = kNoRow;
  std::uint16_t humus_row = kNoRow;
  float soil_depth_m = 0;
  float soil_slope_loss = 0;
  float humus_top = 0;
  std::uint32_t noise_per_point = 0;  // worst-case noise samples per point

  // Kept by the geology module; a compile carries them over.
  std::uint32_t generation = 0;
  std::string last_error;
  const config::Geology* compiled_root = nullptr;
};

// The rules compiled once per process from the built-in default (generation 1); never
// follows edits of geology.json. Safe to call from any thread.
const GeologyTable& BuiltInRules();

}  // namespace kemlin::geology
