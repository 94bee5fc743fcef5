#include "engine/render/internal/scene_assembly_cull.h"

#include <array>
#include <span>

#include "engine/render/shaders/assembly_kernels.h"

namespace kemlin::render {

blocks::AssemblyConstants AssemblyCullConstants(const SceneLayout& layout, const AssemblyCullIndices& indices,
                                                std::uint32_t instance_slots, float lod_error_pixels,
                                                float part_pixels) {
  blocks::AssemblyConstants c{};
  c.assemblies = {indices.assemblies, 0};
  c.parts = {indices.parts, 0};
  c.instances = {indices.instances, 0};
  c.visible = {indices.visible, 0};
  c.args = {indices.args, 0};
  c.counters = {indices.counters, 0};
  c.draws = {indices.draws, 0};
  c.draw_materials = {indices.draw_materials, 0};
  c.tasks = {indices.tasks, 0};
  c.instance_count = instance_slots;
  c.draw_base = layout.instances;
  c.draw_capacity = layout.extra_instances;
  c.task_base = layout.static_tasks;
  c.task_capacity = layout.dynamic_tasks;
  c.lod_error_pixels = lod_error_pixels;
  c.part_pixels = part_pixels;
  c.visible_capacity = layout.max_assembly_instances;
  return c;
}

void RecordAssemblyCull(krhi::ICommandList& list, const AssemblyCullResources& r,
                        const blocks::AssemblyConstants& constants, std::uint32_t frame_constants,
                        std::uint32_t expansion_index, const Breadcrumb& breadcrumb) {
  constexpr std::array<std::uint32_t, 8> kZeros{};
  if (r.expansion) list.WriteBuffer(r.expansion, std::as_bytes(std::span(&constants, 1)), 0);
  if (r.args) list.WriteBuffer(r.args, std::as_bytes(std::span(kZeros)), 0);
  if (r.counters) list.WriteBuffer(r.counters, std::as_bytes(std::span(kZeros)), 0);
  for (const krhi::BufferHandle* buffer : {&r.args, &r.counters, &r.visible, &r.instances, &r.instance_materials,
                                           &r.tasks}) {
    RequireSceneBuffer(list, *buffer, 1);
  }
  const auto dispatch = [&](const krhi::ComputePipelineHandle& pipeline, std::uint32_t groups) {
    if (!pipeline || groups == 0) return;
    BindSceneCompute(list, r.table, pipeline, nullptr, frame_constants, expansion_index);
    list.Dispatch(groups, 1, 1);
  };

  if (breadcrumb) breadcrumb("assembly cull", -1);
  dispatch(r.cull, (constants.instance_count + shader::kAssemblyThreads - 1) / shader::kAssemblyThreads);
  RequireSceneBuffer(list, r.args, 1);
  dispatch(r.clamp, 1);

  RequireSceneBuffer(list, r.args, 2);
  RequireSceneBuffer(list, r.visible, 0);
  RequireSceneBuffer(list, r.counters, 1);
  RequireSceneBuffer(list, r.tasks, 1);
  if (breadcrumb) breadcrumb("assembly parts", -1);
  if (r.parts && r.args) {
    BindSceneCompute(list, r.table, r.parts, r.args, frame_constants, expansion_index);
    list.DispatchIndirect(shader::kAssemblyArgsParts * 4);
  }

  RequireSceneBuffer(list, r.args, 1);
  RequireSceneBuffer(list, r.counters, 1);
  dispatch(r.finalize, 1);

  RequireSceneBuffer(list, r.args, 2);
  for (const krhi::BufferHandle* buffer : {&r.counters, &r.instances, &r.instance_materials, &r.tasks}) {
    RequireSceneBuffer(list, *buffer, 0);
  }
}

}  // namespace kemlin::render
