#pragma once

// The meshlet scene's capacities and buffer list as the renderer creates them at boot, and
// the size of the hierarchical depth pyramid over a depth target.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/render/api/settings.h"

namespace kemlin::render {

// Static plus dynamic tasks: the visibility word keeps task index + 1 in 22 bits.
inline constexpr std::uint32_t kMaxSceneTasks = 4194303;
inline constexpr std::uint32_t kMaxAssemblyRecords = 1048574;

struct SceneLayout {
  std::uint32_t meshlets = 0;
  std::uint32_t vertices = 0;
  std::uint32_t instances = 0;
  std::uint32_t extra_instances = 0;
  std::uint32_t static_tasks = 0;
  std::uint32_t dynamic_tasks = 0;
  // Assemblies write instances and tasks on the GPU: only with extra instances and
  // dynamic tasks.
  bool gpu_written_instances = false;
  // All five assembly capacities non-zero; the two record counts capped.
  bool assemblies = false;
  std::uint32_t max_assemblies = 0;
  std::uint32_t max_assembly_parts = 0;
  std::uint32_t max_assembly_instances = 0;
};

// The static capacity as the core keeps it (at most `kMaxSceneTasks`), the dynamic one
// lowered to what is left of the task limit.
SceneLayout PlanSceneLayout(const Settings& settings);

struct SceneBufferSpec {
  std::string_view name;
  std::uint32_t count = 0;
  std::uint32_t stride = 0;
  bool writable = false;
  bool build_input = false;
};

// The geometry and instance buffers made at boot, in creation order.
std::vector<SceneBufferSpec> SceneBufferSpecs(const SceneLayout& layout, bool ray_tracing);
std::uint64_t SceneBufferBytes(const std::vector<SceneBufferSpec>& specs);

struct PyramidSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mips = 0;
  bool operator==(const PyramidSize&) const = default;
};
// Each side the largest power of two not above the depth's (0 counts as 1); mips =
// floor(log2(max side)) + 1, at most 16.
PyramidSize DepthPyramidSize(std::uint32_t depth_width, std::uint32_t depth_height);

// The source and destination sizes of one mip's reduction.
struct PyramidStep {
  std::uint32_t src_width = 0;
  std::uint32_t src_height = 0;
  std::uint32_t dst_width = 0;
  std::uint32_t dst_height = 0;
  std::uint32_t groups_x = 0;  // 8 x 8 threads per group
  std::uint32_t groups_y = 0;
};
std::vector<PyramidStep> DepthPyramidSteps(std::uint32_t depth_width, std::uint32_t depth_height);

}  // namespace kemlin::render
