// The assembly expansion's kernels in the common subset of C++ and GLSL: `assembly_cull`,
// `assembly_clamp`, `assembly_parts` and `assembly_finalize`. None needs a workgroup
// barrier, so each is one function a shader's main calls per thread and a CPU run calls for
// every thread of the dispatch.
//
// The cull takes one thread per assembly-instance slot: a culled slot draws nothing, a
// distant one draws its proxy, the rest are listed for the parts kernel, which expands one
// listed instance per group of 64 threads into scene instances, materials and meshlet tasks
// above the ordinary ones. Draw slots and task ranges are claimed with atomic adds on the
// counters, so their order on the GPU is not fixed.
#ifndef KEMLIN_RENDER_SHADERS_ASSEMBLY_KERNELS_H
#define KEMLIN_RENDER_SHADERS_ASSEMBLY_KERNELS_H

#include "engine/render/shaders/kernel_memory.h"
#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/scene_rules.h"

#ifdef __cplusplus
namespace kemlin::render::shader {
using namespace kemlin::render::blocks;
#endif

SC_CONST uint kAssemblyThreads = 64u;
SC_CONST uint kAssemblyNone = 0xFFFFFFFFu;
SC_CONST uint kAssemblyTasksPerGroup = 32u;
// Words of "assembly args": the parts dispatch at 0, the task dispatch at 4.
SC_CONST uint kAssemblyArgsParts = 0u;
SC_CONST uint kAssemblyArgsTasks = 4u;
// Words of "assembly counters".
SC_CONST uint kAssemblyInstancesWritten = 0u;
SC_CONST uint kAssemblyTasksTaken = 1u;
SC_CONST uint kAssemblyProxiesDrawn = 2u;
SC_CONST uint kAssemblyPartsDrawn = 3u;
SC_CONST uint kAssemblyPartsTooSmall = 4u;
SC_CONST uint kAssemblyOverflows = 5u;
// Words per record.
SC_CONST uint kAssemblyWords = 12u;
SC_CONST uint kAssemblyPartWords = 16u;
SC_CONST uint kAssemblyInstanceWords = 16u;
SC_CONST uint kSceneInstanceWords = 12u;

// What the kernels take of the frame: the camera's split position, the six frustum planes
// (camera-relative), the view-projection's vertical scale and the viewport height.
struct AssemblyView {
  vec3 camera_hi;
  vec3 camera_lo;
  vec4 planes[6];
  float proj_y;
  float viewport_height;
};

// The length of the first three elements of the view-projection's second column.
SC_FUNC float AssemblyProjY(vec3 column) { return SceneLength3(column); }

SC_FUNC AssemblyGpu AssemblyLoad(KM_MEM uint view, uint index) {
  uint w = index * kAssemblyWords;
  AssemblyGpu a;
  a.center = KernelLoadVec3(KM_MEM_ARG view, w);
  a.radius = KernelLoadFloat(KM_MEM_ARG view, w + 3u);
  a.first_part = KernelLoad(KM_MEM_ARG view, w + 4u);
  a.part_count = KernelLoad(KM_MEM_ARG view, w + 5u);
  a.proxy_first_meshlet = KernelLoad(KM_MEM_ARG view, w + 6u);
  a.proxy_meshlet_count = KernelLoad(KM_MEM_ARG view, w + 7u);
  a.proxy_error = KernelLoadFloat(KM_MEM_ARG view, w + 8u);
  a.proxy_material_offset = KernelLoad(KM_MEM_ARG view, w + 9u);
  a.padding0 = 0u;
  a.padding1 = 0u;
  return a;
}

SC_FUNC AssemblyPartGpu AssemblyPartLoad(KM_MEM uint view, uint index) {
  uint w = index * kAssemblyPartWords;
  AssemblyPartGpu p;
  p.position = KernelLoadVec3(KM_MEM_ARG view, w);
  p.scale = KernelLoadFloat(KM_MEM_ARG view, w + 3u);
  p.rotation = KernelLoadVec4(KM_MEM_ARG view, w + 4u);
  p.center = KernelLoadVec3(KM_MEM_ARG view, w + 8u);
  p.radius = KernelLoadFloat(KM_MEM_ARG view, w + 11u);
  p.first_meshlet = KernelLoad(KM_MEM_ARG view, w + 12u);
  p.meshlet_count = KernelLoad(KM_MEM_ARG view, w + 13u);
  p.material_offset = KernelLoad(KM_MEM_ARG view, w + 14u);
  p.padding = 0u;
  return p;
}

SC_FUNC AssemblyInstanceGpu AssemblyInstanceLoad(KM_MEM uint view, uint index) {
  uint w = index * kAssemblyInstanceWords;
  AssemblyInstanceGpu i;
  i.position_hi = KernelLoadVec3(KM_MEM_ARG view, w);
  i.scale = KernelLoadFloat(KM_MEM_ARG view, w + 3u);
  i.position_lo = KernelLoadVec3(KM_MEM_ARG view, w + 4u);
  i.assembly = KernelLoad(KM_MEM_ARG view, w + 7u);
  i.rotation = KernelLoadVec4(KM_MEM_ARG view, w + 8u);
  i.material_base = KernelLoad(KM_MEM_ARG view, w + 12u);
  i.padding0 = 0u;
  i.padding1 = 0u;
  i.padding2 = 0u;
  return i;
}

// (position_hi - camera_hi) + (position_lo - camera_lo), so large coordinates cancel
// before the small parts are added.
SC_FUNC vec3 AssemblyRelative(AssemblyView view, vec3 position_hi, vec3 position_lo) {
  return SceneAdd3(SceneSub3(position_hi, view.camera_hi), SceneSub3(position_lo, view.camera_lo));
}

SC_FUNC bool AssemblyOutside(AssemblyView view, vec3 c, float r) {
  for (int plane = 0; plane < 6; ++plane) {
    if (ScenePlaneOutside(view.planes[plane], c, r)) return true;
  }
  return false;
}

// The sphere of a body at `offset` (scaled by the instance and turned by its rotation) from
// the instance's camera-relative position `origin`.
SC_FUNC vec3 AssemblyCentre(vec3 origin, AssemblyInstanceGpu instance, vec3 offset) {
  return SceneAdd3(origin, SceneRotate(instance.rotation, SceneScale3(offset, instance.scale)));
}

// The rotation q then p as one quaternion: q x p.
SC_FUNC vec4 AssemblyQuatMul(vec4 q, vec4 p) {
  vec3 qv = vec3(q.x, q.y, q.z);
  vec3 pv = vec3(p.x, p.y, p.z);
  vec3 v = SceneAdd3(SceneAdd3(SceneScale3(pv, q.w), SceneScale3(qv, p.w)), SceneCross3(qv, pv));
  return vec4(v.x, v.y, v.z, q.w * p.w - SceneDot3(qv, pv));
}

// Draws one mesh as a scene instance: claims a draw slot and `meshlet_count` task slots,
// writes the instance, its material and its tasks and counts it in `drawn`. Out of draw
// slots, or of task slots (the claimed tasks up to the capacity are written empty), it
// counts an overflow and draws nothing.
SC_FUNC void AssemblyDrawMesh(KM_MEM AssemblyConstants c, vec3 position_hi, float scale, vec3 position_lo,
                              vec4 rotation, uint first_meshlet, uint meshlet_count, uint material, uint drawn) {
  uint d = KernelAtomicAdd(KM_MEM_ARG c.counters.x, kAssemblyInstancesWritten, 1u);
  if (d >= c.draw_capacity) {
    KernelAtomicAdd(KM_MEM_ARG c.counters.x, kAssemblyOverflows, 1u);
    return;
  }
  uint t = KernelAtomicAdd(KM_MEM_ARG c.counters.x, kAssemblyTasksTaken, meshlet_count);
  if (t + meshlet_count > c.task_capacity) {
    for (uint j = t; j < c.task_capacity; ++j) {
      KernelStore(KM_MEM_ARG c.tasks.x, (c.task_base + j) * 2u, kAssemblyNone);
      KernelStore(KM_MEM_ARG c.tasks.x, (c.task_base + j) * 2u + 1u, 0u);
    }
    KernelAtomicAdd(KM_MEM_ARG c.counters.x, kAssemblyOverflows, 1u);
    return;
  }
  uint slot = c.draw_base + d;
  uint w = slot * kSceneInstanceWords;
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w, position_hi.x);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 1u, position_hi.y);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 2u, position_hi.z);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 3u, scale);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 4u, position_lo.x);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 5u, position_lo.y);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 6u, position_lo.z);
  KernelStore(KM_MEM_ARG c.draws.x, w + 7u, first_meshlet);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 8u, rotation.x);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 9u, rotation.y);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 10u, rotation.z);
  KernelStoreFloat(KM_MEM_ARG c.draws.x, w + 11u, rotation.w);
  KernelStore(KM_MEM_ARG c.draw_materials.x, slot, material);
  for (uint j = 0u; j < meshlet_count; ++j) {
    KernelStore(KM_MEM_ARG c.tasks.x, (c.task_base + t + j) * 2u, slot);
    KernelStore(KM_MEM_ARG c.tasks.x, (c.task_base + t + j) * 2u + 1u, j);
  }
  KernelAtomicAdd(KM_MEM_ARG c.counters.x, drawn, 1u);
}

