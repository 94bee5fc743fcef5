#include "engine/render/internal/vk_statistics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"

namespace kemlin::render {
namespace {

struct DeviceMemoryTracker {
  std::mutex device_memory_lock;
  std::unordered_map<std::uint64_t, std::uint64_t> device_allocations;
  std::uint64_t device_memory_total = 0;
  std::uint64_t device_memory_peak = 0;
  PFN_vkAllocateMemory allocate = nullptr;
  PFN_vkFreeMemory free = nullptr;
};
DeviceMemoryTracker& Tracker() {
  static DeviceMemoryTracker tracker;
  return tracker;
}

struct Attribution {
  std::mutex memory_categories_lock;
  std::map<std::string, std::uint64_t> memory_categories;
  std::unordered_map<std::uint64_t, std::pair<std::string, std::uint64_t>> resource_allocations;
};
Attribution& Categories() {
  static Attribution attribution;
  return attribution;
}

constexpr std::array<const char*, 6> kCounterNames = {"command_buffers", "draws", "mesh_draws",
                                                      "dispatches", "dispatch_workgroups", "trace_rays"};
struct Counters {
  std::mutex lock;
  std::array<std::uint64_t, 6> totals{};
  std::map<std::string, std::array<std::uint64_t, 6>> passes;
};
Counters& CommandCounters() {
  static Counters counters;
  return counters;
}

std::atomic<bool> counting_active{false};
std::atomic<NativeQueryProbe*> active_probe{nullptr};

// Brackets one recorded draw or dispatch with the active probe's query.
template <class Call>
void Probed(VkCommandBuffer buffer, bool compute, Call call) {
  NativeQueryProbe* probe = active_probe.load();
  const std::optional<std::uint32_t> token = probe != nullptr ? probe->BeginNative(buffer, compute) : std::nullopt;
  call();
  if (token) {
    if (NativeQueryProbe* still = active_probe.load()) still->EndNative(buffer, *token);
  }
}
std::atomic<std::uint64_t> pipelines_created{0};
thread_local std::string thread_pass_name;

}  // namespace

void ResetDeviceMemoryTracker() {
  DeviceMemoryTracker& t = Tracker();
  std::lock_guard lock(t.device_memory_lock);
  t.device_allocations.clear();
  t.device_memory_total = 0;
  t.device_memory_peak = 0;
}

bool InstallMemoryWrappers(PFN_vkAllocateMemory& allocate, PFN_vkFreeMemory& free) {
  if (allocate == nullptr || free == nullptr) return false;
  DeviceMemoryTracker& t = Tracker();
  // A table that holds the wrappers already keeps the entries saved before.
  if (allocate != &HookedAllocateMemory) t.allocate = allocate;
  if (free != &HookedFreeMemory) t.free = free;
  allocate = &HookedAllocateMemory;
  free = &HookedFreeMemory;
  return true;
}

VKAPI_ATTR VkResult VKAPI_CALL HookedAllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkDeviceMemory* memory) {
  DeviceMemoryTracker& t = Tracker();
  if (t.allocate == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = t.allocate(device, info, allocator, memory);
  if (result != VK_SUCCESS) return result;
  std::lock_guard lock(t.device_memory_lock);
  t.device_allocations[reinterpret_cast<std::uint64_t>(*memory)] = info->allocationSize;
  t.device_memory_total += info->allocationSize;
  t.device_memory_peak = std::max(t.device_memory_peak, t.device_memory_total);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL HookedFreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* allocator) {
  DeviceMemoryTracker& t = Tracker();
  {
    std::lock_guard lock(t.device_memory_lock);
    auto found = t.device_allocations.find(reinterpret_cast<std::uint64_t>(memory));
    if (found != t.device_allocations.end()) {
      t.device_memory_total -= found->second;
      t.device_allocations.erase(found);
    }
  }
  if (t.free != nullptr) t.free(device, memory, allocator);
}

std::uint64_t DeviceMemoryTotal() {
  std::lock_guard lock(Tracker().device_memory_lock);
  return Tracker().device_memory_total;
}

std::uint64_t DeviceMemoryPeak() {
  std::lock_guard lock(Tracker().device_memory_lock);
  return Tracker().device_memory_peak;
}

void SetCountingActive(bool active) { counting_active = active; }
void SetActiveProbe(NativeQueryProbe* probe) { active_probe = probe; }
void ClearActiveProbe(NativeQueryProbe* probe) { active_probe.compare_exchange_strong(probe, nullptr); }
NativeQueryProbe* ActiveProbe() { return active_probe.load(); }
bool CountingActive() { return counting_active; }
void SetThreadPassName(std::string_view name) { thread_pass_name = name; }
const std::string& ThreadPassName() { return thread_pass_name; }

void AttributeAllocation(std::uint64_t key, std::string_view debug_name, std::uint64_t size) {
  if (!CountingActive()) return;
  Attribution& a = Categories();
  std::lock_guard lock(a.memory_categories_lock);
  if (size != 0) {
    const bool staging = debug_name == "ScratchBufferChunk" || debug_name == "UploadChunk";
    std::string category = !staging && !thread_pass_name.empty() ? "pass/" + thread_pass_name
                                                                  : "name/" + std::string(debug_name);
    a.memory_categories[category] += size;
    a.resource_allocations[key] = {std::move(category), size};
    return;
  }
  auto found = a.resource_allocations.find(key);
  if (found == a.resource_allocations.end()) return;
  a.memory_categories[found->second.first] -= found->second.second;
  a.resource_allocations.erase(found);
}

std::map<std::string, std::uint64_t> MemoryByCategory() {
  std::map<std::string, std::uint64_t> result;
  if (!CountingActive()) return result;
  std::uint64_t explained = 0;
  {
    Attribution& a = Categories();
    std::lock_guard lock(a.memory_categories_lock);
    for (const auto& [category, bytes] : a.memory_categories) {
      if (bytes == 0) continue;
      result[category] = bytes;
      explained += bytes;
    }
  }
  const std::uint64_t total = DeviceMemoryTotal();
  if (explained < total) result["other"] = total - explained;
  return result;
}

void ResetCommandCounters() {
  Counters& c = CommandCounters();
  std::lock_guard lock(c.lock);
  c.totals = {};
  c.passes.clear();
}

void CountCommand(CommandKind kind, std::uint64_t n) {
  Counters& c = CommandCounters();
  const auto k = static_cast<std::size_t>(kind);
  std::lock_guard lock(c.lock);
  c.totals[k] += n;
  if (!thread_pass_name.empty()) c.passes[thread_pass_name][k] += n;
}

std::map<std::string, std::uint64_t> CommandStatistics() {
  std::map<std::string, std::uint64_t> result;
  if (!CountingActive()) return result;
  Counters& c = CommandCounters();
  std::lock_guard lock(c.lock);
  for (std::size_t k = 0; k < kCounterNames.size(); ++k) result[kCounterNames[k]] = c.totals[k];
  for (const auto& [pass, counts] : c.passes) {
    for (std::size_t k = 0; k < kCounterNames.size(); ++k) {
      if (counts[k] != 0) result["pass/" + pass + "/" + kCounterNames[k]] = counts[k];
    }
  }
  return result;
}

void ResetPipelineCount() { pipelines_created = 0; }
void CountPipelines(std::uint64_t n) { pipelines_created += n; }
std::uint64_t PipelinesCreated() { return pipelines_created; }

std::string PipelineLabel(const VkShaderStageFlagBits* stages, const std::string* module_names, std::size_t count) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < count; ++i) {
    const char* word = "other";
    switch (stages[i]) {
      case VK_SHADER_STAGE_VERTEX_BIT: word = "vertex"; break;
      case VK_SHADER_STAGE_FRAGMENT_BIT: word = "fragment"; break;
      case VK_SHADER_STAGE_COMPUTE_BIT: word = "compute"; break;
      case VK_SHADER_STAGE_TASK_BIT_EXT: word = "amplification"; break;
      case VK_SHADER_STAGE_MESH_BIT_EXT: word = "mesh"; break;
      default: break;
    }
    parts.push_back(std::string(word) + "=" + module_names[i]);
  }
  std::sort(parts.begin(), parts.end());
  std::string label;
  for (const std::string& part : parts) label += (label.empty() ? "" : ";") + part;
  return label;
}

