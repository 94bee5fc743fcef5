#version 460
// Writes one 8 x 8 tile's work-list entries into each kind's run of the list.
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
  uint frame_index = frames[nonuniformEXT(push.frame.x)].frame.frame_index;
  uint thread = gl_LocalInvocationIndex;
  MaterialScatterBegin(thread);
  memoryBarrierShared();
  barrier();
  MaterialScatterPixel s = MaterialScatterRank(c, viewport, frame_index, gl_WorkGroupID.xy, gl_LocalInvocationID.xy);
  memoryBarrierShared();
  barrier();
  MaterialScatterReserve(c, thread);
  memoryBarrierShared();
  barrier();
  MaterialScatterWrite(c, s);
}
