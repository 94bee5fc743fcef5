#version 460
// One 4-bit pass: each group's digit counts into the sum table.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#include "engine/render/sort/api/sort_kernels.h"

layout(local_size_x = 128) in;

layout(set = 0, binding = 0, std140) uniform SortPassConstants { SortPassBlock b; } sort_pass[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  SortPassBlock b = sort_pass[nonuniformEXT(push.pass.x)].b;
  uint group = gl_WorkGroupID.x;
  uint thread = gl_LocalInvocationID.x;
  SortCountColumn(b, group, thread);
  memoryBarrierShared();
  barrier();
  SortCountTotal(b, group, thread);
}
