#version 460
// An array of lighting blocks indexed at run time, then by a constant member: only that member.
#extension GL_EXT_nonuniform_qualifier : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std140) uniform FrameLightingProbe { vec4 position; vec4 colour; float radius; } probes[4];
layout(set = 0, binding = 1, std430) buffer Out { float o[]; };
void main() { o[gl_GlobalInvocationID.x] = probes[nonuniformEXT(gl_GlobalInvocationID.x % 4)].radius; }
