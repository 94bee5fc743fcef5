#version 460
// The sort's set-up: element count, block spread and both indirect dispatches.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#include "engine/render/sort/api/sort_kernels.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std140) uniform SortSetupConstants { SortSetupBlock b; } sort_setup[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  SortSetupBlock b = sort_setup[nonuniformEXT(push.pass.x)].b;
  SortSetup(b);
}
