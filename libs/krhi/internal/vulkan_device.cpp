// krhi's Vulkan device: resources, their memory and mapping, the adopted pipeline cache and
// the live-allocation report. A texture with CPU access (a staging texture) is a host-visible
// buffer holding its subresources one after another, rows packed, each starting on a
// 512-byte boundary; copies between it and images are buffer-image copies. Command lists, pipelines and descriptor tables of this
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
#include <unordered_map>

#include "libs/krhi/api/recording.h"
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
  VkBuffer staging = VK_NULL_HANDLE;  // textures with CPU access: no image
  bool owns_image = true;
  MemoryRecord memory;
  HeapHandle heap;
};

// Where one subresource of a staging texture lies in its buffer.
struct StagingPlace {
  std::uint64_t offset = 0;
  std::uint64_t row_pitch = 0;  // bytes of one packed row of blocks
  std::uint32_t rows = 0;       // block rows of one depth slice
  bool found = false;
};
// Subresources go slice by slice, mip by mip. A mip or slice past the texture answers the
// buffer's whole size as its offset.
StagingPlace StagingPlaceOf(const TextureDesc& desc, std::uint32_t mip, std::uint32_t slice) {
  const FormatInfo info = GetFormatInfo(desc.format);
  const std::uint32_t block = std::max<std::uint32_t>(1, info.block_size);
  const std::uint32_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
  StagingPlace place;
  for (std::uint32_t s = 0; s < slices; ++s) {
    for (std::uint32_t m = 0; m < desc.mip_levels; ++m) {
      const std::uint32_t w = std::max<std::uint32_t>(1, m < 32 ? desc.width >> m : 0);
      const std::uint32_t h = std::max<std::uint32_t>(1, m < 32 ? desc.height >> m : 0);
      const std::uint32_t d =
          desc.dimension == TextureDimension::Texture3D ? std::max<std::uint32_t>(1, m < 32 ? desc.depth >> m : 0) : 1;
      const std::uint64_t row = std::uint64_t{(w + block - 1) / block} * info.bytes_per_block;
      const std::uint32_t rows = (h + block - 1) / block;
      if (s == slice && m == mip) return {place.offset, row, rows, true};
      place.offset = AlignUp(place.offset + row * rows * d, 512);
    }
  }
  return place;
}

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

class BindingLayout final : public Object<IBindingLayout> {
 public:
  using Object::Object;
  ~BindingLayout() override;
  const BindingLayoutDesc& Desc() const override { return desc; }
  BindingLayoutDesc desc;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};

class ComputePipeline final : public Object<IComputePipeline> {
 public:
  using Object::Object;
  ~ComputePipeline() override;
  const ComputePipelineDesc& Desc() const override { return desc; }
  ComputePipelineDesc desc;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // the binding layout's
};

class EventQuery final : public Object<IEventQuery> {
 public:
  using Object::Object;
  ~EventQuery() override;
  VkFence fence = VK_NULL_HANDLE;
  bool set = false;
};


