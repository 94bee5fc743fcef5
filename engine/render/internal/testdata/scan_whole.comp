#version 460
// Copies a whole FrameLighting struct: a load of the struct type reads every member.
layout(local_size_x = 1) in;
struct FrameLightingData { vec4 sun; vec4 sky; float exposure; };
layout(set = 0, binding = 0, std140) uniform Lighting { FrameLightingData data; } lighting;
layout(set = 0, binding = 1, std430) buffer Out { FrameLightingData o[]; };
void main() { o[gl_GlobalInvocationID.x] = lighting.data; }
