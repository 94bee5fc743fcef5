#version 460
// Refreshes one 8 x 8 tile of the clipmap a group: a loaded chunk's page where one exists,
// else the generator's ground (relief plus the erosion correction), else 0.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std140) uniform ErosionBlock { ErosionLayer layer; } heap_erosion[];
layout(set = 0, binding = 0, r32i) uniform writeonly iimage2DArray heap_int_images[];

uint gErosionIndex;
int KemlinErosionDelta(int index) {
  return gErosionIndex == 0u ? 0 : heap_ints[nonuniformEXT(gErosionIndex)].values[index];
}
#include "game/worldgen/api/terrain_height_body.h"

int FloorDiv64(int v) { return v >> 6; }

void main() {
  TerrainDraw d = TerrainDrawParams();
  ClipmapConstants c = Clipmap(d);
  uint tile_index = gl_WorkGroupID.x;
  if (tile_index >= c.update_tile_count) return;
  UpdateTile tile = heap_update_tiles[nonuniformEXT(c.update_tiles.x)].tiles[tile_index];
  uint erosion = TerrainLayerIndex(c, 3u);
  gErosionIndex = erosion == 0u ? 0u : heap_erosion[nonuniformEXT(erosion)].layer.delta.x;

  ivec2 texel = ivec2(tile.x, tile.z) + ivec2(gl_LocalInvocationID.xy);
  int step_m = 1 << tile.level;
  ivec2 metres = texel * step_m;
  ivec2 chunk = ivec2(FloorDiv64(metres.x), FloorDiv64(metres.y));
  uint entry_index = uint(chunk.y & 63) * 64u + uint(chunk.x & 63);
  PageEntry entry = heap_page_tables[nonuniformEXT(c.page_table.x)].entries[entry_index];

  int height = 0;
  if (entry.page >= 0 && entry.chunk_x == chunk.x && entry.chunk_z == chunk.y) {
    ivec2 sample_at = metres - chunk * 64;
    height = texelFetch(heap_int_arrays[nonuniformEXT(c.height_pages.x)], ivec3(sample_at, entry.page), 0).x;
  } else if (c.gpu_worldgen != 0u) {
    height = TerrainHeightSample(c.noise_seed, c.base_height_cm, c.height_amplitude_cm, metres.x, metres.y, 1, 0u);
  }
  ivec2 wrapped = ivec2(uvec2(texel) & uvec2(kClipmapSize - 1));
  imageStore(heap_int_images[nonuniformEXT(c.clipmap.x)], ivec3(wrapped, int(tile.level)), ivec4(height));
}