namespace {

struct NamingTables {
  std::mutex shader_names_lock;
  std::unordered_map<std::uint64_t, std::string> shader_module_names;
  std::unordered_map<std::uint64_t, std::string> pipeline_labels;
  std::unordered_map<std::uint64_t, std::pair<VkPipeline, VkPipeline>> bound;  // graphics, compute
  PFN_vkCmdBindPipeline bind = nullptr;
  PFN_vkCreateShaderModule create = nullptr;
};
NamingTables& Names() {
  static NamingTables tables;
  return tables;
}

}  // namespace

bool InstallShaderModuleWrapper(PFN_vkCreateShaderModule& entry) {
  if (entry == nullptr) return false;
  if (entry != &HookedCreateShaderModule) Names().create = entry;
  entry = &HookedCreateShaderModule;
  return true;
}

VKAPI_ATTR VkResult VKAPI_CALL HookedCreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo* info,
                                                        const VkAllocationCallbacks* allocator, VkShaderModule* module) {
  NamingTables& tables = Names();
  if (tables.create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = tables.create(device, info, allocator, module);
  if (result != VK_SUCCESS || !CountingActive()) return result;
  // The registry's lock is taken and released before the names' lock: never both.
  const std::string name = ShaderModuleName(
      {reinterpret_cast<const std::byte*>(info->pCode), info->codeSize});
  std::lock_guard lock(tables.shader_names_lock);
  tables.shader_module_names[reinterpret_cast<std::uint64_t>(*module)] = name;
  return result;
}

std::string ShaderModuleNameOf(VkShaderModule module) {
  NamingTables& tables = Names();
  std::lock_guard lock(tables.shader_names_lock);
  auto found = tables.shader_module_names.find(reinterpret_cast<std::uint64_t>(module));
  return found == tables.shader_module_names.end() ? "?" : found->second;
}

void ResetNamingTables() {
  NamingTables& tables = Names();
  std::lock_guard lock(tables.shader_names_lock);
  tables.shader_module_names.clear();
  tables.pipeline_labels.clear();
  tables.bound.clear();
}

bool InstallBindPipelineWrapper(PFN_vkCmdBindPipeline& entry) {
  if (entry == nullptr) return false;
  if (entry != &HookedCmdBindPipeline) Names().bind = entry;
  entry = &HookedCmdBindPipeline;
  return true;
}

VKAPI_ATTR void VKAPI_CALL HookedCmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline) {
  NamingTables& tables = Names();
  if (CountingActive() && (point == VK_PIPELINE_BIND_POINT_GRAPHICS || point == VK_PIPELINE_BIND_POINT_COMPUTE)) {
    std::lock_guard lock(tables.shader_names_lock);
    auto& bound = tables.bound[reinterpret_cast<std::uint64_t>(buffer)];
    (point == VK_PIPELINE_BIND_POINT_GRAPHICS ? bound.first : bound.second) = pipeline;
  }
  if (tables.bind != nullptr) tables.bind(buffer, point, pipeline);
}

