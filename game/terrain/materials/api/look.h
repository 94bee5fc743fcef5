// The compiled material look: six ground layers with their pattern parameters, and the
// shading rules the terrain shader blends them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kemlin::terrain::materials {

// The layer count the terrain shaders take.
inline constexpr std::size_t kGroundLayers = 6;
inline constexpr std::size_t kMaxBiomes = 8;

enum class PatternKind : std::uint8_t { blades = 0, pebbles = 1, cracks = 2, ripples = 3, drifts = 4, cobbles = 5 };

struct Rgb {
  float r = 0, g = 0, b = 0;
};

struct BladesParams {
  Rgb dark, light;
  float brightness_base = 0, brightness_gain = 0, height_base = 0, height_blades = 0, height_patch = 0,
        roughness = 0;
};
struct PebblesParams {
  Rgb ground;
  float ground_base = 0, ground_gain = 0, pebble_edge = 0, pebble_solid = 0, pebble_above = 0;
  Rgb pebble;
  float pebble_base = 0, pebble_gain = 0, height_base = 0, height_noise = 0, height_pebble = 0, roughness = 0;
};
struct CracksParams {
  float crack_warp = 0, crack_width = 0, strata_warp = 0;
  Rgb color;
  float tone_base = 0, tone_noise = 0, tone_strata = 0, crack_dark = 0, tint = 0, tint_r = 0, tint_g = 0,
        height_base = 0, height_crack_noise = 0, height_crack = 0, roughness_base = 0, roughness_gain = 0;
};
struct RipplesParams {
  Rgb color;
  float tone_base = 0, tone_ripple = 0, tone_fine = 0, height_base = 0, height_ripple = 0, height_fine = 0,
        roughness = 0;
};
struct DriftsParams {
  Rgb color;
  float tone_base = 0, tone_gain = 0, height_base = 0, height_noise = 0, height_fine = 0, roughness = 0;
};
struct CobblesParams {
  float edge_width = 0, doming = 0;
  Rgb dark, light, gap;
  float height_base = 0, height_gain = 0, roughness_base = 0, roughness_gain = 0;
};

// One ground layer. Only the block of its own pattern holds values; the others stay zero.
struct GroundParams {
  std::uint32_t seed = 0;
  float relief = 0;
  PatternKind kind = PatternKind::blades;
  BladesParams blades;
  PebblesParams pebbles;
  CracksParams cracks;
  RipplesParams ripples;
  DriftsParams drifts;
  CobblesParams cobbles;
};

// std140 records copied byte for byte into the terrain shader's constants.
struct TerrainBiome {
  float tint[3];
  float edge_cm;
  float cover[8];
  float bare;
  float jitter_cm;
  float pad[2];
};
struct TerrainRoles {
  std::uint32_t lawn, bare, hollow, ridge, ridge_spared, slope, cliff, meadow_map, macro_map, soil;
  std::uint32_t biome_count;
  std::uint32_t pad;
  float steps[6][4];  // per layer: hollow, ridge, cliff, slope
  float marks[6][4];  // per layer: lawn, bare, ridge_spared, 0
};
struct TerrainShading {
  TerrainBiome biomes[kMaxBiomes];
  float hollow_gain, hollow_max, ridge_gain, ridge_max, slope_start, slope_full, cliff_start, cliff_full, cliff_noise,
      bare_start, bare_full, height_blend_depth, height_scale, hex_sharpness, hex_height_bias, triplanar_flat,
      flat_roughness, meadow_mid, meadow_gain, meadow_scale_m;
  TerrainRoles roles;
};
static_assert(sizeof(TerrainBiome) == 64 && sizeof(TerrainRoles) == 240 && sizeof(TerrainShading) == 832);
static_assert(offsetof(TerrainShading, hollow_gain) == 512 && offsetof(TerrainShading, meadow_scale_m) == 588 &&
              offsetof(TerrainShading, roles) == 592 && offsetof(TerrainRoles, steps) == 48 &&
              offsetof(TerrainRoles, marks) == 144);

struct CompiledLook {
  float cavity_strength = 0;
  float cavity_min = 0;
  TerrainShading shading{};
  std::vector<GroundParams> layers;
  std::vector<std::string> names;
  std::vector<std::string> matters;
  std::string error;  // empty after a successful compile
};

// Compiles a material look buffer the data-reload service has verified. The record is reset
// first; the compile succeeded exactly when `error` is empty (then six layers).
void CompileLook(CompiledLook& look, const void* buffer);

// The built-in material look's buffer (the one in force until a data file is accepted).
const void* BuiltInMaterialLook();

}  // namespace kemlin::terrain::materials
