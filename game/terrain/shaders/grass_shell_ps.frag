#version 460
// Keeps the shell's pixels whose cell is covered at this layer and stores the shell kind.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(location = 0) in vec2 in_cell;
layout(location = 1) flat in uint in_layer;
layout(location = 0) out uint out_visibility;

void main() {
  GrassDraw d = GrassParams();
  GrassLook look = GrassLookOf(d);
  vec2 f = fract(in_cell) - 0.5;
  float cover = look.shell_top_cover + (1.0 - look.shell_top_cover) * (1.0 - float(in_layer) / max(look.shell_layers, 1.0));
  if (dot(f, f) * 4.0 > cover) discard;
  out_visibility = (d.vis_kind << 28) | (in_layer & 0xFu);
}