std::string PipelineNameForDraw(VkCommandBuffer buffer, bool compute) {
  NamingTables& tables = Names();
  std::lock_guard lock(tables.shader_names_lock);
  auto found = tables.bound.find(reinterpret_cast<std::uint64_t>(buffer));
  if (found == tables.bound.end()) return "?";
  const VkPipeline pipeline = compute ? found->second.second : found->second.first;
  auto label = tables.pipeline_labels.find(reinterpret_cast<std::uint64_t>(pipeline));
  return pipeline == VK_NULL_HANDLE || label == tables.pipeline_labels.end() ? "?" : label->second;
}

void SetPipelineLabel(VkPipeline pipeline, std::string label) {
  NamingTables& tables = Names();
  std::lock_guard lock(tables.shader_names_lock);
  tables.pipeline_labels[reinterpret_cast<std::uint64_t>(pipeline)] = std::move(label);
}

std::string PipelineLabelOf(VkPipeline pipeline) {
  NamingTables& tables = Names();
  std::lock_guard lock(tables.shader_names_lock);
  auto found = tables.pipeline_labels.find(reinterpret_cast<std::uint64_t>(pipeline));
  return found == tables.pipeline_labels.end() ? "?" : found->second;
}

namespace {

struct Saved {
  PFN_vkCreateGraphicsPipelines create_graphics = nullptr;
  PFN_vkCreateComputePipelines create_compute = nullptr;
  PFN_vkCreateRayTracingPipelinesKHR create_ray_tracing = nullptr;
  PFN_vkBeginCommandBuffer begin = nullptr;
  PFN_vkCmdDraw draw = nullptr;
  PFN_vkCmdDrawIndexed draw_indexed = nullptr;
  PFN_vkCmdDrawIndirect draw_indirect = nullptr;
  PFN_vkCmdDrawIndexedIndirect draw_indexed_indirect = nullptr;
  PFN_vkCmdDrawIndirectCount draw_indirect_count = nullptr;
  PFN_vkCmdDrawIndexedIndirectCount draw_indexed_indirect_count = nullptr;
  PFN_vkCmdDrawMeshTasksEXT draw_mesh = nullptr;
  PFN_vkCmdDrawMeshTasksIndirectEXT draw_mesh_indirect = nullptr;
  PFN_vkCmdDrawMeshTasksIndirectCountEXT draw_mesh_indirect_count = nullptr;
  PFN_vkCmdDispatch dispatch = nullptr;
  PFN_vkCmdDispatchIndirect dispatch_indirect = nullptr;
  PFN_vkCmdTraceRaysKHR trace_rays = nullptr;
};
Saved saved;

// Saves a loaded entry and puts the wrapper in its place.
template <class F>
void Wrap(F* entry, F& keep, F wrapper) {
  if (entry == nullptr || *entry == nullptr) return;
  if (*entry != wrapper) keep = *entry;
  *entry = wrapper;
}

template <class Info>
void LabelPipelines(std::uint32_t count, const Info* infos, const VkPipeline* pipelines) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::vector<VkShaderStageFlagBits> stages;
    std::vector<std::string> names;
    auto add = [&](const VkPipelineShaderStageCreateInfo& stage) {
      stages.push_back(stage.stage);
      names.push_back(ShaderModuleNameOf(stage.module));
    };
    if constexpr (std::is_same_v<Info, VkComputePipelineCreateInfo>) {
      add(infos[i].stage);
    } else {
      for (std::uint32_t s = 0; s < infos[i].stageCount; ++s) add(infos[i].pStages[s]);
    }
    SetPipelineLabel(pipelines[i], PipelineLabel(stages.data(), names.data(), stages.size()));
  }
}

