#pragma once

// The Vulkan context's process-wide statistics: the device-memory tracker behind the
// wrapped vkAllocateMemory and vkFreeMemory, the attribution of resource memory to
// categories, the command counters and the pipeline count. Process-wide because the
// entry points they wrap are: one context lives at a time.

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kemlin::render {

// Empties the tracker (allocations, total, peak); device creation does this first.
void ResetDeviceMemoryTracker();
// Saves both entries and puts the tracker's wrappers in their place, only when both are
// loaded; false (nothing changed) otherwise.
bool InstallMemoryWrappers(PFN_vkAllocateMemory& allocate, PFN_vkFreeMemory& free);
VKAPI_ATTR VkResult VKAPI_CALL HookedAllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkDeviceMemory* memory);
VKAPI_ATTR void VKAPI_CALL HookedFreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* allocator);
std::uint64_t DeviceMemoryTotal();
std::uint64_t DeviceMemoryPeak();

// Set when a device counts commands; attribution and the read-outs below need it.
void SetCountingActive(bool active);
bool CountingActive();

// The pass the calling thread records; commands and memory are charged to it.
void SetThreadPassName(std::string_view name);
const std::string& ThreadPassName();

// The allocation hook of the device: (key, debug name, size) on allocation, (key, "", 0)
// on release. Categories: "name/<debug name>" for the library's staging chunks or when no
// pass is named, else "pass/<thread pass name>".
void AttributeAllocation(std::uint64_t key, std::string_view debug_name, std::uint64_t size);
// The categories not at 0, and "other" for device memory no category explains.
std::map<std::string, std::uint64_t> MemoryByCategory();

enum class CommandKind : std::uint8_t { CommandBuffers, Draws, MeshDraws, Dispatches, DispatchWorkgroups, TraceRays };
void ResetCommandCounters();
void CountCommand(CommandKind kind, std::uint64_t n);
// The six totals by name, then "pass/<pass>/<counter>" for every counter not at 0;
// empty when counting is off.
std::map<std::string, std::uint64_t> CommandStatistics();

void ResetPipelineCount();
void CountPipelines(std::uint64_t n);
std::uint64_t PipelinesCreated();

// A pipeline's name from its stages: "<stage>=<module name>" sorted and joined by ";"
// (stage words vertex, fragment, compute, amplification, mesh, other).
std::string PipelineLabel(const VkShaderStageFlagBits* stages, const std::string* module_names, std::size_t count);

// Shader module names, kept while counting is on: the shader registry's name of the
// module's code, else "spirv:<FNV-1a>". Module handles are never removed; a reused handle
// takes its new name.
bool InstallShaderModuleWrapper(PFN_vkCreateShaderModule& entry);
VKAPI_ATTR VkResult VKAPI_CALL HookedCreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo* info,
                                                        const VkAllocationCallbacks* allocator, VkShaderModule* module);
// The recorded name, or "?".
std::string ShaderModuleNameOf(VkShaderModule module);
// Empties the module, pipeline and bound-pipeline tables (a counting device is made).
void ResetNamingTables();
void SetPipelineLabel(VkPipeline pipeline, std::string label);
// The pipeline's label, or "?".
std::string PipelineLabelOf(VkPipeline pipeline);

// The pipeline-creation wrappers (always installed: they count every call, failed ones
// too) and the command-counting wrappers (installed with command counting). Each saves the
// entry it replaces; an entry that is not loaded stays null.
struct CountedEntries {
  PFN_vkCreateGraphicsPipelines* create_graphics = nullptr;
  PFN_vkCreateComputePipelines* create_compute = nullptr;
  PFN_vkCreateRayTracingPipelinesKHR* create_ray_tracing = nullptr;
};
void InstallPipelineWrappers(const CountedEntries& entries);
struct CommandEntries {
  PFN_vkBeginCommandBuffer* begin = nullptr;
  PFN_vkCmdDraw* draw = nullptr;
  PFN_vkCmdDrawIndexed* draw_indexed = nullptr;
  PFN_vkCmdDrawIndirect* draw_indirect = nullptr;
  PFN_vkCmdDrawIndexedIndirect* draw_indexed_indirect = nullptr;
  PFN_vkCmdDrawIndirectCount* draw_indirect_count = nullptr;
  PFN_vkCmdDrawIndexedIndirectCount* draw_indexed_indirect_count = nullptr;
  PFN_vkCmdDrawMeshTasksEXT* draw_mesh = nullptr;
  PFN_vkCmdDrawMeshTasksIndirectEXT* draw_mesh_indirect = nullptr;
  PFN_vkCmdDrawMeshTasksIndirectCountEXT* draw_mesh_indirect_count = nullptr;
  PFN_vkCmdDispatch* dispatch = nullptr;
  PFN_vkCmdDispatchIndirect* dispatch_indirect = nullptr;
  PFN_vkCmdTraceRaysKHR* trace_rays = nullptr;
};
void InstallCommandWrappers(const CommandEntries& entries);

// The probe that opens a query around each draw and dispatch the wrappers see, when a
// per-draw probe exists.
class NativeQueryProbe {
 public:
  virtual ~NativeQueryProbe() = default;
  // A query begun on `buffer` for a draw (graphics) or dispatch (compute); its index, or
  // nothing when no pass is open on that command buffer or the frame's slot is full.
  virtual std::optional<std::uint32_t> BeginNative(VkCommandBuffer buffer, bool compute) = 0;
  virtual void EndNative(VkCommandBuffer buffer, std::uint32_t index) = 0;
};
void SetActiveProbe(NativeQueryProbe* probe);
// Clears the active probe only when it is still `probe`.
void ClearActiveProbe(NativeQueryProbe* probe);
NativeQueryProbe* ActiveProbe();

// With counting on, vkCmdBindPipeline keeps the pipeline bound on each command buffer's
// graphics and compute bind points.
bool InstallBindPipelineWrapper(PFN_vkCmdBindPipeline& entry);
VKAPI_ATTR void VKAPI_CALL HookedCmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline);
// The label of the pipeline bound on that bind point of the command buffer, or "?".
std::string PipelineNameForDraw(VkCommandBuffer buffer, bool compute);

}  // namespace kemlin::render
