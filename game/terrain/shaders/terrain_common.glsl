// What every terrain and grass shader shares: the bindless heap as the renderer binds it
// (every view at set 0, binding 0, picked by descriptor index), the pass push constants,
// the records, and the clipmap's addressing.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "engine/render/shaders/frame_blocks.glsl"
#include "game/terrain/shaders/terrain_records.h"

layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

layout(set = 0, binding = 0, std140) uniform TerrainDrawBlock { TerrainDraw draw; } heap_draws[];
layout(set = 0, binding = 0, std140) uniform ClipmapBlock { ClipmapConstants c; } heap_clipmaps[];
layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants view; } heap_frames[];
layout(set = 0, binding = 0, std430) readonly buffer PageTableBlock { PageEntry entries[]; } heap_page_tables[];
layout(set = 0, binding = 0, std430) readonly buffer UpdateTileBlock { UpdateTile tiles[]; } heap_update_tiles[];
layout(set = 0, binding = 0, std430) buffer WordBlock { uint words[]; } heap_words[];
layout(set = 0, binding = 0, std430) readonly buffer IntBlock { int values[]; } heap_ints[];
layout(set = 0, binding = 0) uniform itexture2DArray heap_int_arrays[];
layout(set = 0, binding = 0) uniform utexture2DArray heap_uint_arrays[];
layout(set = 0, binding = 0) uniform utexture2D heap_uint_textures[];

// Texels a clipmap level keeps: 256 a side, addressed toroidally.
const int kClipmapSize = 256;
const uint kDrawTilesPerLevel = 961u;  // 31 x 31 tiles of 8 x 8 quads
const int kHoleHeight = -2147483647 - 1;

TerrainDraw TerrainDrawParams() { return heap_draws[nonuniformEXT(push.pass.x)].draw; }
ClipmapConstants Clipmap(TerrainDraw d) { return heap_clipmaps[nonuniformEXT(d.clipmap.x)].c; }
FrameConstants FrameView() { return heap_frames[nonuniformEXT(push.frame.x)].view; }
vec3 CameraPosition(FrameConstants f) { return f.camera_pos_hi + f.camera_pos_lo; }

// Height in cm of texel (x, z) of a level, read from the refreshed clipmap.
int ClipmapHeight(ClipmapConstants c, uint level, ivec2 texel) {
  ivec2 wrapped = ivec2(uvec2(texel) & uvec2(kClipmapSize - 1));
  return texelFetch(heap_int_arrays[nonuniformEXT(c.clipmap_srv.x)], ivec3(wrapped, int(level)), 0).x;
}

// Draw tile t: its level and first texel (the tiles tile the window's inner 248 texels).
void DrawTile(ClipmapConstants c, uint t, out uint level, out ivec2 first) {
  level = t / kDrawTilesPerLevel;
  uint local = t % kDrawTilesPerLevel;
  first = c.levels[level].xy + ivec2(int(local % 31u), int(local / 31u)) * 8;
}

// A finer level covers the middle of this one: its tiles are drawn there instead.
bool DrawTileVisible(ClipmapConstants c, uint t) {
  if (t >= c.level_count * kDrawTilesPerLevel) return false;
  uint level = t / kDrawTilesPerLevel;
  if (level == 0u) return true;
  uint local = t % kDrawTilesPerLevel;
  ivec2 tile = ivec2(int(local % 31u), int(local / 31u));
  return any(lessThan(tile, ivec2(8))) || any(greaterThan(tile, ivec2(22)));
}

// World position in metres of texel (x, z) of a level.
vec3 TexelPosition(ClipmapConstants c, uint level, ivec2 texel) {
  float h = float(ClipmapHeight(c, level, texel));
  if (h == float(kHoleHeight)) h = 0.0;
  float step_m = float(1u << level);
  return vec3(float(texel.x) * step_m, h * 0.01, float(texel.y) * step_m);
}

// Visibility value: the kind in the top 4 bits, the draw tile and triangle below.
uint TerrainVisibility(uint kind, uint tile, uint triangle) {
  return (kind << 28) | ((tile & 0xFFFFu) << 8) | (triangle & 0xFFu);
}
