#version 460
// Places the blades of a group slot on the clipmap's ground: one thread a blade.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(local_size_x = 32) in;

void main() {
  GrassDraw d = GrassParams();
  ClipmapConstants c = heap_clipmaps[nonuniformEXT(d.clipmap.x)].c;
  uint i = gl_GlobalInvocationID.x;
  uvec4 blade = heap_grass_blades[nonuniformEXT(d.blades.x)].blades[i];
  ivec2 texel = ivec2(floor(vec2(int(blade.x), int(blade.z)) * 0.01));
  int height = ClipmapHeight(c, 0u, texel);
  blade.y = uint(height == kHoleHeight ? 0 : height);
  heap_grass_blades[nonuniformEXT(d.blades.x)].blades[i] = blade;
}