// assembly_cull, thread i of the dispatch for instance slot i.
SC_FUNC void AssemblyCull(KM_MEM AssemblyConstants c, AssemblyView view, uint i) {
  if (i >= c.instance_count) return;
  AssemblyInstanceGpu instance = AssemblyInstanceLoad(KM_MEM_ARG c.instances.x, i);
  if (instance.assembly == kAssemblyNone) return;
  AssemblyGpu a = AssemblyLoad(KM_MEM_ARG c.assemblies.x, instance.assembly);
  vec3 origin = AssemblyRelative(view, instance.position_hi, instance.position_lo);
  vec3 centre = AssemblyCentre(origin, instance, a.center);
  float r = a.radius * instance.scale;
  if (AssemblyOutside(view, centre, r)) return;
  if (a.proxy_meshlet_count > 0u && c.lod_error_pixels > 0.0f) {
    float e = SceneProjectedError(a.proxy_error, instance.scale, SceneLength3(centre), a.radius, view.proj_y,
                                  view.viewport_height);
    if (e <= c.lod_error_pixels) {
      AssemblyDrawMesh(KM_MEM_ARG c, instance.position_hi, instance.scale, instance.position_lo, instance.rotation,
                       a.proxy_first_meshlet, a.proxy_meshlet_count, instance.material_base + a.proxy_material_offset,
                       kAssemblyProxiesDrawn);
      return;
    }
  }
  uint v = KernelAtomicAdd(KM_MEM_ARG c.args.x, kAssemblyArgsParts, 1u);
  if (v < c.visible_capacity) KernelStore(KM_MEM_ARG c.visible.x, v, i);
}