// Vulkan access, stage and layout of a resource state. Barriers use all-commands stages on
// both sides: correct everywhere, tightened later when passes need it.
struct StateAccess {
  VkAccessFlags access;
  VkImageLayout layout;
};
StateAccess AccessOf(ResourceStates state) {
  const auto has = [&](ResourceStates bit) { return Any(state & bit); };
  VkAccessFlags access = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
  if (state == ResourceStates::Unknown) return {0, VK_IMAGE_LAYOUT_UNDEFINED};
  if (has(ResourceStates::ConstantBuffer)) access |= VK_ACCESS_UNIFORM_READ_BIT;
  if (has(ResourceStates::VertexBuffer)) access |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  if (has(ResourceStates::IndexBuffer)) access |= VK_ACCESS_INDEX_READ_BIT;
  if (has(ResourceStates::IndirectArgument)) access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
  if (has(ResourceStates::ShaderResource)) {
    access |= VK_ACCESS_SHADER_READ_BIT;
    layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  }
  if (has(ResourceStates::UnorderedAccess)) {
    access |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    layout = VK_IMAGE_LAYOUT_GENERAL;
  }
  if (has(ResourceStates::RenderTarget)) {
    access |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  if (has(ResourceStates::DepthWrite)) {
    access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  } else if (has(ResourceStates::DepthRead)) {
    access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  }
  if (has(ResourceStates::CopyDest)) {
    access |= VK_ACCESS_TRANSFER_WRITE_BIT;
    layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  }
  if (has(ResourceStates::CopySource)) {
    access |= VK_ACCESS_TRANSFER_READ_BIT;
    layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  }
  if (has(ResourceStates::Present)) layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  return {access, layout};
}

class Device;

// A command list: an inner recording list keeps the calls and tracks the states, and what
// it records is translated into the native command buffer as it comes.
class CommandList final : public ICommandList {
 public:
  CommandList(std::shared_ptr<Device> device, std::shared_ptr<Context> context, CommandListHandle inner, std::uint64_t id);
  ~CommandList() override;

  ObjectType Type() const override { return ObjectType::CommandList; }
  std::uint64_t Id() const override { return id_; }
  const std::string& DebugName() const override { return inner_->DebugName(); }
  const CommandListParameters& Parameters() const override { return inner_->Parameters(); }
  krhi::IDevice* GetDevice() const override;
  void Open() override;
  void Close() override;
  void ClearState() override { inner_->ClearState(); Flush(); }
  void ClearTextureFloat(const TextureHandle& t, TextureSubresourceSet s, std::array<float, 4> c) override {
    inner_->ClearTextureFloat(t, s, c); Flush();
  }
  void ClearTextureUInt(const TextureHandle& t, TextureSubresourceSet s, std::uint32_t v) override {
    inner_->ClearTextureUInt(t, s, v); Flush();
  }
  void ClearDepthStencilTexture(const TextureHandle& t, TextureSubresourceSet s, float d, std::uint8_t st) override {
    inner_->ClearDepthStencilTexture(t, s, d, st); Flush();
  }
  void CopyTexture(const TextureHandle& d, const TextureSlice& ds, const TextureHandle& s,
                   const TextureSlice& ss) override {
    inner_->CopyTexture(d, ds, s, ss); Flush();
  }
  void WriteTexture(const TextureHandle& d, std::uint32_t slice, std::uint32_t mip, std::span<const std::byte> data,
                    std::uint64_t pitch) override {
    inner_->WriteTexture(d, slice, mip, data, pitch); Flush();
  }
  void WriteBuffer(const BufferHandle& b, std::span<const std::byte> data, std::uint64_t offset) override {
    inner_->WriteBuffer(b, data, offset); Flush();
  }
  void ClearBufferUInt(const BufferHandle& b, std::uint32_t v) override { inner_->ClearBufferUInt(b, v); Flush(); }
  void CopyBuffer(const BufferHandle& d, std::uint64_t doff, const BufferHandle& s, std::uint64_t soff,
                  std::uint64_t bytes) override {
    inner_->CopyBuffer(d, doff, s, soff, bytes); Flush();
  }
  void SetPushConstants(std::span<const std::byte> data) override { inner_->SetPushConstants(data); Flush(); }
  void SetComputeState(const ComputeState& state) override { inner_->SetComputeState(state); Flush(); }
  void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override { inner_->Dispatch(x, y, z); Flush(); }
  void DispatchIndirect(std::uint64_t offset) override { inner_->DispatchIndirect(offset); Flush(); }
  void SetGraphicsState(const GraphicsState& state) override { inner_->SetGraphicsState(state); Flush(); }
  void Draw(const DrawArguments& args) override { inner_->Draw(args); Flush(); }
  void DrawIndexed(const DrawArguments& args) override { inner_->DrawIndexed(args); Flush(); }
  void DrawIndirect(std::uint64_t offset, std::uint32_t count) override { inner_->DrawIndirect(offset, count); Flush(); }
  void SetMeshletState(const MeshletState& state) override { inner_->SetMeshletState(state); Flush(); }
  void DispatchMesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) override { inner_->DispatchMesh(x, y, z); Flush(); }
  void DispatchMeshIndirect(std::uint64_t offset, std::uint32_t count) override {
    inner_->DispatchMeshIndirect(offset, count); Flush();
  }
  void BuildBottomLevelAccelStruct(const AccelStructHandle& as, std::span<const BlasTriangles> g) override {
    inner_->BuildBottomLevelAccelStruct(as, g); Flush();
  }
  void BuildTopLevelAccelStruct(const AccelStructHandle& as, std::span<const TlasInstance> i) override {
    inner_->BuildTopLevelAccelStruct(as, i); Flush();
  }
  void BeginTimerQuery(const TimerQueryHandle& q) override { inner_->BeginTimerQuery(q); Flush(); }
  void EndTimerQuery(const TimerQueryHandle& q) override { inner_->EndTimerQuery(q); Flush(); }
  void BeginMarker(std::string_view name) override { inner_->BeginMarker(name); Flush(); }
  void EndMarker() override { inner_->EndMarker(); Flush(); }
  void SetEnableAutomaticBarriers(bool enable) override { inner_->SetEnableAutomaticBarriers(enable); Flush(); }
  void SetEnableUavBarriersForBuffer(const BufferHandle& b, bool e) override { inner_->SetEnableUavBarriersForBuffer(b, e); Flush(); }
  void SetEnableUavBarriersForTexture(const TextureHandle& t, bool e) override {
    inner_->SetEnableUavBarriersForTexture(t, e); Flush();
  }
  void BeginTrackingBufferState(const BufferHandle& b, ResourceStates s) override { inner_->BeginTrackingBufferState(b, s); Flush(); }
  void BeginTrackingTextureState(const TextureHandle& t, TextureSubresourceSet set, ResourceStates s) override {
    inner_->BeginTrackingTextureState(t, set, s); Flush();
  }
  void SetBufferState(const BufferHandle& b, ResourceStates s) override { inner_->SetBufferState(b, s); Flush(); }
  void SetTextureState(const TextureHandle& t, TextureSubresourceSet set, ResourceStates s) override {
    inner_->SetTextureState(t, set, s); Flush();
  }
  void SetPermanentBufferState(const BufferHandle& b, ResourceStates s) override { inner_->SetPermanentBufferState(b, s); Flush(); }
  void SetPermanentTextureState(const TextureHandle& t, ResourceStates s) override { inner_->SetPermanentTextureState(t, s); Flush(); }
  void CommitBarriers() override { inner_->CommitBarriers(); Flush(); }
  ResourceStates GetBufferState(const BufferHandle& b) const override { return inner_->GetBufferState(b); }
  ResourceStates GetTextureSubresourceState(const TextureHandle& t, std::uint32_t slice, std::uint32_t mip) const override {
    return inner_->GetTextureSubresourceState(t, slice, mip);
  }
  void BeginAliasedTexture(const TextureHandle& t) override { inner_->BeginAliasedTexture(t); Flush(); }
  void EndAliasedTexture(const TextureHandle& t) override { inner_->EndAliasedTexture(t); Flush(); }
  void BeginAliasedBuffer(const BufferHandle& b) override { inner_->BeginAliasedBuffer(b); Flush(); }
  void EndAliasedBuffer(const BufferHandle& b) override { inner_->EndAliasedBuffer(b); Flush(); }
  void RecordNative(std::string_view name, std::function<void(std::uint64_t)> record) override {
    inner_->RecordNative(name, std::move(record)); Flush();
  }

  VkCommandBuffer native() const { return buffer_; }
  bool closed() const { return closed_; }
  void Submitted(std::uint64_t serial) { last_submission_ = serial; }

 private:
  void Translate(const Command& command);
  void TranslateTextureCopy(const Command& command);
  // Turns what the inner list recorded since the last call into native commands, so they
  // are recorded in order on the thread that records the pass.
  void Flush();

  std::shared_ptr<Device> device_;  // lists keep their device
  std::shared_ptr<Context> context_;
  CommandListHandle inner_;
  std::uint64_t id_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer buffer_ = VK_NULL_HANDLE;
  std::uint64_t last_submission_ = 0;  // the device's submission serial; 0: none
  VkPipelineLayout bound_layout_ = VK_NULL_HANDLE;  // while translating
  std::size_t translated_ = 0;
  bool closed_ = false;
};

