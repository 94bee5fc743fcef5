#version 460
// Reprojects a sparse, rotating subset of the scene depth pixels into world space and keeps,
// per texel of the window, the highest point that landed in it (unsigned atomic maximum of
// its height key). Groups of 8 x 8 threads, one depth pixel each.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "engine/world_shape/shaders/shape_common.h"

layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } splat_pc;

layout(set = 1, binding = 0, std140, row_major) uniform DepthSplatParams { DepthSplatPass params; } gResourceHeapPass[];
layout(set = 1, binding = 0) uniform texture2D gResourceHeapTextures[];
layout(set = 1, binding = 0, std430) buffer ShapeSplatWords { uint keys[]; } gResourceHeapWords[];

void main() {
  DepthSplatPass p = gResourceHeapPass[nonuniformEXT(splat_pc.pass.x)].params;
  uvec2 pixel = ShapeSplatPixel(gl_GlobalInvocationID.x, gl_GlobalInvocationID.y, p.stride, p.jitter);
  if (float(pixel.x) >= p.viewport.x || float(pixel.y) >= p.viewport.y) return;
  float d = texelFetch(gResourceHeapTextures[nonuniformEXT(p.depth.x)], ivec2(pixel), 0).x;
  if (d <= 0.0) return;
  vec2 uv = (vec2(pixel) + 0.5) / p.viewport;
  vec4 clip = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, d, 1.0);
  vec4 q = clip * p.inv_view_proj;
  vec3 w = q.xyz / q.w + p.camera.xyz;
  ivec2 cell;
  if (!ShapeSplatCell(w.x, w.z, p.texel_m, p.origin, p.resolution, cell)) return;
  uint at = uint(cell.y) * p.resolution + uint(cell.x);
  atomicMax(gResourceHeapWords[nonuniformEXT(p.splat.x)].keys[at], ShapeHeightKey(w.y));
}
