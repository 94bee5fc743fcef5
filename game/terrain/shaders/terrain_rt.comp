#version 460
// The ray-traced mesh of the clipmap: 125 x 125 vertices and 2 x 124 x 124 triangles a
// level (every second texel), placed relative to the coarsest level's origin.
#extension GL_GOOGLE_include_directive : require
#include "game/terrain/shaders/terrain_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std140) uniform MaterialBlock { MaterialLayer layer; } heap_materials[];
layout(set = 0, binding = 0, std430) writeonly buffer FloatBlock { float values[]; } heap_floats[];

void main() {
  ClipmapConstants c = Clipmap(TerrainDrawParams());
  uint level = gl_WorkGroupID.z;
  uvec2 id = gl_GlobalInvocationID.xy;
  if (level >= c.level_count || id.x >= 125u || id.y >= 125u || c.rt_vertices.x == 0u) return;
  ivec2 texel = c.levels[level].xy + ivec2(id) * 2;
  vec3 p = TexelPosition(c, level, texel) - vec3(float(c.rt_origin.x), 0.0, float(c.rt_origin.y));
  uint v = level * 15625u + id.y * 125u + id.x;
  heap_floats[nonuniformEXT(c.rt_vertices.x)].values[v * 3u + 0u] = p.x;
  heap_floats[nonuniformEXT(c.rt_vertices.x)].values[v * 3u + 1u] = p.y;
  heap_floats[nonuniformEXT(c.rt_vertices.x)].values[v * 3u + 2u] = p.z;
  if (id.x >= 124u || id.y >= 124u) return;
  uint tri = level * 30752u + (id.y * 124u + id.x) * 2u;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 0u] = v;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 1u] = v + 125u;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 2u] = v + 1u;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 3u] = v + 1u;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 4u] = v + 125u;
  heap_words[nonuniformEXT(c.rt_indices.x)].words[tri * 3u + 5u] = v + 126u;
  uint material = TerrainLayerIndex(c, 1u);
  vec3 albedo = material == 0u ? vec3(0.3, 0.28, 0.22) : heap_materials[nonuniformEXT(material)].layer.mean[0].rgb;
  uint packed = packUnorm4x8(vec4(albedo, 1.0));
  heap_words[nonuniformEXT(c.rt_albedo.x)].words[tri] = packed;
  heap_words[nonuniformEXT(c.rt_albedo.x)].words[tri + 1u] = packed;
}