class Device final : public IDevice, public std::enable_shared_from_this<Device> {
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
  BindingLayoutHandle CreateBindingLayout(const BindingLayoutDesc& desc) override;
  DescriptorTableHandle CreateDescriptorTable(const BindingLayoutHandle&) override {
    return NotYet("createDescriptorTable");
  }
  void ResizeDescriptorTable(const DescriptorTableHandle&, std::uint32_t, bool) override {}
  bool WriteDescriptorTable(const DescriptorTableHandle&, const DescriptorItem&) override { return false; }
  ComputePipelineHandle CreateComputePipeline(const ComputePipelineDesc& desc) override;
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
  void* MapStagingTexture(const TextureHandle& texture, const TextureSlice& slice, CpuAccess access,
                          std::uint64_t* row_pitch) override;
  void UnmapStagingTexture(const TextureHandle& texture) override;

  EventQueryHandle CreateEventQuery() override;
  void SetEventQuery(const EventQueryHandle& query, QueueType queue) override;
  bool PollEventQuery(const EventQueryHandle& query) override;
  void WaitEventQuery(const EventQueryHandle& query) override;
  void ResetEventQuery(const EventQueryHandle& query) override;
  TimerQueryHandle CreateTimerQuery() override { return NotYet("createTimerQuery"); }
  bool PollTimerQuery(const TimerQueryHandle&) override { return false; }
  float GetTimerQueryTime(const TimerQueryHandle&) override { return 0.0f; }
  void ResetTimerQuery(const TimerQueryHandle&) override {}
  CommandListHandle CreateCommandList(const CommandListParameters& params) override;
  std::uint64_t ExecuteCommandLists(std::span<const CommandListHandle> lists, QueueType queue) override;
  void QueueWaitForCommandList(QueueType, QueueType, std::uint64_t) override {}
  void WaitForIdle() override {
    d().vkDeviceWaitIdle(desc_.device);
    RunGarbageCollection();
  }
  // Frees the fences of submissions the GPU has finished.
  void RunGarbageCollection() override;

