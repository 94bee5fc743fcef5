// The sun shadow constants (std140) as the shadows module uploads them, and the page test
// the shadow views cull with.
#ifndef KEMLIN_SHADOW_BLOCKS_GLSL
#define KEMLIN_SHADOW_BLOCKS_GLSL

struct ShadowLevel {
  vec2 origin;  // light-space x, y of the level's texel (0, 0), camera-relative
  ivec2 page;   // absolute page of the level's first page; the grid wraps at 32
  float texel_m;
  float inv_texel_m;
  float page_m;
  float padding;
};

struct ShadowConstants {
  vec3 light_x;
  uint level_count;
  vec3 light_y;
  uint pool_pages;
  vec3 light_dir;
  float z_center;
  vec3 view_forward;
  float inv_depth_range;
  float depth_range_m;
  float lod_bias;
  float pixel_footprint;
  float inv_first_texel_m;
  uint filter_mode;
  float normal_bias_texels;
  float depth_bias;
  float caster_slope_bias;
  float max_distance_m;
  float light_size;
  uint frame;
  uint invalidation_count;
  mat4 inv_view_proj;
  vec2 viewport;
  uint mark_margin_texels;
  uint padding;
  ShadowLevel levels[16];
  vec4 invalidations[128];
};

// Word index of the page table's row masks of a level: one 32-bit column mask per page row.
const uint kShadowRowMaskBase = 49152u;
const uint kShadowFlagSun = 4u;
const uint kShadowFlagLocal = 2048u;

#endif
