// The GPU records the terrain shaders and the terrain's CPU side share, written once in the
// common subset of C++ and GLSL (libs/shader_common). Constant records are std140,
// structured ones std430; the CPU fills them byte for byte, so every member keeps the
// shaders' name and offset (the C++ side checks each size and the offsets that padding
// could move).
//
// A descriptor handle is 8 bytes {bindless heap index, 0}; 0 means no resource.
#ifndef KEMLIN_GAME_TERRAIN_SHADERS_TERRAIN_RECORDS_H
#define KEMLIN_GAME_TERRAIN_SHADERS_TERRAIN_RECORDS_H

#include "libs/shader_common/api/shader_common.h"

// KT_HANDLE and KT_EQ stay defined for the headers that add records of their own
// (sky_light/shaders/sky_records.h).
#ifdef __cplusplus
#include <cstddef>
namespace kemlin::terrain::gpu {
using namespace kemlin::shader_common;
struct DescriptorHandle {
  std::uint32_t index = 0;
  std::uint32_t zero = 0;
  friend bool operator==(const DescriptorHandle&, const DescriptorHandle&) = default;
};
#define KT_HANDLE DescriptorHandle
#define KT_EQ(T) friend bool operator==(const T&, const T&) = default;
#else
#define KT_HANDLE uvec2
#define KT_EQ(T)
#endif

// Sampler of the wind clipmap the grass pass hands to the near ground.
struct WindSampler {
  KT_HANDLE field;
  uint cascade_count;
  uint layer_count;
  vec4 cascades[3];  // origin x, origin z, 1 / texel size in metres, 0
  vec4 layer_heights_m;
  vec2 mean_mps;
  float mean_gust;
  uint resolution;
  KT_EQ(WindSampler)
};

// Everything a terrain or grass shader knows of the clipmap.
struct ClipmapConstants {
  KT_HANDLE height_pages;
  KT_HANDLE biome_pages;
  KT_HANDLE page_table;
  KT_HANDLE clipmap;
  KT_HANDLE update_tiles;
  KT_HANDLE clipmap_srv;
  KT_HANDLE draw_args;
  KT_HANDLE draw_tiles_rw;
  KT_HANDLE draw_tiles;
  int noise_seed;
  uint gpu_worldgen;
  uint update_tile_count;
  uint level_count;
  float min_height_m;
  float max_height_m;
  ivec4 levels[5];               // origin x, origin z in texels of the level, 0, 0
  ivec4 biome_max_height_cm[4];  // 16 bands, unused ones 2147483647
  uint biome_count;
  int base_height_cm;
  int height_amplitude_cm;
  uint vis_kind;
  KT_HANDLE vis_buffer;
  KT_HANDLE hdr_out;
  KT_HANDLE ambient_occlusion;
  uvec2 ao_size;
  KT_HANDLE indirect_diffuse;
  ivec2 rt_origin;
  KT_HANDLE rt_vertices;
  KT_HANDLE rt_indices;
  KT_HANDLE rt_albedo;
  KT_HANDLE material_tiles;
  uvec4 layers[4];  // slot i's handle: component pair (2i mod 4) of layers[i / 2]
  WindSampler lawn_wind;
  KT_HANDLE contact_shadows;
  KT_HANDLE lawn_look;
  KT_EQ(ClipmapConstants)
};

// Parameters of every terrain dispatch and draw.
struct TerrainDraw {
  KT_HANDLE clipmap;
  KT_HANDLE draw_args;
  KT_HANDLE draw_tiles_rw;
  KT_HANDLE draw_tiles;
  KT_EQ(TerrainDraw)
};

// One of the 4096 page table entries: entry (z mod 64) * 64 + (x mod 64).
struct PageEntry {
  int chunk_x;
  int chunk_z;
  int page;  // -1: no page
  uint pad;
  KT_EQ(PageEntry)
};

// An 8 x 8 texel tile of one level to refresh; x and z are its first texel.
struct UpdateTile {
  uint level;
  int x;
  int z;
  uint pad;
  KT_EQ(UpdateTile)
};

// Lane i of every row belongs to grass species i.
struct GrassSpeciesTable {
  vec4 weight_base, weight_lush, patchiness, height, width, lean, taper, tint_shift, head_start, head_width,
      head_mix, color_r, color_g, color_b, head_r, head_g, head_b, head2_r, head2_g, head2_b, indicator_row,
      indicator_lo, indicator_hi, indicator_boost, indicator_r, indicator_g, indicator_b;
  KT_EQ(GrassSpeciesTable)
};

struct LawnLook {
  vec3 base;
  float clump_lush;
  vec3 lush;
  float tuft_lush;
  vec3 faded;
  float clump_tint;
  vec3 straw;
  float tuft_tint;
  float blade_tint, meadow_tint, meadow_lush, faded_bias, sheen_grazing, texture_min, texture_max, blade_width_m,
      gap_start, flat_up, flat_gain, beach_margin_m, beach_gain, shade_base, shade_gain, sheen_roughness, sky_seen,
      glow, canopy_lean, canopy_norm;
  KT_EQ(LawnLook)
};

struct TrampleLook {
  float radius_m, spacing_m, settle_s, bend, damping, frequency, contact_base, contact_gain;
  KT_EQ(TrampleLook)
};

struct GrassLook {
  float height_lush_base, height_lush_gain, height_random_base, height_random_gain, lean_base, lean_gain,
      lean_height_base, lean_height_gain, arch, width_base_m, width_gain_m, taper, width_lod1, width_lod2,
      shrink_start, thin_start, min_ground_up, beach_margin_m;
  float wind_drag, wind_sample_height, sway_lean, sway_wind_full_mps, sway_hz, sway_spread;
  float tint_random, dry_base, dry_gain, straw_root, shade_base, shade_gain, gust_shade, root_to_tip;
  float canopy_base, canopy_gain, roughness, roughness_dry, root_ambient, root_direct, root_shade_end,
      dry_transmission, leaf_tint_r, leaf_tint_g, leaf_tint_b, transmit_back, transmit_forward, forward_power,
      transmit_end, sheen_f0, sheen_grazing;
  float shell_layers, shell_reach, shell_fade, shell_height, shell_base_t, shell_top_t, shell_top_cover, shell_cell_m,
      shell_base_in;
  uint species_count;
  float max_height;
  float clump_size_m, clump_jitter, clump_pull, clump_dome, clump_splay, clump_height_base, clump_height_gain,
      clump_tint, cover_min, cover_full, root_soil_base, root_soil_gain, root_soil_end;
  float reactive;
  float sway_coherence, sway_gust_floor, sway_height_power, sway_beat;
  float pad2, pad3;
  GrassSpeciesTable species;
  LawnLook lawn;
  TrampleLook trample;
  KT_EQ(GrassLook)
};

// Layer records of the four producers (slots 0 to 3).
struct SkyLayer {
  KT_HANDLE sky;
  KT_HANDLE horizon;
  uint sun_a0;
  uint sun_a1;
  float sun_t;
  float sun_q;
  float sun_inv_soft;
  float sun_strength;
  uvec2 pad;
  KT_EQ(SkyLayer)
};

// The compiled material look's shading rules; the materials module owns its fields.
struct TerrainShading {
  vec4 words[52];
  KT_EQ(TerrainShading)
};

struct MaterialLayer {
  KT_HANDLE albedo;
  KT_HANDLE normal;
  uint layers;
  uint flags;  // bit 0 hex tiling, bit 1 triplanar
  uvec2 pad;
  vec4 mean[6];
  TerrainShading shading;
  KT_EQ(MaterialLayer)
};

struct CanopyCascade {
  vec2 origin;
  float texel_m;
  float inv_texel_m;
  KT_EQ(CanopyCascade)
};

struct CanopyLook {
  float start_m, inv_fade_m, albedo_r, albedo_g, albedo_b, floor_shade, self_shadow, hotspot_power, ambient,
      clump_contrast, transmit, forward_power, floor_sky, look_pad0, look_pad1, look_pad2;
  KT_EQ(CanopyLook)
};

struct CanopyLayer {
  KT_HANDLE canopy;
  uint valid;
  uint pad;
  CanopyCascade cascades[4];
  CanopyLook look;
  KT_EQ(CanopyLayer)
};

struct ErosionLayer {
  KT_HANDLE delta;
  uvec2 pad;
  KT_EQ(ErosionLayer)
};

#ifdef __cplusplus
static_assert(sizeof(WindSampler) == 96 && offsetof(WindSampler, cascades) == 16 &&
              offsetof(WindSampler, mean_mps) == 80 && offsetof(WindSampler, resolution) == 92);
static_assert(sizeof(ClipmapConstants) == 512);
static_assert(offsetof(ClipmapConstants, noise_seed) == 72 && offsetof(ClipmapConstants, levels) == 96 &&
              offsetof(ClipmapConstants, biome_max_height_cm) == 176 && offsetof(ClipmapConstants, biome_count) == 240 &&
              offsetof(ClipmapConstants, vis_kind) == 252 && offsetof(ClipmapConstants, vis_buffer) == 256 &&
              offsetof(ClipmapConstants, ao_size) == 280 && offsetof(ClipmapConstants, rt_origin) == 296 &&
              offsetof(ClipmapConstants, material_tiles) == 328 && offsetof(ClipmapConstants, layers) == 336 &&
              offsetof(ClipmapConstants, lawn_wind) == 400 && offsetof(ClipmapConstants, contact_shadows) == 496 &&
              offsetof(ClipmapConstants, lawn_look) == 504);
static_assert(sizeof(TerrainDraw) == 32);
static_assert(sizeof(PageEntry) == 16);
static_assert(sizeof(UpdateTile) == 16);
static_assert(sizeof(GrassSpeciesTable) == 432 && sizeof(LawnLook) == 144 && sizeof(TrampleLook) == 32);
static_assert(offsetof(LawnLook, lush) == 16 && offsetof(LawnLook, straw) == 48 && offsetof(LawnLook, blade_tint) == 64);
static_assert(sizeof(GrassLook) == 928);
static_assert(offsetof(GrassLook, wind_drag) == 72 && offsetof(GrassLook, tint_random) == 96 &&
              offsetof(GrassLook, canopy_base) == 128 && offsetof(GrassLook, shell_layers) == 196 &&
              offsetof(GrassLook, species_count) == 232 && offsetof(GrassLook, clump_size_m) == 240 &&
              offsetof(GrassLook, reactive) == 292 && offsetof(GrassLook, pad2) == 312 &&
              offsetof(GrassLook, species) == 320 && offsetof(GrassLook, lawn) == 752 &&
              offsetof(GrassLook, trample) == 896);
static_assert(sizeof(SkyLayer) == 48 && offsetof(SkyLayer, sun_strength) == 36);
static_assert(sizeof(MaterialLayer) == 960 && offsetof(MaterialLayer, mean) == 32 &&
              offsetof(MaterialLayer, shading) == 128);
static_assert(sizeof(CanopyLayer) == 144 && offsetof(CanopyLayer, cascades) == 16 && offsetof(CanopyLayer, look) == 80);
static_assert(sizeof(ErosionLayer) == 16);

// Slot i of the constants' layer handles.
inline DescriptorHandle LayerHandle(const ClipmapConstants& c, uint slot) {
  const uvec4& v = c.layers[slot / 2];
  return slot % 2 == 0 ? DescriptorHandle{v.x, v.y} : DescriptorHandle{v.z, v.w};
}
inline void SetLayerHandle(ClipmapConstants& c, uint slot, DescriptorHandle h) {
  uvec4& v = c.layers[slot / 2];
  if (slot % 2 == 0) {
    v.x = h.index;
    v.y = h.zero;
  } else {
    v.z = h.index;
    v.w = h.zero;
  }
}
}  // namespace kemlin::terrain::gpu
#else
// Slot i of the constants' layer handles (the heap index; 0 = no layer).
uint TerrainLayerIndex(ClipmapConstants c, uint slot) {
  uvec4 v = c.layers[slot / 2u];
  return (slot % 2u) == 0u ? v.x : v.z;
}
#endif
#endif
