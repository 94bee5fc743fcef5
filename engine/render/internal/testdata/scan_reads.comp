#version 460
// Reads members a and c of the lighting block through constant access chains; b is not read.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std140) uniform FrameLighting { vec4 a; vec4 b; vec4 c; } lighting;
layout(set = 0, binding = 1, std430) buffer Out { vec4 o[]; };
void main() { o[gl_GlobalInvocationID.x] = lighting.a + lighting.c; }