  // The live resource with this number, for translating recorded commands.
  std::shared_ptr<IResource> Lookup(std::uint64_t id) {
    std::lock_guard lock(registry_lock_);
    auto found = registry_.find(id);
    return found == registry_.end() ? nullptr : found->second.lock();
  }
  // Waits until submission `serial` has finished; one already collected has.
  void WaitSubmission(std::uint64_t serial) {
    if (serial == 0) return;
    std::lock_guard lock(submissions_lock_);
    for (const auto& [number, fence] : in_flight_) {
      if (number == serial) d().vkWaitForFences(desc_.device, 1, &fence, VK_TRUE, ~std::uint64_t{0});
    }
  }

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
  VkCommandBuffer NativeCommandBuffer(const ICommandList& list) const override;
  TextureHandle CreateHandleForNativeTexture(VkImage image, const TextureDesc& desc) override {
    if (image == VK_NULL_HANDLE) return nullptr;
    auto texture = std::make_shared<Texture>(context_, ObjectType::Texture, NextId(), desc.debug_name);
    texture->desc = desc;
    texture->image = image;
    texture->owns_image = false;
    return Registered(texture);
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
  RecordingDevice& Recorder() { return *recorder_; }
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
  template <class T>
  std::shared_ptr<T> Registered(std::shared_ptr<T> object) {
    if (object) {
      std::lock_guard lock(registry_lock_);
      registry_[object->Id()] = object;
    }
    return object;
  }
  VkResult AllocateMemory(MemoryRecord& record, const VkMemoryRequirements& needs, VkMemoryPropertyFlags required,
                          bool shared, bool device_address, VkBuffer buffer, VkImage image, const std::string& name);
  // A staging texture's buffer and its host-visible memory.
  bool CreateStagingTexture(const std::shared_ptr<Texture>& texture);
  // Maps `size` bytes of a resource's memory (reads see the GPU's writes); the unmap flushes
  // what a CPU-write resource wrote.
  void* MapMemory(MemoryRecord& record, std::uint64_t size, CpuAccess access);
  void UnmapMemory(MemoryRecord& record, CpuAccess resource_access);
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
  std::shared_ptr<RecordingDevice> recorder_;  // state tracking of the command lists
  std::mutex registry_lock_;
  std::unordered_map<std::uint64_t, std::weak_ptr<IResource>> registry_;
  std::mutex submissions_lock_;
  std::vector<std::pair<std::uint64_t, VkFence>> in_flight_;
  std::uint64_t serial_ = 0;
  std::array<std::uint64_t, 3> submitted_{};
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

  RecordingDeviceDesc recording;
  recording.message_callback = desc.message_callback;
  recording.features[static_cast<std::size_t>(Feature::ComputeQueue)] = desc.compute_queue != VK_NULL_HANDLE;
  recording.features[static_cast<std::size_t>(Feature::TimerQueries)] = true;
  recorder_ = CreateRecordingDevice(recording);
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
  d().vkDeviceWaitIdle(desc_.device);
  RunGarbageCollection();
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
    return Registered(heap);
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
  if (desc.is_virtual) return Registered(buffer);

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
  return Registered(buffer);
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
  if (desc.cpu_access != CpuAccess::None) return CreateStagingTexture(texture) ? Registered(texture) : nullptr;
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
  if (desc.is_virtual) return Registered(texture);
  VkMemoryRequirements needs{};
  d().vkGetImageMemoryRequirements(desc_.device, texture->image, &needs);
  if (AllocateMemory(texture->memory, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, (desc.shared_resource_flags & 1u) != 0,
                     false, VK_NULL_HANDLE, texture->image, desc.debug_name) != VK_SUCCESS) {
    return nullptr;
  }
  return Registered(texture);
}

bool Device::CreateStagingTexture(const std::shared_ptr<Texture>& texture) {
  const TextureDesc& desc = texture->desc;
  if (desc.is_virtual || desc.mip_levels == 0 || desc.array_size == 0 || desc.depth == 0 ||
      GetFormatInfo(desc.format).bytes_per_block == 0) {
    return false;
  }
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = StagingPlaceOf(desc, desc.mip_levels, 0).offset;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (d().vkCreateBuffer(desc_.device, &info, desc_.allocation_callbacks, &texture->staging) != VK_SUCCESS) return false;
  SetName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(texture->staging), desc.debug_name);
  VkMemoryRequirements needs{};
  d().vkGetBufferMemoryRequirements(desc_.device, texture->staging, &needs);
  const VkMemoryPropertyFlags required =
      desc.cpu_access == CpuAccess::Read ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT
                                         : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  return AllocateMemory(texture->memory, needs, required, false, false, texture->staging, VK_NULL_HANDLE,
                        desc.debug_name) == VK_SUCCESS;
}

Texture::~Texture() {
  Context& owner = device();
  owner.Release(memory);
  if (image != VK_NULL_HANDLE && owns_image) owner.d().vkDestroyImage(owner.vk_device(), image, nullptr);
  if (staging != VK_NULL_HANDLE) owner.d().vkDestroyBuffer(owner.vk_device(), staging, nullptr);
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

void* Device::MapMemory(MemoryRecord& record, std::uint64_t size, CpuAccess access) {
  if (record.memory == VK_NULL_HANDLE) return nullptr;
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
  if (access == CpuAccess::Read && !Coherent(record)) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = record.memory;
    range.size = VK_WHOLE_SIZE;
    d().vkInvalidateMappedMemoryRanges(desc_.device, 1, &range);
  }
  return mapped;
}

