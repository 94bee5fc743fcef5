#version 460
// Stores the visibility value; the resolve shades it.
#extension GL_EXT_mesh_shader : require

layout(location = 0) perprimitiveEXT flat in uint in_visibility;
layout(location = 0) out uint out_visibility;

void main() { out_visibility = in_visibility; }
