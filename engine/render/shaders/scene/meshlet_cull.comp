#version 460
// The path without mesh shaders: cull 32 tasks, append the survivors to "meshlet draw
// tasks" (one instance of the indirect draw each), then bend the swaying survivors'
// vertices together into the sway cache for the vertex stage.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"
#include "engine/render/shaders/scene/scene_sway.glsl"
#include "engine/render/shaders/scene/meshlet_culling.glsl"

layout(local_size_x = 32) in;

shared uint s_survivors;
shared uint s_base;
shared uint s_tasks[32];
shared uint s_sway[32];

void main() {
  uint lane = gl_LocalInvocationIndex;
  if (lane == 0u) s_survivors = 0u;
  barrier();
  MeshletCullResult result = MeshletCullTask(gl_GlobalInvocationID.x);
  if (result.draw) atomicOr(s_survivors, 1u << lane);
  barrier();
  uint survivors = s_survivors;
  uint count = uint(bitCount(survivors));
  if (lane == 0u && count > 0u) s_base = atomicAdd(word_rw_buffers[nonuniformEXT(SCENE.draw_args.x)].items[1], count);
  barrier();
  if (result.draw) {
    uint rank = MeshletCompactRank(survivors, lane);
    word_rw_buffers[nonuniformEXT(SCENE.draw_tasks_rw.x)].items[s_base + rank] = result.task;
    s_tasks[rank] = result.task;
    s_sway[rank] = result.sway;
  }
  barrier();
  for (uint k = 0u; k < count; ++k) {
    uint sway = s_sway[k];
    if (sway == 0u) continue;
    uvec2 pair = SceneTask(s_tasks[k]);
    Instance I = SceneInstance(pair.x);
    Meshlet M = SceneMeshlet(I.first_meshlet + pair.y);
    uint vertex_count = min(M.vertex_count, kMeshletMaxVertices);
    for (uint v = lane; v < vertex_count; v += 32u) {
      float4_rw_buffers[nonuniformEXT(SCENE.sway_cache_rw.x)].items[(sway - 1u) * kMeshletMaxVertices + v] =
          vec4(SceneBentVertex(M, v, pair.x, I.rotation), 0.0);
    }
  }
}
