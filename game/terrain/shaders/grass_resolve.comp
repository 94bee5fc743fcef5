#version 460
// Shades the blades.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/grass_common.glsl"
#include "game/terrain/shaders/grass_resolve_body.glsl"
void main() { ResolveLawn(0.7); }