void Device::UnmapMemory(MemoryRecord& record, CpuAccess resource_access) {
  if (record.memory == VK_NULL_HANDLE) return;
  if (record.allocation == nullptr) {
    if (resource_access == CpuAccess::Write && !Coherent(record)) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = record.memory;
      range.size = VK_WHOLE_SIZE;
      d().vkFlushMappedMemoryRanges(desc_.device, 1, &range);
    }
    d().vkUnmapMemory(desc_.device, record.memory);
    return;
  }
  if (resource_access == CpuAccess::Write && !Coherent(record)) {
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

void* Device::MapBuffer(const BufferHandle& handle, CpuAccess access) {
  if (!handle) return nullptr;
  auto& buffer = static_cast<Buffer&>(*handle);
  return MapMemory(buffer.memory, buffer.desc.byte_size, access);
}

void Device::UnmapBuffer(const BufferHandle& handle) {
  if (!handle) return;
  auto& buffer = static_cast<Buffer&>(*handle);
  UnmapMemory(buffer.memory, buffer.desc.cpu_access);
}

void* Device::MapStagingTexture(const TextureHandle& handle, const TextureSlice& slice, CpuAccess access,
                                std::uint64_t* row_pitch) {
  if (!handle) return nullptr;
  auto& texture = static_cast<Texture&>(*handle);
  if (texture.staging == VK_NULL_HANDLE || access == CpuAccess::None) {
    Message(MessageSeverity::Error, "krhi vulkan: mapStagingTexture of a texture without CPU access");
    return nullptr;
  }
  const StagingPlace place = StagingPlaceOf(texture.desc, slice.mip_level, slice.array_slice);
  if (!place.found) return nullptr;
  const std::uint64_t size = StagingPlaceOf(texture.desc, texture.desc.mip_levels, 0).offset;
  auto* mapped = static_cast<std::byte*>(MapMemory(texture.memory, size, access));
  if (mapped == nullptr) return nullptr;
  if (row_pitch != nullptr) *row_pitch = place.row_pitch;
  return mapped + place.offset;
}

void Device::UnmapStagingTexture(const TextureHandle& handle) {
  if (!handle) return;
  auto& texture = static_cast<Texture&>(*handle);
  if (texture.staging != VK_NULL_HANDLE) UnmapMemory(texture.memory, texture.desc.cpu_access);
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


CommandList::CommandList(std::shared_ptr<Device> device, std::shared_ptr<Context> context, CommandListHandle inner,
                         std::uint64_t id)
    : device_(std::move(device)), context_(std::move(context)), inner_(std::move(inner)), id_(id) {
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  info.queueFamilyIndex = static_cast<std::uint32_t>(std::max(context_->desc.graphics_queue_index, 0));
  if (inner_->Parameters().queue_type == QueueType::Compute && context_->desc.compute_queue_index >= 0) {
    info.queueFamilyIndex = static_cast<std::uint32_t>(context_->desc.compute_queue_index);
  }
  if (context_->d().vkCreateCommandPool(context_->vk_device(), &info, nullptr, &pool_) != VK_SUCCESS) pool_ = VK_NULL_HANDLE;
}

CommandList::~CommandList() {
  // A list dropped after a submission waits for it before its buffers go.
  device_->WaitSubmission(last_submission_);
  if (pool_ != VK_NULL_HANDLE) context_->d().vkDestroyCommandPool(context_->vk_device(), pool_, nullptr);
}

krhi::IDevice* CommandList::GetDevice() const { return device_.get(); }

void CommandList::Open() {
  device_->WaitSubmission(last_submission_);
  last_submission_ = 0;
  closed_ = false;
  buffer_ = VK_NULL_HANDLE;
  if (pool_ != VK_NULL_HANDLE) {
    context_->d().vkResetCommandPool(context_->vk_device(), pool_, 0);
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool_;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (context_->d().vkAllocateCommandBuffers(context_->vk_device(), &info, &buffer_) != VK_SUCCESS) {
      buffer_ = VK_NULL_HANDLE;
    }
  }
  translated_ = 0;
  bound_layout_ = VK_NULL_HANDLE;
  if (buffer_ != VK_NULL_HANDLE) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    context_->d().vkBeginCommandBuffer(buffer_, &begin);
  }
  inner_->Open();
  Flush();
}

void CommandList::Flush() {
  if (buffer_ == VK_NULL_HANDLE) return;
  const std::vector<Command>& commands = device_->Recorder().Commands(*inner_);
  for (; translated_ < commands.size(); ++translated_) Translate(commands[translated_]);
}

void CommandList::Close() {
  inner_->Close();
  if (buffer_ == VK_NULL_HANDLE) return;
  Flush();
  context_->d().vkEndCommandBuffer(buffer_);
  closed_ = true;
}

void CommandList::Translate(const Command& command) {
  const auto& d = context_->d();
  auto buffer_of = [&](std::size_t i) -> Buffer* {
    if (i >= command.objects.size() || command.objects[i].type != ObjectType::Buffer) return nullptr;
    return static_cast<Buffer*>(device_->Lookup(command.objects[i].id).get());
  };
  switch (command.op) {
    case Op::Open:
    case Op::Close:
      return;
    case Op::Barrier:
    case Op::UavBarrier: {
      const StateAccess before = AccessOf(command.before);
      const StateAccess after = AccessOf(command.op == Op::UavBarrier ? ResourceStates::UnorderedAccess : command.after);
      const VkAccessFlags src = command.op == Op::UavBarrier ? AccessOf(ResourceStates::UnorderedAccess).access
                                                              : before.access;
      const std::shared_ptr<IResource> resource = command.objects.empty() ? nullptr : device_->Lookup(command.objects[0].id);
      if (!resource) return;
      if (resource->Type() == ObjectType::Buffer) {
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = src;
        barrier.dstAccessMask = after.access;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = static_cast<Buffer&>(*resource).buffer;
        barrier.size = VK_WHOLE_SIZE;
        d.vkCmdPipelineBarrier(buffer_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                               nullptr, 1, &barrier, 0, nullptr);
        return;
      }
      if (resource->Type() != ObjectType::Texture) return;
      const auto& texture = static_cast<Texture&>(*resource);
      if (texture.staging != VK_NULL_HANDLE) {
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = src;
        barrier.dstAccessMask = after.access;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = texture.staging;
        barrier.size = VK_WHOLE_SIZE;
        d.vkCmdPipelineBarrier(buffer_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                               nullptr, 1, &barrier, 0, nullptr);
        return;
      }
      unsigned mip = 0, slice = 0;
      std::sscanf(command.label.c_str(), "mip %u slice %u", &mip, &slice);
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.srcAccessMask = src;
      barrier.dstAccessMask = after.access;
      barrier.oldLayout = command.op == Op::UavBarrier ? VK_IMAGE_LAYOUT_GENERAL : before.layout;
      barrier.newLayout = after.layout;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = texture.image;
      const bool depth = GetFormatInfo(texture.desc.format).depth;
      barrier.subresourceRange = {depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                                  mip, 1, slice, 1};
      d.vkCmdPipelineBarrier(buffer_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
      return;
    }
    case Op::WriteBuffer: {
      Buffer* dest = buffer_of(0);
      if (dest == nullptr) return;
      // Updates go in 64 KiB pieces of whole words, as vkCmdUpdateBuffer takes them.
      const std::uint64_t offset = command.values[0];
      std::size_t done = 0;
      while (done < command.data.size()) {
        const std::size_t piece = std::min<std::size_t>(command.data.size() - done, 65536);
        if (piece % 4 != 0 || (offset + done) % 4 != 0) {
          device_->Message(MessageSeverity::Error, "krhi vulkan: writeBuffer needs whole 4-byte words");
          return;
        }
        d.vkCmdUpdateBuffer(buffer_, dest->buffer, offset + done, piece, command.data.data() + done);
        done += piece;
      }
      return;
    }
    case Op::ClearBufferUInt: {
      if (Buffer* dest = buffer_of(0)) d.vkCmdFillBuffer(buffer_, dest->buffer, 0, VK_WHOLE_SIZE, static_cast<std::uint32_t>(command.values[0]));
      return;
    }
    case Op::CopyBuffer: {
      Buffer* dest = buffer_of(0);
      Buffer* source = buffer_of(1);
      if (dest == nullptr || source == nullptr) return;
      const VkBufferCopy region{command.values[1], command.values[0], command.values[2]};
      d.vkCmdCopyBuffer(buffer_, source->buffer, dest->buffer, 1, &region);
      return;
    }
    case Op::CopyTexture:
      TranslateTextureCopy(command);
      return;
    case Op::BeginMarker:
      if (d.vkCmdBeginDebugUtilsLabelEXT != nullptr) {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
        label.pLabelName = command.label.c_str();
        d.vkCmdBeginDebugUtilsLabelEXT(buffer_, &label);
      }
      return;
    case Op::EndMarker:
      if (d.vkCmdEndDebugUtilsLabelEXT != nullptr) d.vkCmdEndDebugUtilsLabelEXT(buffer_);
      return;
    case Op::SetComputeState: {
      if (command.objects.empty() || command.objects[0].type != ObjectType::ComputePipeline) return;
      const std::shared_ptr<IResource> found = device_->Lookup(command.objects[0].id);
      if (!found) return;
      const auto& pipeline = static_cast<const ComputePipeline&>(*found);
      d.vkCmdBindPipeline(buffer_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
      bound_layout_ = pipeline.layout;
      return;
    }
    case Op::SetPushConstants:
      if (bound_layout_ != VK_NULL_HANDLE && !command.data.empty()) {
        d.vkCmdPushConstants(buffer_, bound_layout_, VK_SHADER_STAGE_ALL, 0,
                             static_cast<std::uint32_t>(command.data.size()), command.data.data());
      }
      return;
    case Op::Dispatch:
      if (bound_layout_ == VK_NULL_HANDLE) return;  // no pipeline: the recorder reported it
      d.vkCmdDispatch(buffer_, static_cast<std::uint32_t>(command.values[0]), static_cast<std::uint32_t>(command.values[1]),
                      static_cast<std::uint32_t>(command.values[2]));
      return;
    case Op::Native:
      if (command.native) command.native(reinterpret_cast<std::uint64_t>(buffer_));
      return;
    case Op::AliasBegin:
    case Op::AliasEnd:
    case Op::ClearState:
      return;  // bookkeeping only
    default:
      device_->Message(MessageSeverity::Error,
                       "krhi vulkan: " + std::string(OpName(command.op)) + " is not translated on this backend yet");
      return;
  }
}


// The recorder names both boxes, already clipped to their mips, in the command's label.
void CommandList::TranslateTextureCopy(const Command& command) {
  const auto& d = context_->d();
  if (command.objects.size() < 2) return;
  const std::shared_ptr<IResource> dest_object = device_->Lookup(command.objects[0].id);
  const std::shared_ptr<IResource> source_object = device_->Lookup(command.objects[1].id);
  if (!dest_object || !source_object) return;
  const auto& dest = static_cast<const Texture&>(*dest_object);
  const auto& source = static_cast<const Texture&>(*source_object);
  unsigned v[16] = {};
  if (std::sscanf(command.label.c_str(), "mip %u slice %u at %u,%u,%u size %ux%ux%u <- mip %u slice %u at %u,%u,%u size %ux%ux%u",
                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12],
                  &v[13], &v[14], &v[15]) != 16) {
    return;
  }
  const VkExtent3D extent{std::min(v[5], v[13]), std::min(v[6], v[14]), std::min(v[7], v[15])};
  if (extent.width == 0 || extent.height == 0 || extent.depth == 0) return;
  const auto aspect = [](const Texture& t) {
    return GetFormatInfo(t.desc.format).depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                              : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT);
  };
  // The buffer side of a buffer-image copy: the box's first block in the staging texture.
  const auto region = [&](const Texture& staging, const unsigned* box, const Texture& image, const unsigned* image_box) {
    const FormatInfo info = GetFormatInfo(staging.desc.format);
    const std::uint32_t block = std::max<std::uint32_t>(1, info.block_size);
    const StagingPlace place = StagingPlaceOf(staging.desc, box[0], box[1]);
    VkBufferImageCopy copy{};
    copy.bufferOffset = place.offset + (std::uint64_t{box[4]} * place.rows + box[3] / block) * place.row_pitch +
                        std::uint64_t{box[2] / block} * info.bytes_per_block;
    copy.bufferRowLength = info.bytes_per_block == 0
                               ? 0
                               : static_cast<std::uint32_t>(place.row_pitch / info.bytes_per_block * block);
    copy.bufferImageHeight = place.rows * block;
    copy.imageSubresource = {aspect(image), image_box[0], image_box[1], 1};
    copy.imageOffset = {static_cast<std::int32_t>(image_box[2]), static_cast<std::int32_t>(image_box[3]),
                        static_cast<std::int32_t>(image_box[4])};
    copy.imageExtent = extent;
    return copy;
  };
  if (dest.staging != VK_NULL_HANDLE && source.image != VK_NULL_HANDLE) {
    const VkBufferImageCopy copy = region(dest, v, source, v + 8);
    d.vkCmdCopyImageToBuffer(buffer_, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dest.staging, 1, &copy);
    if (dest.desc.cpu_access == CpuAccess::Read) {
      // The host reads it after the submission's fence.
      VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.buffer = dest.staging;
      barrier.size = VK_WHOLE_SIZE;
      d.vkCmdPipelineBarrier(buffer_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                             &barrier, 0, nullptr);
    }
  } else if (source.staging != VK_NULL_HANDLE && dest.image != VK_NULL_HANDLE) {
    const VkBufferImageCopy copy = region(source, v + 8, dest, v);
    d.vkCmdCopyBufferToImage(buffer_, source.staging, dest.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  } else if (source.image != VK_NULL_HANDLE && dest.image != VK_NULL_HANDLE) {
    VkImageCopy copy{};
    copy.srcSubresource = {aspect(source), v[8], v[9], 1};
    copy.srcOffset = {static_cast<std::int32_t>(v[10]), static_cast<std::int32_t>(v[11]), static_cast<std::int32_t>(v[12])};
    copy.dstSubresource = {aspect(dest), v[0], v[1], 1};
    copy.dstOffset = {static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]), static_cast<std::int32_t>(v[4])};
    copy.extent = extent;
    d.vkCmdCopyImage(buffer_, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dest.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  } else {
    device_->Message(MessageSeverity::Error, "krhi vulkan: copyTexture between two staging textures is not translated");
  }
}

BindingLayoutHandle Device::CreateBindingLayout(const BindingLayoutDesc& desc) {
  if (desc.max_descriptors != 0) {
    // The bindless table is one set of mutable descriptors.
    return NotYet("a binding layout with a descriptor table");
  }
  auto layout = std::make_shared<BindingLayout>(context_, ObjectType::BindingLayout, NextId(), "");
  layout->desc = desc;
  VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, desc.push_constant_bytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.pushConstantRangeCount = desc.push_constant_bytes != 0 ? 1 : 0;
  info.pPushConstantRanges = &range;
  if (d().vkCreatePipelineLayout(desc_.device, &info, desc_.allocation_callbacks, &layout->layout) != VK_SUCCESS) {
    return nullptr;
  }
  return Registered(layout);
}

BindingLayout::~BindingLayout() {
  if (layout != VK_NULL_HANDLE) device().d().vkDestroyPipelineLayout(device().vk_device(), layout, nullptr);
}

ComputePipelineHandle Device::CreateComputePipeline(const ComputePipelineDesc& desc) {
  if (!desc.cs || !desc.layout || desc.cs->Desc().type != ShaderType::Compute) return nullptr;
  auto pipeline = std::make_shared<ComputePipeline>(context_, ObjectType::ComputePipeline, NextId(), desc.cs->DebugName());
  pipeline->desc = desc;
  pipeline->layout = static_cast<const BindingLayout&>(*desc.layout).layout;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = static_cast<const Shader&>(*desc.cs).module;
  info.stage.pName = desc.cs->Desc().entry_name.c_str();
  info.layout = pipeline->layout;
  if (d().vkCreateComputePipelines(desc_.device, pipeline_cache_, 1, &info, desc_.allocation_callbacks,
                                   &pipeline->pipeline) != VK_SUCCESS) {
    return nullptr;
  }
  return Registered(pipeline);
}

ComputePipeline::~ComputePipeline() {
  if (pipeline != VK_NULL_HANDLE) device().d().vkDestroyPipeline(device().vk_device(), pipeline, nullptr);
}

VkCommandBuffer Device::NativeCommandBuffer(const ICommandList& list) const {
  const auto* vulkan = dynamic_cast<const CommandList*>(&list);
  return vulkan != nullptr ? vulkan->native() : VK_NULL_HANDLE;
}

CommandListHandle Device::CreateCommandList(const CommandListParameters& params) {
  CommandListHandle inner = recorder_->CreateCommandList(params);
  if (!inner) return nullptr;
  return std::make_shared<CommandList>(shared_from_this(), context_, std::move(inner), NextId());
}

std::uint64_t Device::ExecuteCommandLists(std::span<const CommandListHandle> lists, QueueType queue) {
  std::vector<VkCommandBuffer> buffers;
  for (const CommandListHandle& handle : lists) {
    auto* list = dynamic_cast<CommandList*>(handle.get());
    if (list == nullptr || !list->closed() || list->native() == VK_NULL_HANDLE) {
      Message(MessageSeverity::Error, "executeCommandLists: a list that is not closed");
      return 0;
    }
    buffers.push_back(list->native());
  }
  Pending batch;
  {
    std::lock_guard lock(semaphores_lock_);
    std::swap(batch, pending_[static_cast<std::size_t>(queue)]);
  }
  const std::vector<VkPipelineStageFlags> stages(batch.waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = static_cast<std::uint32_t>(batch.waits.size());
  submit.pWaitSemaphores = batch.waits.data();
  submit.pWaitDstStageMask = stages.data();
  submit.commandBufferCount = static_cast<std::uint32_t>(buffers.size());
  submit.pCommandBuffers = buffers.data();
  submit.signalSemaphoreCount = static_cast<std::uint32_t>(batch.signals.size());
  submit.pSignalSemaphores = batch.signals.data();
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  if (d().vkCreateFence(desc_.device, &fence_info, nullptr, &fence) != VK_SUCCESS) return 0;
  if (d().vkQueueSubmit(Queue(queue), 1, &submit, fence) != VK_SUCCESS) {
    d().vkDestroyFence(desc_.device, fence, nullptr);
    Message(MessageSeverity::Error, "executeCommandLists: vkQueueSubmit failed");
    return 0;
  }
  std::lock_guard lock(submissions_lock_);
  in_flight_.emplace_back(++serial_, fence);
  for (const CommandListHandle& handle : lists) static_cast<CommandList&>(*handle).Submitted(serial_);
  return ++submitted_[static_cast<std::size_t>(queue)];
}

void Device::RunGarbageCollection() {
  std::lock_guard lock(submissions_lock_);
  std::erase_if(in_flight_, [&](const std::pair<std::uint64_t, VkFence>& submission) {
    const VkFence fence = submission.second;
    if (d().vkGetFenceStatus(desc_.device, fence) != VK_SUCCESS) return false;
    d().vkDestroyFence(desc_.device, fence, nullptr);
    return true;
  });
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
