#version 460
// The far ground: where the pixel's ray meets the ground plane it writes that depth and the
// far kind, else it leaves the pixel to the sky.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"

layout(location = 0) flat in vec2 in_ground;
layout(location = 1) flat in uint in_kind;
layout(location = 2) in vec2 in_ndc;
layout(location = 0) out uint out_visibility;

void main() {
  FrameConstants view = FrameView();
  vec4 near_point = view.inv_view_proj * vec4(in_ndc, 1.0, 1.0);
  vec4 far_point = view.inv_view_proj * vec4(in_ndc, 0.0, 1.0);
  vec3 a = near_point.xyz / near_point.w;
  vec3 b = far_point.xyz / far_point.w;
  vec3 dir = b - a;
  if (dir.y >= 0.0) discard;
  float t = (in_ground.x - a.y) / dir.y;
  if (t < 0.0) discard;
  vec4 clip = view.view_proj * vec4(a + dir * t, 1.0);
  gl_FragDepth = clamp(clip.z / clip.w, 0.0, 1.0);
  uvec2 cell = uvec2(ivec2(floor((a.xz + dir.xz * t) / in_ground.y)));
  out_visibility = (in_kind << 28) | ((cell.x & 0x3FFFu) << 14) | (cell.y & 0x3FFFu);
}
