#version 460
// Appends the shell tiles and layers the look asks for beyond the blades.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(local_size_x = 32) in;

void main() {
  GrassDraw d = GrassParams();
  GrassLook look = GrassLookOf(d);
  uint i = gl_GlobalInvocationID.x;
  uint layers = uint(clamp(look.shell_layers, 0.0, 8.0));
  if (i >= 900u * layers) return;
  uint slot = atomicAdd(heap_words[nonuniformEXT(d.args.x)].words[1], 1u);
  heap_words[nonuniformEXT(d.list.x)].words[slot] = i;
}
