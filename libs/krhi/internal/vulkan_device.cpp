// krhi's Vulkan device: resources, their memory and mapping, the adopted pipeline cache and
// the live-allocation report. Command lists, pipelines and descriptor tables of this
// backend are not built yet (they need mutable descriptors, which the build machine's
// software driver lacks); their creation reports so and answers null.

#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_SPACESHIP_OPERATOR
#include <vulkan/vulkan.hpp>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libs/krhi/api/vulkan.h"
#include "libs/krhi/api/vulkan_memory.h"

namespace krhi::vulkan {
namespace {

constexpr std::array<const char*, static_cast<std::size_t>(Extension::Count)> kExtensionNames = {
    "VK_EXT_debug_report",
    "VK_EXT_debug_marker",
    "VK_KHR_acceleration_structure",
    "VK_KHR_buffer_device_address",
    "VK_KHR_ray_query",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_ray_tracing_position_fetch",
    "VK_EXT_mesh_shader",
    "VK_KHR_fragment_shading_rate",
    "VK_EXT_conservative_rasterization",
    "VK_EXT_opacity_micromap",
    "VK_NV_ray_tracing_invocation_reorder",
    "VK_EXT_ray_tracing_invocation_reorder",
    "VK_NV_cluster_acceleration_structure",
    "VK_EXT_mutable_descriptor_type",
    "VK_EXT_debug_utils",
    "VK_NV_cooperative_vector",
    "VK_NV_ray_tracing_linear_swept_spheres",
    "VK_EXT_depth_clip_enable",
    "VK_EXT_memory_budget",
};

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The memory behind one resource.
struct MemoryRecord {
  bool managed = false;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  Allocation* allocation = nullptr;
  std::uint64_t offset = 0;
  std::atomic<std::uint32_t> map_count{0};
  std::uint32_t memory_type = 0;
};

// What resources need after creation: the table, the device handle and the allocator.
// Resources share it with the device, so the device may go before them, as the live-
// allocation report expects.
struct Context {
  DeviceDesc desc;
  std::unique_ptr<VulkanMemorySource> source;
  std::unique_ptr<SubAllocator> allocator;
  const vk::DispatchLoaderDynamic& d() const { return *desc.dispatch; }
  VkDevice vk_device() const { return desc.device; }
  void Release(MemoryRecord& record);
};

template <class Interface>
class Object : public Interface {
 public:
  Object(std::shared_ptr<Context> context, ObjectType type, std::uint64_t id, std::string name)
      : context_(std::move(context)), type_(type), id_(id), name_(std::move(name)) {}
  ObjectType Type() const override { return type_; }
  std::uint64_t Id() const override { return id_; }
  const std::string& DebugName() const override { return name_; }
  Context& device() const { return *context_; }

 private:
  std::shared_ptr<Context> context_;
  ObjectType type_;
  std::uint64_t id_;
  std::string name_;
};

class Heap final : public Object<IHeap> {
 public:
  using Object::Object;
  ~Heap() override;
  const HeapDesc& Desc() const override { return desc; }
  HeapDesc desc;
  MemoryRecord memory;
};

class Buffer final : public Object<IBuffer> {
 public:
  using Object::Object;
  ~Buffer() override;
  const BufferDesc& Desc() const override { return desc; }
  std::uint64_t GpuAddress() const override { return address; }
  BufferDesc desc;
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint64_t address = 0;
  void* persistent = nullptr;  // volatile buffers
  MemoryRecord memory;
  HeapHandle heap;
};

class Texture final : public Object<ITexture> {
 public:
  using Object::Object;
  ~Texture() override;
  const TextureDesc& Desc() const override { return desc; }
  TextureDesc desc;
  VkImage image = VK_NULL_HANDLE;
  bool owns_image = true;
  MemoryRecord memory;
  HeapHandle heap;
};

class Shader final : public Object<IShader> {
 public:
  using Object::Object;
  ~Shader() override;
  const ShaderDesc& Desc() const override { return desc; }
  std::span<const std::byte> Bytecode() const override { return code; }
  ShaderDesc desc;
  std::vector<std::byte> code;
  VkShaderModule module = VK_NULL_HANDLE;
};

class EventQuery final : public Object<IEventQuery> {
 public:
  using Object::Object;
  ~EventQuery() override;
  VkFence fence = VK_NULL_HANDLE;
  bool set = false;
};

class Device final : public IDevice {
 public:
  explicit Device(const DeviceDesc& desc);
  ~Device() override;

