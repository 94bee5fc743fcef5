#version 460
// Appends the blade groups inside the drawn radius, one instance each.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(local_size_x = 32) in;

void main() {
  GrassDraw d = GrassParams();
  uint g = gl_GlobalInvocationID.x;
  vec3 root = BladeRoot(heap_grass_blades[nonuniformEXT(d.blades.x)].blades[g * 128u]);
  if (distance(root.xz, CameraPosition(FrameView()).xz) > d.radius_m) return;
  uint slot = atomicAdd(heap_words[nonuniformEXT(d.args.x)].words[1], 1u);
  heap_words[nonuniformEXT(d.list.x)].words[slot] = g;
}
