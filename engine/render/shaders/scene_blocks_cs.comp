#version 460
// Declares every scene block as the scene shaders bind them, so the shared records are
// compiled and validated as GLSL and the tests can read their member offsets back.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#include "engine/render/shaders/scene_blocks.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std140) uniform SceneBlock { Scene scene; } scenes[];
layout(set = 0, binding = 0, std140) uniform ClassifyBlock { MaterialTileClassify classify; } classifies[];
layout(set = 0, binding = 0, std140) uniform AssemblyBlock { AssemblyConstants expansion; } expansions[];
layout(set = 0, binding = 0, std430) buffer Meshlets { Meshlet meshlets[]; } meshlet_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Lods { MeshletLod lods[]; } lod_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Vertices { MeshVertex vertices[]; } vertex_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Attributes { MeshVertexAttr attributes[]; } attribute_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Instances { Instance instances[]; } instance_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Fades { InstanceFade fades[]; } fade_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Assemblies { AssemblyGpu assemblies[]; } assembly_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer Parts { AssemblyPartGpu parts[]; } part_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer AssemblyInstances {
  AssemblyInstanceGpu assembly_instances[];
} assembly_instance_buffers[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  Scene s = scenes[nonuniformEXT(push.pass.x)].scene;
  MaterialTileClassify c = classifies[nonuniformEXT(push.pass.x)].classify;
  AssemblyConstants a = expansions[nonuniformEXT(push.pass.x)].expansion;
  uint i = gl_GlobalInvocationID.x;
  if (i >= s.task_count + c.flags + a.instance_count) return;
  MeshletLod lod = lod_buffers[nonuniformEXT(s.lods.x)].lods[i];
  MeshVertex v = vertex_buffers[nonuniformEXT(s.vertices.x)].vertices[i];
  MeshVertexAttr attr = attribute_buffers[nonuniformEXT(s.attributes.x)].attributes[i];
  Instance inst = instance_buffers[nonuniformEXT(s.instances.x)].instances[i];
  InstanceFade fade = fade_buffers[nonuniformEXT(s.instance_fades.x)].fades[i];
  AssemblyGpu asm_record = assembly_buffers[nonuniformEXT(a.assemblies.x)].assemblies[i];
  AssemblyPartGpu part = part_buffers[nonuniformEXT(a.parts.x)].parts[i];
  AssemblyInstanceGpu placed = assembly_instance_buffers[nonuniformEXT(a.instances.x)].assembly_instances[i];
  Meshlet m;
  m.center = v.position + inst.position_hi + fade.center + asm_record.center + part.center + placed.position_hi;
  m.radius = lod.self_radius + float(s.virtual_textures.tile_shift);
  m.cone_axis = inst.rotation.xyz;
  m.cone_cutoff = uintBitsToFloat(attr.uv ^ attr.tangent ^ v.normal);
  m.vertex_offset = kMeshletMaxVertices;
  m.triangle_offset = kMeshletMaxTriangles;
  m.vertex_count = fade.band;
  m.triangle_count = asm_record.part_count + part.meshlet_count + placed.assembly;
  meshlet_buffers[nonuniformEXT(s.meshlets.x)].meshlets[i] = m;
}