VKAPI_ATTR VkResult VKAPI_CALL CountedGraphicsPipelines(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                                        const VkGraphicsPipelineCreateInfo* infos,
                                                        const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
  CountPipelines(count);
  const VkResult result = saved.create_graphics(device, cache, count, infos, allocator, pipelines);
  if (result == VK_SUCCESS && CountingActive()) LabelPipelines(count, infos, pipelines);
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CountedComputePipelines(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                                       const VkComputePipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
  CountPipelines(count);
  const VkResult result = saved.create_compute(device, cache, count, infos, allocator, pipelines);
  if (result == VK_SUCCESS && CountingActive()) LabelPipelines(count, infos, pipelines);
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CountedRayTracingPipelines(VkDevice device, VkDeferredOperationKHR operation,
                                                          VkPipelineCache cache, std::uint32_t count,
                                                          const VkRayTracingPipelineCreateInfoKHR* infos,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkPipeline* pipelines) {
  CountPipelines(count);
  return saved.create_ray_tracing(device, operation, cache, count, infos, allocator, pipelines);
}

VKAPI_ATTR VkResult VKAPI_CALL CountedBegin(VkCommandBuffer buffer, const VkCommandBufferBeginInfo* info) {
  CountCommand(CommandKind::CommandBuffers, 1);
  return saved.begin(buffer, info);
}
VKAPI_ATTR void VKAPI_CALL CountedDraw(VkCommandBuffer b, std::uint32_t v, std::uint32_t i, std::uint32_t fv,
                                       std::uint32_t fi) {
  CountCommand(CommandKind::Draws, 1);
  Probed(b, false, [&] { saved.draw(b, v, i, fv, fi); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawIndexed(VkCommandBuffer b, std::uint32_t n, std::uint32_t i, std::uint32_t fi,
                                              std::int32_t vo, std::uint32_t fin) {
  CountCommand(CommandKind::Draws, 1);
  Probed(b, false, [&] { saved.draw_indexed(b, n, i, fi, vo, fin); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawIndirect(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o, std::uint32_t n,
                                               std::uint32_t s) {
  CountCommand(CommandKind::Draws, n);
  Probed(b, false, [&] { saved.draw_indirect(b, buffer, o, n, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawIndexedIndirect(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o,
                                                      std::uint32_t n, std::uint32_t s) {
  CountCommand(CommandKind::Draws, n);
  Probed(b, false, [&] { saved.draw_indexed_indirect(b, buffer, o, n, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawIndirectCount(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o,
                                                    VkBuffer count, VkDeviceSize co, std::uint32_t m, std::uint32_t s) {
  CountCommand(CommandKind::Draws, 1);
  Probed(b, false, [&] { saved.draw_indirect_count(b, buffer, o, count, co, m, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawIndexedIndirectCount(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o,
                                                           VkBuffer count, VkDeviceSize co, std::uint32_t m,
                                                           std::uint32_t s) {
  CountCommand(CommandKind::Draws, 1);
  Probed(b, false, [&] { saved.draw_indexed_indirect_count(b, buffer, o, count, co, m, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawMesh(VkCommandBuffer b, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  CountCommand(CommandKind::MeshDraws, 1);
  Probed(b, false, [&] { saved.draw_mesh(b, x, y, z); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawMeshIndirect(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o, std::uint32_t n,
                                                   std::uint32_t s) {
  CountCommand(CommandKind::MeshDraws, n);
  Probed(b, false, [&] { saved.draw_mesh_indirect(b, buffer, o, n, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDrawMeshIndirectCount(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o,
                                                        VkBuffer count, VkDeviceSize co, std::uint32_t m,
                                                        std::uint32_t s) {
  CountCommand(CommandKind::MeshDraws, 1);
  Probed(b, false, [&] { saved.draw_mesh_indirect_count(b, buffer, o, count, co, m, s); });
}
VKAPI_ATTR void VKAPI_CALL CountedDispatch(VkCommandBuffer b, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  CountCommand(CommandKind::Dispatches, 1);
  CountCommand(CommandKind::DispatchWorkgroups, std::uint64_t{x} * y * z);
  Probed(b, true, [&] { saved.dispatch(b, x, y, z); });
}
VKAPI_ATTR void VKAPI_CALL CountedDispatchIndirect(VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o) {
  CountCommand(CommandKind::Dispatches, 1);
  Probed(b, true, [&] { saved.dispatch_indirect(b, buffer, o); });
}
VKAPI_ATTR void VKAPI_CALL CountedTraceRays(VkCommandBuffer b, const VkStridedDeviceAddressRegionKHR* r,
                                            const VkStridedDeviceAddressRegionKHR* m,
                                            const VkStridedDeviceAddressRegionKHR* h,
                                            const VkStridedDeviceAddressRegionKHR* c, std::uint32_t x, std::uint32_t y,
                                            std::uint32_t z) {
  CountCommand(CommandKind::TraceRays, 1);
  saved.trace_rays(b, r, m, h, c, x, y, z);
}

}  // namespace

void InstallPipelineWrappers(const CountedEntries& e) {
  Wrap<PFN_vkCreateGraphicsPipelines>(e.create_graphics, saved.create_graphics, &CountedGraphicsPipelines);
  Wrap<PFN_vkCreateComputePipelines>(e.create_compute, saved.create_compute, &CountedComputePipelines);
  Wrap<PFN_vkCreateRayTracingPipelinesKHR>(e.create_ray_tracing, saved.create_ray_tracing, &CountedRayTracingPipelines);
}

void InstallCommandWrappers(const CommandEntries& e) {
  Wrap<PFN_vkBeginCommandBuffer>(e.begin, saved.begin, &CountedBegin);
  Wrap<PFN_vkCmdDraw>(e.draw, saved.draw, &CountedDraw);
  Wrap<PFN_vkCmdDrawIndexed>(e.draw_indexed, saved.draw_indexed, &CountedDrawIndexed);
  Wrap<PFN_vkCmdDrawIndirect>(e.draw_indirect, saved.draw_indirect, &CountedDrawIndirect);
  Wrap<PFN_vkCmdDrawIndexedIndirect>(e.draw_indexed_indirect, saved.draw_indexed_indirect, &CountedDrawIndexedIndirect);
  Wrap<PFN_vkCmdDrawIndirectCount>(e.draw_indirect_count, saved.draw_indirect_count, &CountedDrawIndirectCount);
  Wrap<PFN_vkCmdDrawIndexedIndirectCount>(e.draw_indexed_indirect_count, saved.draw_indexed_indirect_count,
                                          &CountedDrawIndexedIndirectCount);
  Wrap<PFN_vkCmdDrawMeshTasksEXT>(e.draw_mesh, saved.draw_mesh, &CountedDrawMesh);
  Wrap<PFN_vkCmdDrawMeshTasksIndirectEXT>(e.draw_mesh_indirect, saved.draw_mesh_indirect, &CountedDrawMeshIndirect);
  Wrap<PFN_vkCmdDrawMeshTasksIndirectCountEXT>(e.draw_mesh_indirect_count, saved.draw_mesh_indirect_count,
                                               &CountedDrawMeshIndirectCount);
  Wrap<PFN_vkCmdDispatch>(e.dispatch, saved.dispatch, &CountedDispatch);
  Wrap<PFN_vkCmdDispatchIndirect>(e.dispatch_indirect, saved.dispatch_indirect, &CountedDispatchIndirect);
  Wrap<PFN_vkCmdTraceRaysKHR>(e.trace_rays, saved.trace_rays, &CountedTraceRays);
}

}  // namespace kemlin::render
