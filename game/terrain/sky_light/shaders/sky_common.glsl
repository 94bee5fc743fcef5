// What both sky kernels share: the bake record and the writable views of the three
// textures. A sky texel holds the open sky in its top 16 bits and the bent normal's x and
// z as unorm bytes below (0x80: straight up); a horizon texel holds eight 4-bit codes,
// sector s in bits 4s … 4s + 3; a height texel the height in cm the bake saw.
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/sky_light/shaders/sky_records.h"

layout(set = 0, binding = 0, std140) uniform SkyBakeBlock { SkyBake bake; } heap_sky_bakes[];
layout(set = 0, binding = 0, r32ui) uniform uimage2DArray heap_sky_uint_images[];
layout(set = 0, binding = 0, r32i) uniform iimage2DArray heap_sky_int_images[];

const uint kOpenSky = 0xFFFF8080u;
const int kNoHeight = int(0x80000000u);

SkyBake SkyBakeParams() { return heap_sky_bakes[nonuniformEXT(push.pass.x)].bake; }
ClipmapConstants SkyClipmap(SkyBake b) { return heap_clipmaps[nonuniformEXT(b.clipmap.x)].c; }

ivec3 SkyTexel(uint level, ivec2 texel) {
  return ivec3(ivec2(uvec2(texel) & uvec2(kClipmapSize - 1)), int(level));
}
