#version 460
// Turns the entry counts per kind into first entries, write cursors and dispatch sizes.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/frame_blocks.glsl"
#include "engine/render/shaders/material_kernels.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std140) uniform ClassifyBlock { MaterialTileClassify classify; } classifies[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() { MaterialOffsets(classifies[nonuniformEXT(push.pass.x)].classify); }
