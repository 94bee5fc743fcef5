#version 460
// The task-list builder: each group writes its listed slots' tasks after those of all
// earlier groups into "static tasks in view" and raises the count and the launch size.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"

layout(local_size_x = 64) in;

shared uint s_base;
shared uint s_first[64];
shared uint s_count[64];
shared uint s_sums[64];
shared uint s_total;

void main() {
  uint lane = gl_LocalInvocationIndex;
  uint group = gl_WorkGroupID.x;
  if (lane == 0u) s_base = 0u;
  barrier();
  uint before = 0u;
  for (uint k = lane; k < group; k += 64u)
    before += word_rw_buffers[nonuniformEXT(SCENE.instance_group_tasks.x)].items[k];
  if (before != 0u) atomicAdd(s_base, before);
  uint slot = group * 64u + lane;
  s_first[lane] = 0u;
  s_count[lane] = 0u;
  if (slot < SCENE.instance_slots) {
    uint listed = word_rw_buffers[nonuniformEXT(SCENE.instance_listed.x)].items[slot];
    if (listed != kInstanceNotListed) {
      InstanceCull cull = instance_cull_buffers[nonuniformEXT(SCENE.instance_cull.x)].items[slot];
      s_first[lane] = InstanceListEntry(cull.first_task, listed);
      s_count[lane] = cull.task_count;
    }
  }
  barrier();
  if (lane == 0u) {
    uint total = 0u;
    for (uint k = 0u; k < 64u; ++k) {
      s_sums[k] = total;
      total += s_count[k];
    }
    s_total = total;
    if (total > 0u) {
      uint end = s_base + total;
      atomicMax(word_rw_buffers[nonuniformEXT(SCENE.static_tasks_rw.x)].items[0], end);
      atomicMax(word_rw_buffers[nonuniformEXT(SCENE.static_args.x)].items[0],
                (end + kMeshletTasksPerGroup - 1u) / kMeshletTasksPerGroup);
      uint counter = InstanceListCounter(SCENE.phase);
      if (counter < 4u && SCENE.stats.x != 0u)
        atomicAdd(word_rw_buffers[nonuniformEXT(SCENE.stats.x)].items[counter], total);
    }
  }
  barrier();
  uint total = s_total;
  uint base = s_base;
  for (uint j = lane; j < total; j += 64u) {
    uint k = InstanceListFind(s_sums, j);
    word_rw_buffers[nonuniformEXT(SCENE.static_tasks_rw.x)].items[1u + base + j] = s_first[k] + (j - s_sums[k]);
  }
}
