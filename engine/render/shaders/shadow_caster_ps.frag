#version 460
// Shadow casters drawn by the vertex path.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/shadow_caster.glsl"
