#version 460
// A blade group an instance: 480 vertices, 15 a blade (5 triangles).
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"

layout(location = 0) flat out uint out_visibility;

void main() {
  GrassDraw d = GrassParams();
  GrassLook look = GrassLookOf(d);
  uint g = heap_words[nonuniformEXT(d.list.x)].words[gl_InstanceIndex];
  uint v = uint(gl_VertexIndex);
  uint blade = v / 15u;
  uint corner = v % 15u;
  uvec4 record = heap_grass_blades[nonuniformEXT(d.blades.x)].blades[g * 128u + blade];
  uint k = corner / 3u + corner % 3u;
  float t = float(k / 2u) / 3.0;
  float side = (k % 2u) == 0u ? -0.5 : 0.5;
  vec2 lean = WindLean(d, look);
  vec3 p = BladeRoot(record) + vec3(side * look.width_base_m + lean.x * t * t, BladeHeight(look, record) * t, lean.y * t * t);
  gl_Position = FrameView().view_proj * vec4(p, 1.0);
  out_visibility = (d.vis_kind << 28) | ((g & 0x3FFFu) << 8) | ((v / 3u) & 0xFFu);
}
