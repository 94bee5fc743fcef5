#version 460
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/meshlet_resolve.glsl"
