#version 460
// Shades the near ground with the first two ground layers.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/shaders/terrain_resolve_body.glsl"

void main() {
  ClipmapConstants c = Clipmap(TerrainDrawParams());
  ResolveTile(c.vis_kind, 2u, true);
}
