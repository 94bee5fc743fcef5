#version 460
// Shades the far ground: the layers' mean colours, no lawn.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"
#include "game/terrain/shaders/terrain_resolve_body.glsl"

void main() {
  ClipmapConstants c = Clipmap(TerrainDrawParams());
  ResolveTile(c.vis_kind + 1u, 6u, false);
}
