#version 460
// Expands one listed assembly instance a group into scene instances, part by part.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/frame_blocks.glsl"
#include "engine/render/shaders/assembly_kernels.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants frame; } frames[];
layout(set = 0, binding = 0, std140) uniform AssemblyBlock { AssemblyConstants expansion; } expansions[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

AssemblyView ViewOf(FrameConstants f) {
  AssemblyView view;
  view.camera_hi = f.camera_pos_hi;
  view.camera_lo = f.camera_pos_lo;
  for (int plane = 0; plane < 6; ++plane) view.planes[plane] = f.frustum[plane];
  view.proj_y = AssemblyProjY(f.view_proj[1].xyz);
  view.viewport_height = f.viewport_size.y;
  return view;
}

void main() {
  AssemblyParts(expansions[nonuniformEXT(push.pass.x)].expansion, ViewOf(frames[nonuniformEXT(push.frame.x)].frame),
                gl_WorkGroupID.x, gl_LocalInvocationID.x);
}
