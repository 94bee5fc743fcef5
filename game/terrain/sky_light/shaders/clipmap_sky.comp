#version 460
// Bakes the sky of one 8 x 8 clipmap tile a group: for each of eight 45° sectors the
// highest horizon seen along the sector's middle ray, within the level's window, as a code
// 0 … 15 on the scale 15 √(elevation / (π/2)); the open sky is the mean of 1 − sin(horizon)
// and the bent normal leans towards the open sectors.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/sky_light/shaders/sky_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer SkyTileBlock { UpdateTile tiles[]; } heap_sky_tiles[];

const float kHalfPi = 1.5707964;
const int kSteps = 12;

bool InWindow(ClipmapConstants c, uint level, ivec2 texel) {
  ivec2 o = c.levels[level].xy;
  return all(greaterThanEqual(texel, o)) && all(lessThan(texel, o + ivec2(kClipmapSize)));
}

void main() {
  SkyBake b = SkyBakeParams();
  uint tile_index = gl_WorkGroupID.x;
  if (tile_index >= b.tile_count) return;
  ClipmapConstants c = SkyClipmap(b);
  UpdateTile tile = heap_sky_tiles[nonuniformEXT(b.tiles.x)].tiles[tile_index];
  ivec2 texel = ivec2(tile.x, tile.z) + ivec2(gl_LocalInvocationID.xy);
  if (!InWindow(c, tile.level, texel)) return;

  int h0 = ClipmapHeight(c, tile.level, texel);
  float step_cm = float(1u << tile.level) * 100.0;
  uint codes = 0u;
  float open = 0.0;
  vec2 bent = vec2(0.0);
  for (uint s = 0u; s < 8u; ++s) {
    float azimuth = (float(s) + 0.5) * (kHalfPi * 0.5);
    vec2 dir = vec2(cos(azimuth), sin(azimuth));
    float best = 0.0;  // tangent of the highest horizon, at least the horizontal
    for (int i = 1; i <= kSteps; ++i) {
      float distance = float(i * i);  // 1 … 144 texels, denser near the texel
      ivec2 at = texel + ivec2(round(dir * distance));
      if (!InWindow(c, tile.level, at)) break;
      int h = ClipmapHeight(c, tile.level, at);
      if (h == kHoleHeight) continue;
      best = max(best, float(h - h0) / (distance * step_cm));
    }
    float elevation = atan(best);
    uint code = uint(clamp(round(15.0 * sqrt(elevation / kHalfPi)), 0.0, 15.0));
    codes |= code << (4u * s);
    float sky = 1.0 - sin(elevation);
    open += sky * 0.125;
    bent += dir * (sky * 0.125);
  }
  uint open_bits = uint(clamp(open, 0.0, 1.0) * 65535.0 + 0.5);
  uvec2 bent_bytes = uvec2(clamp(bent * 127.0 + 128.0, 0.0, 255.0));
  ivec3 at = SkyTexel(tile.level, texel);
  imageStore(heap_sky_uint_images[nonuniformEXT(b.sky.x)], at, uvec4((open_bits << 16) | (bent_bytes.y << 8) | bent_bytes.x));
  imageStore(heap_sky_uint_images[nonuniformEXT(b.horizon.x)], at, uvec4(codes));
  imageStore(heap_sky_int_images[nonuniformEXT(b.baked_height.x)], at, ivec4(h0));
}
