#version 460
// Culls the near ground for the camera.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/shaders/terrain_cull_body.glsl"

void main() {
  TerrainDraw d = TerrainDrawParams();
  CullTiles(d, Clipmap(d), FrameView().view_proj);
}
