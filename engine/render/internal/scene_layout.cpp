#include "engine/render/internal/scene_layout.h"

#include <algorithm>
#include <bit>

namespace kemlin::render {

SceneLayout PlanSceneLayout(const Settings& settings) {
  SceneLayout layout;
  layout.meshlets = settings.meshlet_capacity;
  layout.vertices = settings.vertex_capacity;
  layout.instances = settings.instance_capacity;
  layout.extra_instances = settings.extra_instance_capacity;
  layout.static_tasks = std::min(settings.static_task_capacity, kMaxSceneTasks);
  layout.dynamic_tasks = std::min(settings.dynamic_task_capacity, kMaxSceneTasks - layout.static_tasks);
  layout.gpu_written_instances = layout.extra_instances != 0 && layout.dynamic_tasks != 0;
  layout.assemblies = settings.max_assemblies != 0 && settings.max_assembly_parts != 0 &&
                      settings.max_assembly_instances != 0 && layout.gpu_written_instances;
  if (layout.assemblies) {
    layout.max_assemblies = std::min(settings.max_assemblies, kMaxAssemblyRecords);
    layout.max_assembly_parts = settings.max_assembly_parts;
    layout.max_assembly_instances = std::min(settings.max_assembly_instances, kMaxAssemblyRecords);
  }
  return layout;
}

std::vector<SceneBufferSpec> SceneBufferSpecs(const SceneLayout& l, bool ray_tracing) {
  const std::uint32_t all_instances = l.instances + l.extra_instances;
  const bool gpu = l.gpu_written_instances;
  return {
      {"meshlets", l.meshlets, 48, true, false},
      {"meshlet lods", l.meshlets, 48, true, false},
      {"meshlet vertex indices", l.meshlets * 64, 4, false, false},
      {"meshlet triangles", l.meshlets * 124, 4, false, false},
      {"mesh vertices", l.vertices, 16, true, ray_tracing},
      {"instances", all_instances, 48, gpu, false},
      {"mesh vertex attributes", l.vertices, 8, false, false},
      {"meshlet materials", l.meshlets, 4, false, false},
      {"instance materials", all_instances, 4, gpu, false},
      {"instance fades", l.instances, 16, false, false},
      {"meshlet tasks", l.static_tasks + l.dynamic_tasks, 8, gpu, false},
  };
}

std::uint64_t SceneBufferBytes(const std::vector<SceneBufferSpec>& specs) {
  std::uint64_t total = 0;
  for (const SceneBufferSpec& spec : specs) total += std::uint64_t{std::max(spec.count, 1u)} * spec.stride;
  return total;
}

PyramidSize DepthPyramidSize(std::uint32_t depth_width, std::uint32_t depth_height) {
  PyramidSize size;
  size.width = std::bit_floor(std::max(depth_width, 1u));
  size.height = std::bit_floor(std::max(depth_height, 1u));
  size.mips = std::min<std::uint32_t>(std::bit_width(std::max(size.width, size.height)), 16);
  return size;
}

std::vector<PyramidStep> DepthPyramidSteps(std::uint32_t depth_width, std::uint32_t depth_height) {
  const PyramidSize size = DepthPyramidSize(depth_width, depth_height);
  std::vector<PyramidStep> steps;
  for (std::uint32_t i = 0; i < size.mips; ++i) {
    PyramidStep step;
    if (i == 0) {
      step.src_width = depth_width;
      step.src_height = depth_height;
    } else {
      step.src_width = std::max(size.width >> (i - 1), 1u);
      step.src_height = std::max(size.height >> (i - 1), 1u);
    }
    step.dst_width = std::max(size.width >> i, 1u);
    step.dst_height = std::max(size.height >> i, 1u);
    step.groups_x = (step.dst_width + 7) / 8;
    step.groups_y = (step.dst_height + 7) / 8;
    steps.push_back(step);
  }
  return steps;
}

}  // namespace kemlin::render