  GraphicsApi Api() const override { return GraphicsApi::Vulkan; }
  bool QueryFeatureSupport(Feature feature) const override {
    switch (feature) {
      case Feature::MeshShaders: return ExtensionEnabled(Extension::MeshShader);
      case Feature::RayQuery: return ExtensionEnabled(Extension::RayQuery);
      case Feature::RayTracingAccelStruct: return ExtensionEnabled(Extension::AccelerationStructure);
      case Feature::RayTracingPipeline: return ExtensionEnabled(Extension::RayTracingPipeline);
      case Feature::TimerQueries: return desc_.max_timer_queries > 0;
      case Feature::ComputeQueue: return desc_.compute_queue != VK_NULL_HANDLE;
      case Feature::HeapsMixResources: return true;
      default: return false;
    }
  }
  bool SupportsFormat(Format format) const override {
    const VkFormat vk_format = ToVkFormat(format);
    if (vk_format == VK_FORMAT_UNDEFINED) return false;
    VkFormatProperties properties{};
    d().vkGetPhysicalDeviceFormatProperties(desc_.physical_device, vk_format, &properties);
    return properties.optimalTilingFeatures != 0;
  }

  HeapHandle CreateHeap(const HeapDesc& desc) override;
  BufferHandle CreateBuffer(const BufferDesc& desc) override;
  TextureHandle CreateTexture(const TextureDesc& desc) override;
  SamplerHandle CreateSampler(const SamplerDesc&) override { return NotYet("createSampler"); }
  ShaderHandle CreateShader(const ShaderDesc& desc, std::span<const std::byte> bytecode) override;
  BindingLayoutHandle CreateBindingLayout(const BindingLayoutDesc&) override { return NotYet("createBindingLayout"); }
  DescriptorTableHandle CreateDescriptorTable(const BindingLayoutHandle&) override {
    return NotYet("createDescriptorTable");
  }
  void ResizeDescriptorTable(const DescriptorTableHandle&, std::uint32_t, bool) override {}
  bool WriteDescriptorTable(const DescriptorTableHandle&, const DescriptorItem&) override { return false; }
  ComputePipelineHandle CreateComputePipeline(const ComputePipelineDesc&) override {
    return NotYet("createComputePipeline");
  }
  GraphicsPipelineHandle CreateGraphicsPipeline(const GraphicsPipelineDesc&) override {
    return NotYet("createGraphicsPipeline");
  }
  MeshletPipelineHandle CreateMeshletPipeline(const MeshletPipelineDesc&) override {
    return NotYet("createMeshletPipeline");
  }
  AccelStructHandle CreateAccelStruct(const AccelStructDesc&) override { return NotYet("createAccelStruct"); }

  MemoryRequirements GetBufferMemoryRequirements(const BufferHandle& buffer) override;
  MemoryRequirements GetTextureMemoryRequirements(const TextureHandle& texture) override;
  bool BindBufferMemory(const BufferHandle& buffer, const HeapHandle& heap, std::uint64_t offset) override;
  bool BindTextureMemory(const TextureHandle& texture, const HeapHandle& heap, std::uint64_t offset) override;
  void* MapBuffer(const BufferHandle& buffer, CpuAccess access) override;
  void UnmapBuffer(const BufferHandle& buffer) override;

  EventQueryHandle CreateEventQuery() override;
  void SetEventQuery(const EventQueryHandle& query, QueueType queue) override;
  bool PollEventQuery(const EventQueryHandle& query) override;
  void WaitEventQuery(const EventQueryHandle& query) override;
  void ResetEventQuery(const EventQueryHandle& query) override;
  TimerQueryHandle CreateTimerQuery() override { return NotYet("createTimerQuery"); }
  bool PollTimerQuery(const TimerQueryHandle&) override { return false; }
  float GetTimerQueryTime(const TimerQueryHandle&) override { return 0.0f; }
  void ResetTimerQuery(const TimerQueryHandle&) override {}
  CommandListHandle CreateCommandList(const CommandListParameters&) override { return NotYet("createCommandList"); }
  std::uint64_t ExecuteCommandLists(std::span<const CommandListHandle>, QueueType) override { return 0; }
  void QueueWaitForCommandList(QueueType, QueueType, std::uint64_t) override {}
  void WaitForIdle() override { d().vkDeviceWaitIdle(desc_.device); }
  void RunGarbageCollection() override {}

