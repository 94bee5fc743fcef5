#version 460
// The three frame blocks in their shader layouts: two std140 uniform blocks and the sky
// lighting as a std430 buffer of elements.
#include "engine/render/shaders/frame_blocks.glsl"
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants frame; };
layout(set = 0, binding = 1, std140) uniform LightingBlock { FrameLighting lighting; };
layout(set = 0, binding = 2, std430) readonly buffer SkyBlock { SkyLighting sky[]; };
layout(set = 0, binding = 3, std430) buffer Out { vec4 o[]; };
void main() {
  o[0] = frame.view_proj[0] + vec4(frame.prev_time_s, float(lighting.surface_look_padding.x),
                                   sky[0].sh[8].x, float(sky[0].flags));
}
