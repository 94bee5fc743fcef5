#version 460
// The path without mesh shaders: instance k of the indirect draw is surviving task k,
// vertex n corner n mod 3 of triangle n / 3; triangles past the meshlet's are degenerate.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"

layout(location = 0) out vec2 out_uv;
layout(location = 1) flat out uint out_material;
layout(location = 2) flat out uint out_vis;
layout(location = 3) flat out float out_fade;

void main() {
  uint task = word_buffers[nonuniformEXT(SCENE.draw_tasks.x)].items[uint(gl_InstanceIndex - gl_BaseInstance)];
  uvec2 pair = SceneTask(task);
  Instance I = SceneInstance(pair.x);
  uint m = I.first_meshlet + pair.y;
  Meshlet M = SceneMeshlet(m);
  MeshletVertexCorner vc = MeshletVertexCornerOf(uint(gl_VertexIndex - gl_BaseVertex), min(M.triangle_count, kMeshletMaxTriangles));
  out_uv = vec2(0.0);
  out_material = 0u;
  out_vis = 0u;
  out_fade = 0.0;
  if (vc.degenerate) {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  uint word = word_buffers[nonuniformEXT(SCENE.triangles.x)].items[M.triangle_offset + vc.triangle];
  uint corner = MeshletTriangleCorner(word, vc.corner);
  uint index = word_buffers[nonuniformEXT(SCENE.vertex_indices.x)].items[M.vertex_offset + corner];
  vec3 p = vertex_buffers[nonuniformEXT(SCENE.vertices.x)].items[index].position;
  if (SCENE.phase != kScenePhaseShadow && SCENE.sway_capacity != 0u) {
    uint entry = SceneSwayFind(task);
    if (entry != 0u)
      p = float4_buffers[nonuniformEXT(SCENE.sway_cache.x)].items[(entry - 1u) * kMeshletMaxVertices + corner].xyz;
  }
  gl_Position = SceneClipOf(SceneRelativeOf(I, p), SceneViewRow(0u), SceneViewRow(1u), SceneViewRow(2u), SceneViewRow(3u));
  out_uv = unpackHalf2x16(attr_buffers[nonuniformEXT(SCENE.attributes.x)].items[index].uv);
  out_material = SceneMaterialOf(pair.x, m);
  out_vis = ScenePackVisibility(0u, task, vc.triangle);
  out_fade = SceneFadeOf(pair.x, I);
}