  bool ExtensionEnabled(Extension extension) const override { return extensions_[static_cast<std::size_t>(extension)]; }
  VkPipelineCache PipelineCache() const override { return pipeline_cache_; }
  bool OwnsPipelineCache() const override { return owns_pipeline_cache_; }
  VkBuffer NativeBuffer(const BufferHandle& buffer) const override {
    return buffer ? static_cast<const Buffer&>(*buffer).buffer : VK_NULL_HANDLE;
  }
  VkImage NativeImage(const TextureHandle& texture) const override {
    return texture ? static_cast<const Texture&>(*texture).image : VK_NULL_HANDLE;
  }
  MemoryRecordInfo BufferMemory(const BufferHandle& buffer) const override {
    return buffer ? Info(static_cast<const Buffer&>(*buffer).memory) : MemoryRecordInfo{};
  }
  MemoryRecordInfo TextureMemory(const TextureHandle& texture) const override {
    return texture ? Info(static_cast<const Texture&>(*texture).memory) : MemoryRecordInfo{};
  }
  std::uint64_t BufferMemoryKey(const BufferHandle& buffer) const override {
    return buffer ? reinterpret_cast<std::uint64_t>(&static_cast<const Buffer&>(*buffer).memory) : 0;
  }
  TextureHandle CreateHandleForNativeTexture(VkImage image, const TextureDesc& desc) override {
    if (image == VK_NULL_HANDLE) return nullptr;
    auto texture = std::make_shared<Texture>(context_, ObjectType::Texture, NextId(), desc.debug_name);
    texture->desc = desc;
    texture->image = image;
    texture->owns_image = false;
    return texture;
  }
  void QueueWaitForSemaphore(QueueType queue, VkSemaphore semaphore) override {
    std::lock_guard lock(semaphores_lock_);
    pending_[static_cast<std::size_t>(queue)].waits.push_back(semaphore);
  }
  void QueueSignalSemaphore(QueueType queue, VkSemaphore semaphore) override {
    std::lock_guard lock(semaphores_lock_);
    pending_[static_cast<std::size_t>(queue)].signals.push_back(semaphore);
  }
  bool SubmitSemaphores(QueueType queue) override {
    Pending batch;
    {
      std::lock_guard lock(semaphores_lock_);
      std::swap(batch, pending_[static_cast<std::size_t>(queue)]);
    }
    if (batch.waits.empty() && batch.signals.empty()) return true;
    const std::vector<VkPipelineStageFlags> stages(batch.waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = static_cast<std::uint32_t>(batch.waits.size());
    submit.pWaitSemaphores = batch.waits.data();
    submit.pWaitDstStageMask = stages.data();
    submit.signalSemaphoreCount = static_cast<std::uint32_t>(batch.signals.size());
    submit.pSignalSemaphores = batch.signals.data();
    return d().vkQueueSubmit(Queue(queue), 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS;
  }
  std::int64_t LiveAllocations() const override {
    return allocator_ ? static_cast<std::int64_t>(allocator_->Statistics().allocation_count) : -1;
  }

  const vk::DispatchLoaderDynamic& d() const { return *desc_.dispatch; }
  void Message(MessageSeverity severity, const std::string& text) const {
    if (desc_.message_callback != nullptr) desc_.message_callback->Message(severity, text);
  }

 private:
  std::nullptr_t NotYet(const char* what) {
    Message(MessageSeverity::Error, std::string("krhi vulkan: ") + what + " is not built on this backend yet");
    return nullptr;
  }
  static MemoryRecordInfo Info(const MemoryRecord& r) {
    return {r.managed, r.memory, r.allocation != nullptr, r.offset, r.map_count.load()};
  }
  std::uint64_t NextId() { return ++next_id_; }
  VkResult AllocateMemory(MemoryRecord& record, const VkMemoryRequirements& needs, VkMemoryPropertyFlags required,
                          bool shared, bool device_address, VkBuffer buffer, VkImage image, const std::string& name);
  void SetName(VkObjectType type, std::uint64_t handle, const std::string& name) const;
  bool Coherent(const MemoryRecord& record) const {
    return (memory_properties_.memoryTypes[record.memory_type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  }

  VkQueue Queue(QueueType queue) const {
    if (queue == QueueType::Compute && desc_.compute_queue != VK_NULL_HANDLE) return desc_.compute_queue;
    if (queue == QueueType::Copy && desc_.transfer_queue != VK_NULL_HANDLE) return desc_.transfer_queue;
    return desc_.graphics_queue;
  }
  struct Pending {
    std::vector<VkSemaphore> waits;
    std::vector<VkSemaphore> signals;
  };

  DeviceDesc desc_;
  std::mutex semaphores_lock_;
  std::array<Pending, 3> pending_;
  std::array<bool, static_cast<std::size_t>(Extension::Count)> extensions_{};
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  std::shared_ptr<Context> context_;
  SubAllocator* allocator_ = nullptr;  // the context's
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;
  bool owns_pipeline_cache_ = true;
  VkDescriptorSetLayout empty_layout_ = VK_NULL_HANDLE;
  std::atomic<std::uint64_t> next_id_{0};
};

Device::Device(const DeviceDesc& desc) : desc_(desc) {
  auto recognise = [&](const char* const* names, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      for (std::size_t e = 0; e < kExtensionNames.size(); ++e) {
        if (std::strcmp(names[i], kExtensionNames[e]) == 0) extensions_[e] = true;
      }
    }
  };
  recognise(desc.instance_extensions, desc.num_instance_extensions);
  recognise(desc.device_extensions, desc.num_device_extensions);
  if (desc.buffer_device_address_supported) extensions_[static_cast<std::size_t>(Extension::BufferDeviceAddress)] = true;

  d().vkGetPhysicalDeviceProperties(desc.physical_device, &properties_);
  d().vkGetPhysicalDeviceMemoryProperties(desc.physical_device, &memory_properties_);
  // Blocks come through the caller's table, so its wrapped entries see them.
  context_ = std::make_shared<Context>();
  context_->desc = desc;
  context_->source = std::make_unique<VulkanMemorySource>(VulkanMemoryCalls{
      desc.device, d().vkAllocateMemory, d().vkFreeMemory, d().vkMapMemory, d().vkUnmapMemory,
      ExtensionEnabled(Extension::BufferDeviceAddress)});
  if (d().vkAllocateMemory == nullptr || d().vkFreeMemory == nullptr) {
    Message(MessageSeverity::Error, "Failed to create the Vulkan Memory Allocator");
  } else {
    context_->allocator = std::make_unique<SubAllocator>(
        SubAllocatorDescFromVulkan(memory_properties_, *context_->source, desc.allocator_block_size));
    allocator_ = context_->allocator.get();
  }

  if (desc.pipeline_cache != VK_NULL_HANDLE) {
    pipeline_cache_ = desc.pipeline_cache;
    owns_pipeline_cache_ = false;
  } else {
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    if (d().vkCreatePipelineCache(desc.device, &info, desc.allocation_callbacks, &pipeline_cache_) != VK_SUCCESS) {
      pipeline_cache_ = VK_NULL_HANDLE;
      Message(MessageSeverity::Error, "Failed to create the pipeline cache");
    }
  }
  VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  if (d().vkCreateDescriptorSetLayout(desc.device, &layout, desc.allocation_callbacks, &empty_layout_) != VK_SUCCESS) {
    empty_layout_ = VK_NULL_HANDLE;
    Message(MessageSeverity::Error, "Failed to create an empty descriptor set layout");
  }
}

Device::~Device() {
  if (pipeline_cache_ != VK_NULL_HANDLE && owns_pipeline_cache_) {
    d().vkDestroyPipelineCache(desc_.device, pipeline_cache_, desc_.allocation_callbacks);
  }
  if (empty_layout_ != VK_NULL_HANDLE) d().vkDestroyDescriptorSetLayout(desc_.device, empty_layout_, desc_.allocation_callbacks);
  if (allocator_) {
    const std::uint64_t live = allocator_->Statistics().allocation_count;
    if (live != 0) {
      if (desc_.message_callback != nullptr) {
        Message(MessageSeverity::Warning,
                std::to_string(live) + " buffer and texture allocations are still alive at device destruction");
      }
      // The allocator is not freed under live resources: they share it with the device
      // and it goes with the last of them.
    }
  }
}

void Device::SetName(VkObjectType type, std::uint64_t handle, const std::string& name) const {
  if (name.empty() || !ExtensionEnabled(Extension::DebugUtils) || d().vkSetDebugUtilsObjectNameEXT == nullptr) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  d().vkSetDebugUtilsObjectNameEXT(desc_.device, &info);
}

VkResult Device::AllocateMemory(MemoryRecord& record, const VkMemoryRequirements& needs, VkMemoryPropertyFlags required,
                                bool shared, bool device_address, VkBuffer buffer, VkImage image,
                                const std::string& name) {
  if (!allocator_ || shared) {
    int type = -1;
    for (std::uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
      if ((needs.memoryTypeBits >> i & 1u) != 0 &&
          (memory_properties_.memoryTypes[i].propertyFlags & required) == required) {
        type = static_cast<int>(i);
        break;
      }
    }
    if (type < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    dedicated.buffer = buffer;
    dedicated.image = image;
    VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    flags.pNext = &dedicated;
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.pNext = device_address ? static_cast<const void*>(&flags) : &dedicated;
    info.allocationSize = needs.size;
    info.memoryTypeIndex = static_cast<std::uint32_t>(type);
    const VkResult result = d().vkAllocateMemory(desc_.device, &info, desc_.allocation_callbacks, &record.memory);
    if (result != VK_SUCCESS) return result;
    record.managed = true;
    record.memory_type = static_cast<std::uint32_t>(type);
    vk::Device device(desc_.device);
    if (buffer != VK_NULL_HANDLE) device.bindBufferMemory(buffer, record.memory, 0, d());
    if (image != VK_NULL_HANDLE) device.bindImageMemory(image, record.memory, 0, d());
    return VK_SUCCESS;
  }
  Allocation* allocation = nullptr;
  const AllocationResult placed =
      allocator_->Allocate({needs.size, needs.alignment, needs.memoryTypeBits, required}, allocation);
  if (placed != AllocationResult::Success) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  const AllocationInfo where = allocator_->Info(allocation);
  const VkDeviceMemory memory = reinterpret_cast<VkDeviceMemory>(where.memory);
  const VkResult bound = buffer != VK_NULL_HANDLE ? d().vkBindBufferMemory(desc_.device, buffer, memory, where.offset)
                                                  : d().vkBindImageMemory(desc_.device, image, memory, where.offset);
  if (bound != VK_SUCCESS) {
    allocator_->Free(allocation);
    return bound;
  }
  if (!name.empty()) allocator_->SetName(allocation, name);
  record.managed = true;
  record.memory = memory;
  record.allocation = allocation;
  record.offset = where.offset;
  record.memory_type = where.type;
  if (desc_.allocation_hook != nullptr) {
    desc_.allocation_hook(reinterpret_cast<std::uint64_t>(&record), name.c_str(), where.size);
  }
  return VK_SUCCESS;
}

void Context::Release(MemoryRecord& record) {
  if (!record.managed || record.memory == VK_NULL_HANDLE) return;
  if (record.allocation == nullptr) {
    d().vkFreeMemory(desc.device, record.memory, desc.allocation_callbacks);
    record.memory = VK_NULL_HANDLE;
    return;
  }
  if (desc.allocation_hook != nullptr) desc.allocation_hook(reinterpret_cast<std::uint64_t>(&record), "", 0);
  for (std::uint32_t maps = record.map_count.exchange(0); maps > 0; --maps) allocator->Unmap(record.allocation);
  allocator->Free(record.allocation);
  record.allocation = nullptr;
  record.memory = VK_NULL_HANDLE;
  record.offset = 0;
}

HeapHandle Device::CreateHeap(const HeapDesc& desc) {
  if (desc.capacity == 0) return nullptr;
  const VkMemoryPropertyFlags required = desc.type == HeapType::DeviceLocal ? VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT
                                         : desc.type == HeapType::Upload
                                             ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                                             : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  auto heap = std::make_shared<Heap>(context_, ObjectType::Heap, NextId(), desc.debug_name);
  heap->desc = desc;
  // Heaps keep a memory object of their own and are never announced.
  for (std::uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
    if ((memory_properties_.memoryTypes[i].propertyFlags & required) != required) continue;
    VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.pNext = ExtensionEnabled(Extension::BufferDeviceAddress) ? &flags : nullptr;
    info.allocationSize = desc.capacity;
    info.memoryTypeIndex = i;
    if (d().vkAllocateMemory(desc_.device, &info, desc_.allocation_callbacks, &heap->memory.memory) != VK_SUCCESS) {
      return nullptr;
    }
    heap->memory.managed = true;
    heap->memory.memory_type = i;
    return heap;
  }
  return nullptr;
}

Heap::~Heap() { device().Release(memory); }

std::string SizeText(std::uint64_t bytes) {
  if (bytes <= 1024) return std::to_string(bytes) + "B";
  if (bytes <= 1048576) return std::to_string(bytes / 1024) + "KB";
  return std::to_string(bytes / 1048576) + "MB";
}

BufferHandle Device::CreateBuffer(const BufferDesc& requested) {
  if (requested.byte_size == 0) return nullptr;
  if (requested.is_volatile && (requested.max_versions == 0 || !requested.is_constant_buffer)) return nullptr;
  BufferDesc desc = requested;
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc.is_vertex_buffer) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (desc.is_index_buffer) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (desc.is_draw_indirect_args) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (desc.is_constant_buffer) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (desc.struct_stride != 0 || desc.can_have_uavs || desc.can_have_raw_views) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (desc.can_have_typed_views) {
    usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (desc.can_have_uavs) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  }
  if (desc.is_accel_struct_build_input) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  if (desc.is_accel_struct_storage) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
  if (desc.is_shader_binding_table) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
  if (ExtensionEnabled(Extension::BufferDeviceAddress)) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

  std::uint64_t size = desc.byte_size;
  if (desc.is_volatile) {
    const std::uint64_t alignment = std::max<std::uint64_t>(properties_.limits.minUniformBufferOffsetAlignment,
                                                            properties_.limits.nonCoherentAtomSize);
    desc.byte_size = AlignUp(desc.byte_size, alignment);
    size = desc.byte_size * desc.max_versions;
    desc.cpu_access = CpuAccess::Write;
  } else if (size <= 65535) {
    size = AlignUp(size, 4);
  }
  auto buffer = std::make_shared<Buffer>(context_, ObjectType::Buffer, NextId(), desc.debug_name);
  buffer->desc = desc;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (d().vkCreateBuffer(desc_.device, &info, desc_.allocation_callbacks, &buffer->buffer) != VK_SUCCESS) return nullptr;
  SetName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer->buffer), desc.debug_name);
  if (desc.is_virtual) return buffer;

  VkMemoryRequirements needs{};
  d().vkGetBufferMemoryRequirements(desc_.device, buffer->buffer, &needs);
  const VkMemoryPropertyFlags required =
      desc.cpu_access == CpuAccess::None  ? VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT
      : desc.cpu_access == CpuAccess::Read ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT
                                           : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  const bool shared = (desc.shared_resource_flags & 1u) != 0;
  const bool device_address = (usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
  if (AllocateMemory(buffer->memory, needs, required, shared, device_address, buffer->buffer, VK_NULL_HANDLE,
                     desc.debug_name) != VK_SUCCESS) {
    return nullptr;
  }
  if (buffer->memory.allocation == nullptr) {
    SetName(VK_OBJECT_TYPE_DEVICE_MEMORY, reinterpret_cast<std::uint64_t>(buffer->memory.memory), desc.debug_name);
  }
  if (desc.is_volatile) {
    if (buffer->memory.allocation == nullptr) {
      buffer->persistent = vk::Device(desc_.device).mapMemory(buffer->memory.memory, 0, VK_WHOLE_SIZE, {}, d());
    } else if (void* mapped = allocator_->Map(buffer->memory.allocation); mapped != nullptr) {
      buffer->persistent = mapped;
      buffer->memory.map_count = 1;
    }
  }
  if (ExtensionEnabled(Extension::BufferDeviceAddress) && d().vkGetBufferDeviceAddress != nullptr) {
    VkBufferDeviceAddressInfo address{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    address.buffer = buffer->buffer;
    buffer->address = d().vkGetBufferDeviceAddress(desc_.device, &address);
  }
  if (desc_.log_buffer_creation) {
    char handles[128];
    std::snprintf(handles, sizeof handles, " Buf:0x%" PRIx64 " Gpu:0x%" PRIx64 "->0x%" PRIx64,
                  reinterpret_cast<std::uint64_t>(buffer->buffer), buffer->address, buffer->address + desc.byte_size);
    std::string line = "Create buffer: " + desc.debug_name + handles;
    if (desc.struct_stride != 0) {
      line += " (n:" + std::to_string(desc.byte_size / desc.struct_stride) + " stride:" +
              std::to_string(desc.struct_stride) + "B size:" + SizeText(desc.byte_size) + ")";
    } else {
      line += " (size:" + SizeText(desc.byte_size) + ")";
    }
    Message(MessageSeverity::Info, line);
  }
  return buffer;
}

Buffer::~Buffer() {
  Context& owner = device();
  if (persistent != nullptr && memory.allocation == nullptr && memory.memory != VK_NULL_HANDLE) {
    owner.d().vkUnmapMemory(owner.vk_device(), memory.memory);
  }
  owner.Release(memory);
  if (buffer != VK_NULL_HANDLE) owner.d().vkDestroyBuffer(owner.vk_device(), buffer, nullptr);
}

TextureHandle Device::CreateTexture(const TextureDesc& desc) {
  const VkFormat format = ToVkFormat(desc.format);
  if (format == VK_FORMAT_UNDEFINED || desc.width == 0 || desc.height == 0) return nullptr;
  auto texture = std::make_shared<Texture>(context_, ObjectType::Texture, NextId(), desc.debug_name);
  texture->desc = desc;
  const bool depth = GetFormatInfo(desc.format).depth;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = desc.dimension == TextureDimension::Texture3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  if (desc.dimension == TextureDimension::TextureCube) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  info.format = format;
  info.extent = {desc.width, desc.height, desc.dimension == TextureDimension::Texture3D ? desc.depth : 1};
  info.mipLevels = desc.mip_levels;
  info.arrayLayers = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
  info.samples = static_cast<VkSampleCountFlagBits>(std::max<std::uint32_t>(desc.sample_count, 1));
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.is_shader_resource) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.is_render_target) {
    info.usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  if (desc.is_uav) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (d().vkCreateImage(desc_.device, &info, desc_.allocation_callbacks, &texture->image) != VK_SUCCESS) return nullptr;
  SetName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(texture->image), desc.debug_name);
  if (desc.is_virtual) return texture;
  VkMemoryRequirements needs{};
  d().vkGetImageMemoryRequirements(desc_.device, texture->image, &needs);
  if (AllocateMemory(texture->memory, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, (desc.shared_resource_flags & 1u) != 0,
                     false, VK_NULL_HANDLE, texture->image, desc.debug_name) != VK_SUCCESS) {
    return nullptr;
  }
  return texture;
}

Texture::~Texture() {
  Context& owner = device();
  owner.Release(memory);
  if (image != VK_NULL_HANDLE && owns_image) owner.d().vkDestroyImage(owner.vk_device(), image, nullptr);
}

ShaderHandle Device::CreateShader(const ShaderDesc& desc, std::span<const std::byte> bytecode) {
  if (bytecode.empty() || bytecode.size() % 4 != 0) return nullptr;
  auto shader = std::make_shared<Shader>(context_, ObjectType::Shader, NextId(), desc.debug_name);
  shader->desc = desc;
  shader->code.assign(bytecode.begin(), bytecode.end());
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = shader->code.size();
  info.pCode = reinterpret_cast<const std::uint32_t*>(shader->code.data());
  if (d().vkCreateShaderModule(desc_.device, &info, desc_.allocation_callbacks, &shader->module) != VK_SUCCESS) {
    return nullptr;
  }
  return shader;
}

Shader::~Shader() {
  if (module != VK_NULL_HANDLE) device().d().vkDestroyShaderModule(device().vk_device(), module, nullptr);
}

MemoryRequirements Device::GetBufferMemoryRequirements(const BufferHandle& buffer) {
  if (!buffer) return {};
  VkMemoryRequirements needs{};
  d().vkGetBufferMemoryRequirements(desc_.device, static_cast<Buffer&>(*buffer).buffer, &needs);
  return {needs.size, needs.alignment};
}

MemoryRequirements Device::GetTextureMemoryRequirements(const TextureHandle& texture) {
  if (!texture) return {};
  VkMemoryRequirements needs{};
  d().vkGetImageMemoryRequirements(desc_.device, static_cast<Texture&>(*texture).image, &needs);
  return {needs.size, needs.alignment};
}

bool Device::BindBufferMemory(const BufferHandle& handle, const HeapHandle& heap, std::uint64_t offset) {
  if (!handle || !heap) return false;
  auto& buffer = static_cast<Buffer&>(*handle);
  if (buffer.heap || !buffer.desc.is_virtual) return false;
  vk::Device(desc_.device).bindBufferMemory(buffer.buffer, static_cast<Heap&>(*heap).memory.memory, offset, d());
  buffer.heap = heap;
  if (ExtensionEnabled(Extension::BufferDeviceAddress) && d().vkGetBufferDeviceAddress != nullptr) {
    VkBufferDeviceAddressInfo address{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    address.buffer = buffer.buffer;
    buffer.address = d().vkGetBufferDeviceAddress(desc_.device, &address);
  }
  return true;
}

bool Device::BindTextureMemory(const TextureHandle& handle, const HeapHandle& heap, std::uint64_t offset) {
  if (!handle || !heap) return false;
  auto& texture = static_cast<Texture&>(*handle);
  if (texture.heap || !texture.desc.is_virtual) return false;
  vk::Device(desc_.device).bindImageMemory(texture.image, static_cast<Heap&>(*heap).memory.memory, offset, d());
  texture.heap = heap;
  return true;
}

void* Device::MapBuffer(const BufferHandle& handle, CpuAccess access) {
  if (!handle) return nullptr;
  auto& buffer = static_cast<Buffer&>(*handle);
  MemoryRecord& record = buffer.memory;
  if (record.memory == VK_NULL_HANDLE) return nullptr;
  const std::uint64_t size = buffer.desc.byte_size;
  if (record.allocation != nullptr) {
    auto* mapped = static_cast<std::byte*>(allocator_->Map(record.allocation));
    if (mapped == nullptr) return nullptr;
    ++record.map_count;
    if (access == CpuAccess::Read && !Coherent(record)) {
      const std::uint64_t atom = properties_.limits.nonCoherentAtomSize;
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = record.memory;
      range.offset = record.offset / atom * atom;
      range.size = AlignUp(record.offset + size, atom) - range.offset;
      d().vkInvalidateMappedMemoryRanges(desc_.device, 1, &range);
    }
    return mapped;
  }
  void* mapped = nullptr;
  if (d().vkMapMemory(desc_.device, record.memory, 0, size, 0, &mapped) != VK_SUCCESS) return nullptr;
  return mapped;
}

void Device::UnmapBuffer(const BufferHandle& handle) {
  if (!handle) return;
  auto& buffer = static_cast<Buffer&>(*handle);
  MemoryRecord& record = buffer.memory;
  if (record.memory == VK_NULL_HANDLE) return;
  if (record.allocation == nullptr) {
    d().vkUnmapMemory(desc_.device, record.memory);
    return;
  }
  if (buffer.desc.cpu_access == CpuAccess::Write && !Coherent(record)) {
    const std::uint64_t atom = properties_.limits.nonCoherentAtomSize;
    const AllocationInfo where = allocator_->Info(record.allocation);
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = record.memory;
    range.offset = where.offset / atom * atom;
    range.size = AlignUp(where.offset + where.size, atom) - range.offset;
    d().vkFlushMappedMemoryRanges(desc_.device, 1, &range);
  }
  std::uint32_t count = record.map_count.load();
  while (count > 0 && !record.map_count.compare_exchange_weak(count, count - 1)) {
  }
  if (count > 0) allocator_->Unmap(record.allocation);
}

EventQueryHandle Device::CreateEventQuery() {
  auto query = std::make_shared<EventQuery>(context_, ObjectType::EventQuery, NextId(), "");
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (d().vkCreateFence(desc_.device, &info, desc_.allocation_callbacks, &query->fence) != VK_SUCCESS) return nullptr;
  return query;
}

EventQuery::~EventQuery() {
  if (fence != VK_NULL_HANDLE) device().d().vkDestroyFence(device().vk_device(), fence, nullptr);
}

void Device::SetEventQuery(const EventQueryHandle& handle, QueueType queue) {
  if (!handle) return;
  auto& query = static_cast<EventQuery&>(*handle);
  const VkQueue target = Queue(queue);
  // An empty submission: its fence signals once everything submitted before it is done.
  if (d().vkQueueSubmit(target, 0, nullptr, query.fence) == VK_SUCCESS) query.set = true;
}

bool Device::PollEventQuery(const EventQueryHandle& handle) {
  if (!handle) return false;
  auto& query = static_cast<EventQuery&>(*handle);
  return query.set && d().vkGetFenceStatus(desc_.device, query.fence) == VK_SUCCESS;
}

void Device::WaitEventQuery(const EventQueryHandle& handle) {
  if (!handle) return;
  auto& query = static_cast<EventQuery&>(*handle);
  if (!query.set) return;
  const vk::Result result =
      static_cast<vk::Result>(d().vkWaitForFences(desc_.device, 1, &query.fence, VK_TRUE, ~std::uint64_t{0}));
  vk::resultCheck(result, "vk::Device::waitForFences");
}

void Device::ResetEventQuery(const EventQueryHandle& handle) {
  if (!handle) return;
  auto& query = static_cast<EventQuery&>(*handle);
  if (query.set) d().vkResetFences(desc_.device, 1, &query.fence);
  query.set = false;
}

}  // namespace

std::string_view ExtensionName(Extension extension) {
  const auto index = static_cast<std::size_t>(extension);
  return index < kExtensionNames.size() ? kExtensionNames[index] : "?";
}

VkFormat ToVkFormat(Format format) {
  switch (format) {
    case Format::R8_UINT: return VK_FORMAT_R8_UINT;
    case Format::R8_UNORM: return VK_FORMAT_R8_UNORM;
    case Format::RG8_UNORM: return VK_FORMAT_R8G8_UNORM;
    case Format::R16_UINT: return VK_FORMAT_R16_UINT;
    case Format::R16_FLOAT: return VK_FORMAT_R16_SFLOAT;
    case Format::RG16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
    case Format::RGBA8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case Format::SRGBA8_UNORM: return VK_FORMAT_R8G8B8A8_SRGB;
    case Format::BGRA8_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
    case Format::SBGRA8_UNORM: return VK_FORMAT_B8G8R8A8_SRGB;
    case Format::R10G10B10A2_UNORM: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case Format::R32_UINT: return VK_FORMAT_R32_UINT;
    case Format::R32_SINT: return VK_FORMAT_R32_SINT;
    case Format::R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
    case Format::RG32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
    case Format::RGBA16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case Format::RGBA32_FLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case Format::BC5_UNORM: return VK_FORMAT_BC5_UNORM_BLOCK;
    case Format::BC7_UNORM: return VK_FORMAT_BC7_UNORM_BLOCK;
    case Format::BC7_UNORM_SRGB: return VK_FORMAT_BC7_SRGB_BLOCK;
    case Format::D32: return VK_FORMAT_D32_SFLOAT;
    case Format::D24S8: return VK_FORMAT_D24_UNORM_S8_UINT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

std::shared_ptr<IDevice> CreateDevice(const DeviceDesc& desc) {
  if (desc.dispatch == nullptr || desc.device == VK_NULL_HANDLE) return nullptr;
  return std::make_shared<Device>(desc);
}

}  // namespace krhi::vulkan
