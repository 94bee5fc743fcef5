#version 460
// Limits the parts dispatch to the visible list.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/assembly_kernels.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std140) uniform AssemblyBlock { AssemblyConstants expansion; } expansions[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() { AssemblyClamp(expansions[nonuniformEXT(push.pass.x)].expansion); }
