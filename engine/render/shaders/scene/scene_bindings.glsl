// The bindless views every scene shader reads: each kind aliases set 0, binding 0, indexed
// by the descriptor the `Scene` block or the frame constants name; `PassPush` names the
// frame constants and the pass's `Scene` block.
#ifndef KEMLIN_SCENE_BINDINGS_GLSL
#define KEMLIN_SCENE_BINDINGS_GLSL

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "engine/render/shaders/frame_blocks.glsl"
#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/meshlet_rules.h"

layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants frame; } frame_blocks[];
layout(set = 0, binding = 0, std140) uniform LightingBlock { FrameLighting lighting; } lighting_blocks[];
layout(set = 0, binding = 0, std140) uniform SceneBlock { Scene scene; } scene_blocks[];

// "instance cull": the bounds and task range of each instance slot's mesh.
struct InstanceCull {
  vec3 center;
  float radius;  // below 0: no bounds
  uint first_task;
  uint task_count;
  float bind_lod_radius;
  uint streamed;
};

layout(set = 0, binding = 0, std430) readonly buffer InstanceCullBuffer { InstanceCull items[]; } instance_cull_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer MeshletBuffer { Meshlet items[]; } meshlet_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer LodBuffer { MeshletLod items[]; } lod_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer VertexBuffer { MeshVertex items[]; } vertex_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer AttrBuffer { MeshVertexAttr items[]; } attr_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer InstanceBuffer { Instance items[]; } instance_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer FadeBuffer { InstanceFade items[]; } fade_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer WordBuffer { uint items[]; } word_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer PairBuffer { uvec2 items[]; } pair_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Float4Buffer { vec4 items[]; } float4_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer SkyBuffer { SkyLighting items[]; } sky_buffers[];
layout(set = 0, binding = 0, std430) coherent buffer WordRwBuffer { uint items[]; } word_rw_buffers[];
layout(set = 0, binding = 0, std430) writeonly buffer Float4RwBuffer { vec4 items[]; } float4_rw_buffers[];

layout(set = 0, binding = 0) uniform utexture2D utextures[];
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 0, r32ui) uniform coherent uimage2D uimages[];
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D images_rgba16f[];

#define SCENE scene_blocks[nonuniformEXT(push.pass.x)].scene
#define FRAME frame_blocks[nonuniformEXT(push.frame.x)].frame
#define LIGHTING lighting_blocks[nonuniformEXT(FRAME.lighting.x)].lighting

// A task's two words: the instance slot and the meshlet within the instance's mesh.
uvec2 SceneTask(uint task) { return pair_buffers[nonuniformEXT(SCENE.tasks.x)].items[task]; }
Instance SceneInstance(uint slot) { return instance_buffers[nonuniformEXT(SCENE.instances.x)].items[slot]; }
Meshlet SceneMeshlet(uint m) { return meshlet_buffers[nonuniformEXT(SCENE.meshlets.x)].items[m]; }
MeshletLod SceneLod(uint m) { return lod_buffers[nonuniformEXT(SCENE.lods.x)].items[m]; }

// The view-projection rows (row vector times matrix).
vec4 SceneViewRow(uint i) { return FRAME.view_proj[i]; }

// Point v of instance I, camera-relative.
vec3 SceneRelativeOf(Instance I, vec3 v) {
  return SceneCameraRelative(I.position_hi, I.position_lo, FRAME.camera_pos_hi, FRAME.camera_pos_lo, I.rotation,
                             I.scale, v);
}

// The mesh-space position of vertex v of meshlet M.
vec3 SceneVertexPosition(Meshlet M, uint v) {
  uint index = word_buffers[nonuniformEXT(SCENE.vertex_indices.x)].items[M.vertex_offset + v];
  return vertex_buffers[nonuniformEXT(SCENE.vertices.x)].items[index].position;
}

// The read-only sway lookup of a task: its cache entry + 1, or 0.
uint SceneSwayFind(uint task) {
  if (SCENE.sway_capacity == 0u || SCENE.sway_table.x == 0u) return 0u;
  uint slot = SceneSwayHash(task, SCENE.sway_table_mask);
  for (uint probe = 0u; probe < 16u; ++probe) {
    uint key = word_buffers[nonuniformEXT(SCENE.sway_table.x)].items[1u + 2u * slot];
    if (key == task + 1u) return word_buffers[nonuniformEXT(SCENE.sway_table.x)].items[2u + 2u * slot];
    if (key == 0u) return 0u;
    slot = (slot + 1u) & SCENE.sway_table_mask;
  }
  return 0u;
}

// Distance fade of an instance slot (0 outside the fading phases and slots).
float SceneFadeOf(uint slot, Instance I) {
  if (SCENE.phase > 2u || slot >= SCENE.fade_instances || SCENE.instance_fades.x == 0u) return 0.0;
  InstanceFade f = fade_buffers[nonuniformEXT(SCENE.instance_fades.x)].items[slot];
  if (f.band == 0u) return 0.0;
  vec2 band = unpackHalf2x16(f.band);
  return MeshletFade(length(SceneRelativeOf(I, f.center)), band.x, band.y);
}

// The material of meshlet m drawn by instance slot i.
uint SceneMaterialOf(uint slot, uint m) {
  uint base = SCENE.instance_materials.x == 0u ? 0u
                                               : word_buffers[nonuniformEXT(SCENE.instance_materials.x)].items[slot];
  uint own = SCENE.meshlet_materials.x == 0u ? 0u
                                             : word_buffers[nonuniformEXT(SCENE.meshlet_materials.x)].items[m];
  return base + own;
}

#endif
