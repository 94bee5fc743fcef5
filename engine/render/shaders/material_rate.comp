#version 460
// Measures which coarse kinds shaded smoothly in one 8 x 8 tile, for the next frames' work
// lists.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/frame_blocks.glsl"
#include "engine/render/shaders/material_kernels.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants frame; } frames[];
layout(set = 0, binding = 0, std140) uniform ClassifyBlock { MaterialTileClassify classify; } classifies[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  MaterialTileClassify c = classifies[nonuniformEXT(push.pass.x)].classify;
  vec2 viewport = frames[nonuniformEXT(push.frame.x)].frame.viewport_size;
  float exposure = frames[nonuniformEXT(push.frame.x)].frame.exposure;
  uint thread = gl_LocalInvocationIndex;
  uvec2 group = gl_WorkGroupID.xy;
  MaterialRateBegin(thread);
  memoryBarrierShared();
  barrier();
  MaterialRatePixel(c, viewport, exposure, group, gl_LocalInvocationID.xy);
  memoryBarrierShared();
  barrier();
  MaterialRateQuad(c, group, thread);
  memoryBarrierShared();
  barrier();
  MaterialRateNeighbours(c, group, thread);
  memoryBarrierShared();
  barrier();
  MaterialRateEnd(c, group, thread);
}
