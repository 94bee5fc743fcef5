#version 460
// Puts the sky data of each clipmap update tile back to "not baked": open sky, a flat
// horizon and no baked height. One 8 x 8 tile a group.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/sky_light/shaders/sky_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

void main() {
  SkyBake b = SkyBakeParams();
  ClipmapConstants c = SkyClipmap(b);
  uint tile_index = gl_WorkGroupID.x;
  if (tile_index >= c.update_tile_count) return;
  UpdateTile tile = heap_update_tiles[nonuniformEXT(c.update_tiles.x)].tiles[tile_index];
  ivec3 at = SkyTexel(tile.level, ivec2(tile.x, tile.z) + ivec2(gl_LocalInvocationID.xy));
  imageStore(heap_sky_uint_images[nonuniformEXT(b.sky.x)], at, uvec4(kOpenSky));
  imageStore(heap_sky_uint_images[nonuniformEXT(b.horizon.x)], at, uvec4(0u));
  imageStore(heap_sky_int_images[nonuniformEXT(b.baked_height.x)], at, ivec4(kNoHeight));
}
