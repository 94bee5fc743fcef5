#version 460
// Culls the near ground for the shadow view that is current.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/shaders/terrain_cull_body.glsl"

struct ShadowLevel {
  mat4 view_projection;
};
layout(set = 0, binding = 0, std140) uniform ShadowBlock { ShadowLevel level; } heap_shadow_levels[];

void main() {
  TerrainDraw d = TerrainDrawParams();
  CullTiles(d, Clipmap(d), heap_shadow_levels[nonuniformEXT(push.frame.x)].level.view_projection);
}
