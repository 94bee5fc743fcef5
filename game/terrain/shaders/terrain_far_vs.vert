#version 460
// One triangle over the screen; the pixel shader finds the far ground under each pixel.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"

layout(set = 0, binding = 0, std140) uniform ErosionBlock { ErosionLayer layer; } heap_erosion[];

layout(location = 0) flat out vec2 out_ground;  // height of the far plane in metres, coarsest texel size
layout(location = 1) flat out uint out_kind;
layout(location = 2) out vec2 out_ndc;

void main() {
  ClipmapConstants c = Clipmap(TerrainDrawParams());
  vec2 uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  out_ndc = uv * 2.0 - 1.0;
  gl_Position = vec4(out_ndc, 0.0, 1.0);
  // With an erosion layer the sea floor sits below the base; without, the base height.
  bool eroded = TerrainLayerIndex(c, 3u) != 0u;
  float base_m = float(c.base_height_cm) * 0.01;
  out_ground = vec2(eroded ? min(base_m, c.min_height_m + 1.0) : base_m, float(1u << (c.level_count - 1u)));
  out_kind = c.vis_kind + 1u;
}
