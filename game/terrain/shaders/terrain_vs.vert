#version 460
// 384 vertices an instance: the 8 x 8 quads of the visible draw tile, no index buffer.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"

layout(location = 0) flat out uint out_visibility;

void main() {
  TerrainDraw d = TerrainDrawParams();
  ClipmapConstants c = Clipmap(d);
  uint t = heap_words[nonuniformEXT(d.draw_tiles.x)].words[gl_InstanceIndex];
  uint level;
  ivec2 first;
  DrawTile(c, t, level, first);
  uint v = uint(gl_VertexIndex);
  uint triangle = v / 3u;
  uint quad = triangle / 2u;
  const ivec2 corners[6] = ivec2[6](ivec2(0, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
  ivec2 texel = first + ivec2(int(quad % 8u), int(quad / 8u)) + corners[v % 6u];
  gl_Position = FrameView().view_proj * vec4(TexelPosition(c, level, texel), 1.0);
  out_visibility = TerrainVisibility(c.vis_kind, t, triangle);
}
