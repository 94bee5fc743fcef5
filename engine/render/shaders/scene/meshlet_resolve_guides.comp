#version 460
// The material resolve that also writes the ray guides.
#extension GL_GOOGLE_include_directive : require
#define MESHLET_RESOLVE_GUIDES
#include "engine/render/shaders/scene/meshlet_resolve.glsl"