// assembly_clamp, one thread: the parts dispatch covers at most the visible list.
SC_FUNC void AssemblyClamp(KM_MEM AssemblyConstants c) {
  uint listed = KernelLoad(KM_MEM_ARG c.args.x, kAssemblyArgsParts);
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsParts, min(listed, c.visible_capacity));
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsParts + 1u, 1u);
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsParts + 2u, 1u);
}

// assembly_parts: group `group` expands the listed instance it indexes; its threads walk
// the parts with a stride of 64.
SC_FUNC void AssemblyParts(KM_MEM AssemblyConstants c, AssemblyView view, uint group, uint thread) {
  uint i = KernelLoad(KM_MEM_ARG c.visible.x, group);
  AssemblyInstanceGpu instance = AssemblyInstanceLoad(KM_MEM_ARG c.instances.x, i);
  if (instance.assembly == kAssemblyNone) return;
  AssemblyGpu a = AssemblyLoad(KM_MEM_ARG c.assemblies.x, instance.assembly);
  vec3 origin = AssemblyRelative(view, instance.position_hi, instance.position_lo);
  for (uint p = thread; p < a.part_count; p += kAssemblyThreads) {
    AssemblyPartGpu part = AssemblyPartLoad(KM_MEM_ARG c.parts.x, a.first_part + p);
    vec3 centre = AssemblyCentre(origin, instance, part.center);
    float r = part.radius * instance.scale;
    if (AssemblyOutside(view, centre, r)) continue;
    if (c.part_pixels > 0.0f &&
        SceneProjectedError(2.0f * part.radius, instance.scale, SceneLength3(centre), part.radius, view.proj_y,
                            view.viewport_height) < c.part_pixels) {
      KernelAtomicAdd(KM_MEM_ARG c.counters.x, kAssemblyPartsTooSmall, 1u);
      continue;
    }
    vec3 position_lo =
        SceneAdd3(instance.position_lo, SceneRotate(instance.rotation, SceneScale3(part.position, instance.scale)));
    AssemblyDrawMesh(KM_MEM_ARG c, instance.position_hi, instance.scale * part.scale, position_lo,
                     AssemblyQuatMul(instance.rotation, part.rotation), part.first_meshlet, part.meshlet_count,
                     instance.material_base + part.material_offset, kAssemblyPartsDrawn);
  }
}

// assembly_finalize, one thread: the task dispatch, 32 tasks a group, over the tasks
// taken within the capacity.
SC_FUNC void AssemblyFinalize(KM_MEM AssemblyConstants c) {
  uint taken = min(KernelLoad(KM_MEM_ARG c.counters.x, kAssemblyTasksTaken), c.task_capacity);
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsTasks, (taken + kAssemblyTasksPerGroup - 1u) / kAssemblyTasksPerGroup);
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsTasks + 1u, 1u);
  KernelStore(KM_MEM_ARG c.args.x, kAssemblyArgsTasks + 2u, 1u);
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif

#endif  // KEMLIN_RENDER_SHADERS_ASSEMBLY_KERNELS_H
