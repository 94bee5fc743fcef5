// The meshlet scene's GPU records, written once for the scene shaders and the renderer's
// C++: the `Scene` constants every scene shader reads (std140, 504 bytes), the material
// tiles' and the assembly expansion's constants (std140), and the elements of the scene
// buffers (std430). A shader declares its blocks around these structs, for example
// `layout(std140) uniform SceneBlock { Scene scene; } scenes[];`.
//
// Every pair of u32 that names a buffer or texture is a bindless handle {descriptor index,
// 0}; {0, 0} when absent.
#ifndef KEMLIN_RENDER_SHADERS_SCENE_BLOCKS_H
#define KEMLIN_RENDER_SHADERS_SCENE_BLOCKS_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
#include <cstddef>
namespace kemlin::render::blocks {
using namespace kemlin::shader_common;
#endif

// Output limits of one meshlet.
SC_CONST uint kMeshletMaxVertices = 64u;
SC_CONST uint kMeshletMaxTriangles = 124u;

// The virtual-texturing context, copied whole from the renderer's state.
struct VtContext {
  uvec2 rows;
  uvec2 feedback;
  uvec4 physical;
  uint feedback_mask;
  uint frame;
  uint tile_shift;
  uint flags;
};

// The scene constants ("scene", "scene resolve", "scene assemblies", "scene assemblies
// late"). Members ending in _rw, and stream_requests, are writable views.
struct Scene {
  uvec2 meshlets;
  uvec2 vertex_indices;
  uvec2 triangles;
  uvec2 vertices;
  uvec2 instances;
  uvec2 tasks;
  uint task_count;
  uint material_shading;
  uint dynamic;  // 1 in the copies the assembly expansion writes tasks for
  uint padding2;
  uvec2 draw_args;
  uvec2 draw_tasks_rw;
  uvec2 draw_tasks;
  uvec2 lods;
  uvec2 hiz;
  uvec2 visibility;
  uvec2 hiz_size;
  uint phase;  // 0, 1 or 2: which culling phase reads this copy
  uint hiz_mips;
  uvec2 stats;
  float lod_error_pixels;
  float shadow_texel_m;
  uvec2 attributes;
  uvec2 meshlet_materials;
  uvec2 instance_materials;
  uvec2 materials;
  uvec2 vis_buffer;
  uvec2 hdr_out;
  uvec2 ambient_occlusion;
  uvec2 ao_size;
  uvec2 indirect_diffuse;
  uvec2 stream_requests;
  uint stream_pages;
  uint stream_max_requests;
  uvec2 reflections;
  VtContext virtual_textures;
  uvec2 subsurface_diffuse;
  uvec2 subsurface_params;
  uvec2 assembly_counters;
  uint dynamic_task_base;
  uint dynamic_task_capacity;
  uvec2 sway_table_rw;
  uvec2 sway_cache_rw;
  uvec2 sway_table;
  uvec2 sway_cache;
  uint sway_capacity;
  uint sway_table_mask;
  uvec2 material_tiles;
  uvec2 capture_normal;
  uvec2 capture_emissive;
  uvec2 guide_diffuse_albedo;
  uvec2 guide_specular_albedo;
  uvec2 guide_normal_roughness;
  uvec2 ray_indirect_diffuse;
  uvec2 instance_fades;
  uint fade_instances;
  uint padding3;
  uvec2 instance_cull;
  uvec2 static_tasks_rw;
  uvec2 static_tasks;
  uvec2 static_args;
  uint instance_slots;
  uint static_culled;
  uvec2 instance_visibility;
  uvec2 instance_listed;
  uvec2 instance_group_tasks;
  uvec2 contact_shadows;
};

// The material tiles' constants ("material classify", "material rate").
struct MaterialTileClassify {
  uvec2 vis_buffer;
  uvec2 tiles;
  uvec2 hdr;
  uint flags;
  uint coarse_kinds;
  float smooth_contrast;
  uint rate_parity;
  uint pad0;
  uint pad1;
};

// The assembly expansion's constants ("assembly expansion").
struct AssemblyConstants {
  uvec2 assemblies;
  uvec2 parts;
  uvec2 instances;
  uvec2 visible;
  uvec2 args;
  uvec2 counters;
  uvec2 draws;
  uvec2 draw_materials;
  uvec2 tasks;
  uint instance_count;
  uint draw_base;
  uint draw_capacity;
  uint task_base;
  uint task_capacity;
  float lod_error_pixels;
  float part_pixels;
  uint visible_capacity;
  uint padding0;
  uint padding1;
};

// "meshlets": bounding sphere, normal cone, and where its vertices and triangles start.
struct Meshlet {
  vec3 center;
  float radius;
  vec3 cone_axis;
  float cone_cutoff;
  uint vertex_offset;
  uint triangle_offset;
  uint vertex_count;
  uint triangle_count;
};

// "meshlet lods": the meshlet's own and its parent's sphere and error; a negative
// self_error marks full detail.
struct MeshletLod {
  vec3 self_center;
  float self_radius;
  vec3 parent_center;
  float parent_radius;
  float self_error;
  float parent_error;
  uint refine_page;
  uint page;
};

// "mesh vertices": mesh-space position and the octahedral normal.
struct MeshVertex {
  vec3 position;
  uint normal;
};

// "mesh vertex attributes": two halves of uv (u low) and the packed tangent.
struct MeshVertexAttr {
  uint uv;
  uint tangent;
};

// "instances": the position split into high and low floats, and the rotation quaternion.
struct Instance {
  vec3 position_hi;
  float scale;
  vec3 position_lo;
  uint first_meshlet;
  vec4 rotation;
};

// "instance fades": band holds the fade start (low half) and width (high half); 0 = none.
struct InstanceFade {
  vec3 center;
  uint band;
};

// "assemblies".
struct AssemblyGpu {
  vec3 center;
  float radius;
  uint first_part;
  uint part_count;
  uint proxy_first_meshlet;
  uint proxy_meshlet_count;
  float proxy_error;
  uint proxy_material_offset;
  uint padding0;
  uint padding1;
};

// "assembly parts": a mesh placed in its assembly's frame.
struct AssemblyPartGpu {
  vec3 position;
  float scale;
  vec4 rotation;
  vec3 center;
  float radius;
  uint first_meshlet;
  uint meshlet_count;
  uint material_offset;
  uint padding;
};

// "assembly instances".
struct AssemblyInstanceGpu {
  vec3 position_hi;
  float scale;
  vec3 position_lo;
  uint assembly;
  vec4 rotation;
  uint material_base;
  uint padding0;
  uint padding1;
  uint padding2;
};

#ifdef __cplusplus
// The members after std140/std430 alignment could have inserted padding in a shader.
static_assert(sizeof(VtContext) == 48 && offsetof(VtContext, physical) == 16);
static_assert(sizeof(Scene) == 504);
static_assert(offsetof(Scene, task_count) == 48 && offsetof(Scene, draw_args) == 64);
static_assert(offsetof(Scene, phase) == 120 && offsetof(Scene, stats) == 128);
static_assert(offsetof(Scene, lod_error_pixels) == 136 && offsetof(Scene, attributes) == 144);
static_assert(offsetof(Scene, stream_pages) == 224 && offsetof(Scene, reflections) == 232);
static_assert(offsetof(Scene, virtual_textures) == 240 && offsetof(Scene, subsurface_diffuse) == 288);
static_assert(offsetof(Scene, dynamic_task_base) == 312 && offsetof(Scene, sway_table_rw) == 320);
static_assert(offsetof(Scene, sway_capacity) == 352 && offsetof(Scene, material_tiles) == 360);
static_assert(offsetof(Scene, fade_instances) == 424 && offsetof(Scene, instance_cull) == 432);
static_assert(offsetof(Scene, instance_slots) == 464 && offsetof(Scene, instance_visibility) == 472);
static_assert(offsetof(Scene, contact_shadows) == 496);
static_assert(sizeof(MaterialTileClassify) == 48 && offsetof(MaterialTileClassify, flags) == 24);
static_assert(sizeof(AssemblyConstants) == 112 && offsetof(AssemblyConstants, instance_count) == 72);
static_assert(sizeof(Meshlet) == 48 && offsetof(Meshlet, cone_axis) == 16 && offsetof(Meshlet, vertex_offset) == 32);
static_assert(sizeof(MeshletLod) == 48 && offsetof(MeshletLod, parent_center) == 16);
static_assert(sizeof(MeshVertex) == 16 && offsetof(MeshVertex, normal) == 12);
static_assert(sizeof(MeshVertexAttr) == 8);
static_assert(sizeof(Instance) == 48 && offsetof(Instance, position_lo) == 16 && offsetof(Instance, rotation) == 32);
static_assert(sizeof(InstanceFade) == 16 && offsetof(InstanceFade, band) == 12);
static_assert(sizeof(AssemblyGpu) == 48 && offsetof(AssemblyGpu, first_part) == 16);
static_assert(sizeof(AssemblyPartGpu) == 64 && offsetof(AssemblyPartGpu, rotation) == 16 &&
              offsetof(AssemblyPartGpu, center) == 32 && offsetof(AssemblyPartGpu, first_meshlet) == 48);
static_assert(sizeof(AssemblyInstanceGpu) == 64 && offsetof(AssemblyInstanceGpu, rotation) == 32 &&
              offsetof(AssemblyInstanceGpu, material_base) == 48);
}  // namespace kemlin::render::blocks
#endif

#endif  // KEMLIN_RENDER_SHADERS_SCENE_BLOCKS_H
