#version 460
// Merges the frame's splat maxima with the previous map, shifted to the new window, into
// the current map, applying the hold time. Groups of 8 x 8 threads, one texel each.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "engine/world_shape/shaders/shape_common.h"

layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } resolve_pc;

layout(set = 1, binding = 0, std140) uniform ResolveParams { ResolvePass params; } gResourceHeapPass[];
layout(set = 1, binding = 0, std430) readonly buffer ShapeSplatWords { uint keys[]; } gResourceHeapWords[];
layout(set = 1, binding = 0, rg32f) uniform image2D gResourceHeapMaps[];

void main() {
  ResolvePass p = gResourceHeapPass[nonuniformEXT(resolve_pc.pass.x)].params;
  uint n = p.resolution;
  uvec2 t = gl_GlobalInvocationID.xy;
  if (t.x >= n || t.y >= n) return;
  ivec2 from = ivec2(t) + p.shift;
  vec2 prev = vec2(kUnknownHeight, 0.0);
  if (p.reset == 0u && from.x >= 0 && from.y >= 0 && from.x < int(n) && from.y < int(n)) {
    prev = imageLoad(gResourceHeapMaps[nonuniformEXT(p.prev.x)], from).xy;
  }
  uint key = gResourceHeapWords[nonuniformEXT(p.splat.x)].keys[t.y * n + t.x];
  vec2 result = ShapeResolveTexel(prev, key, p.dt, p.hold_s);
  imageStore(gResourceHeapMaps[nonuniformEXT(p.map.x)], ivec2(t), vec4(result, 0.0, 0.0));
}
