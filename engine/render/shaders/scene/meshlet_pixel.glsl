// The scene's pixel stages: drop faded pixels by the screen dither, then write the
// visibility word.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/meshlet_rules.h"

layout(location = 0) in vec2 in_uv;
layout(location = 1) flat in uint in_material;
layout(location = 2) flat in uint in_vis;
layout(location = 3) flat in float in_fade;

layout(location = 0) out uint out_vis;

bool MeshletPixelDropped() { return MeshletFadeDrops(uint(gl_FragCoord.x), uint(gl_FragCoord.y), in_fade); }
