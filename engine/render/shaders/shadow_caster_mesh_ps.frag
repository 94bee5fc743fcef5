#version 460
// Shadow casters drawn by the mesh path: the same depth rule.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/shadow_caster.glsl"
