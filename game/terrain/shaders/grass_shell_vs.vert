#version 460
// One shell tile and layer an instance: 8 x 8 quads over the clipmap's ground, raised by
// the layer's share of the shell height.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(location = 0) out vec2 out_cell;
layout(location = 1) flat out uint out_layer;

void main() {
  GrassDraw d = GrassParams();
  GrassLook look = GrassLookOf(d);
  ClipmapConstants c = heap_clipmaps[nonuniformEXT(d.clipmap.x)].c;
  uint entry = heap_words[nonuniformEXT(d.list.x)].words[gl_InstanceIndex];
  uint tile = entry % 900u;
  uint layer = entry / 900u;
  uint v = uint(gl_VertexIndex);
  uint quad = v / 6u;
  const ivec2 corners[6] = ivec2[6](ivec2(0, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
  ivec2 texel = c.levels[0].xy + ivec2(int(tile % 30u), int(tile / 30u)) * 8 + ivec2(int(quad % 8u), int(quad / 8u)) +
                corners[v % 6u];
  vec3 p = TexelPosition(c, 0u, texel);
  p.y += look.shell_height * float(layer + 1u) / max(look.shell_layers, 1.0);
  gl_Position = FrameView().view_proj * vec4(p, 1.0);
  out_cell = vec2(texel) / max(look.shell_cell_m, 0.01);
  out_layer = layer;
}
