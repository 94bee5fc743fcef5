#version 460
// One mip of the depth pyramid: each texel the farthest (smallest) depth it covers.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/hiz_reduce.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 0, r32f) uniform writeonly image2D images_r32f[];
layout(set = 0, binding = 0, std140) uniform HizPass { HizReduce reduce; } hiz_pass[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  HizReduce r = hiz_pass[nonuniformEXT(push.pass.x)].reduce;
  uvec2 dst = gl_GlobalInvocationID.xy;
  if (dst.x >= r.dst_width || dst.y >= r.dst_height) return;
  uint x0 = HizFirst(dst.x, r.src_width, r.dst_width);
  uint x1 = HizEnd(dst.x, r.src_width, r.dst_width);
  uint y0 = HizFirst(dst.y, r.src_height, r.dst_height);
  uint y1 = HizEnd(dst.y, r.src_height, r.dst_height);
  float depth = uintBitsToFloat(0x7fc00000u);
  for (uint y = y0; y < y1; ++y) {
    for (uint x = x0; x < x1; ++x) {
      depth = HizMin(depth, texelFetch(textures[nonuniformEXT(r.src_index)], ivec2(x, y), 0).x);
    }
  }
  imageStore(images_r32f[nonuniformEXT(r.dst_index)], ivec2(dst), vec4(depth));
}
