#version 460
// Culls the near ground for the shadow view that is current.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/shaders/terrain_cull_body.glsl"

// The shadow view being drawn: level `shadow_level` of the frame lighting's shadow constants,
// each level headed by its view-projection.
struct ShadowLevel {
  mat4 view_proj;
};
layout(set = 0, binding = 0, std140) uniform FrameLightingBlock { FrameLighting lighting; } heap_lighting[];
layout(set = 0, binding = 0, std430) readonly buffer ShadowConstantsBlock { ShadowLevel levels[]; } heap_shadow_constants[];

mat4 ShadowViewProjection() {
  FrameLighting l = heap_lighting[nonuniformEXT(FrameView().lighting.x)].lighting;
  return heap_shadow_constants[nonuniformEXT(l.shadow_constants.x)].levels[l.shadow_level].view_proj;
}

void main() {
  TerrainDraw d = TerrainDrawParams();
  CullTiles(d, Clipmap(d), ShadowViewProjection());
}
