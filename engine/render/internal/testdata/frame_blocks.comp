#version 460
// Declares the per-frame blocks as shaders bind them, so their member offsets can be read
// back from the SPIR-V.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/frame_blocks.glsl"
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std140) uniform Frame { FrameConstants frame; };
layout(set = 0, binding = 1, std140) uniform Lighting { FrameLighting lighting; };
layout(set = 0, binding = 2, std430) readonly buffer Sky { SkyLighting sky; };
layout(set = 0, binding = 3, std430) buffer Out { uint o[]; };
void main() { o[0] = frame.frame_index + lighting.flags + sky.flags; }
