#pragma once

// krhi: the project's rendering interface. Objects made by a device, command lists that
// track resource states, placed resources and aliasing, bindless descriptor tables,
// pipelines, queries and acceleration structures. Two backends: Vulkan (api/vulkan.h) and
// the recording device (api/recording.h), which records every command as data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krhi {

// Resource-state bits, as the render graph's lists and the recorders spell them.
enum class ResourceStates : std::uint32_t {
  Unknown = 0,
  Common = 0x1,
  ConstantBuffer = 0x2,
  VertexBuffer = 0x4,
  IndexBuffer = 0x8,
  IndirectArgument = 0x10,
  PixelShaderResource = 0x20,
  NonPixelShaderResource = 0x40,
  ShaderResource = 0x60,
  UnorderedAccess = 0x80,
  RenderTarget = 0x100,
  DepthWrite = 0x200,
  DepthRead = 0x400,
  CopyDest = 0x1000,
  CopySource = 0x2000,
  ResolveDest = 0x4000,
  ResolveSource = 0x8000,
  Present = 0x10000,
  AccelStructRead = 0x20000,
  AccelStructWrite = 0x40000,
  AccelStructBuildInput = 0x80000,
  AccelStructBuildBlas = 0x100000,
  ShadingRateSurface = 0x200000,
};
constexpr ResourceStates operator|(ResourceStates a, ResourceStates b) {
  return static_cast<ResourceStates>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ResourceStates operator&(ResourceStates a, ResourceStates b) {
  return static_cast<ResourceStates>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool Any(ResourceStates s) { return static_cast<std::uint32_t>(s) != 0; }

enum class Format : std::uint8_t {
  Unknown,
  R8_UINT,
  R8_UNORM,
  RG8_UNORM,
  R16_UINT,
  R16_FLOAT,
  RG16_FLOAT,
  RGBA8_UNORM,
  SRGBA8_UNORM,
  BGRA8_UNORM,
  SBGRA8_UNORM,
  R10G10B10A2_UNORM,
  R32_UINT,
  R32_SINT,
  R32_FLOAT,
  RG32_FLOAT,
  RGBA16_FLOAT,
  RGBA32_FLOAT,
  BC5_UNORM,
  BC7_UNORM,
  BC7_UNORM_SRGB,
  D32,
  D24S8,
  Count,
};
std::string_view FormatName(Format format);
struct FormatInfo {
  std::uint32_t bytes_per_block = 0;
  std::uint32_t block_size = 1;  // texels per side of a block (4 for BC formats)
  bool depth = false;
};
FormatInfo GetFormatInfo(Format format);

enum class CpuAccess : std::uint8_t { None, Read, Write };
enum class QueueType : std::uint8_t { Graphics, Compute, Copy };
enum class TextureDimension : std::uint8_t { Texture2D, Texture2DArray, Texture3D, TextureCube };
enum class HeapType : std::uint8_t { DeviceLocal, Upload, Readback };
enum class ShaderType : std::uint32_t { Vertex = 1, Pixel = 16, Compute = 32, Amplification = 64, Mesh = 128 };
enum class ObjectType : std::uint8_t {
  Heap,
  Buffer,
  Texture,
  Sampler,
  Shader,
  BindingLayout,
  DescriptorTable,
  ComputePipeline,
  GraphicsPipeline,
  MeshletPipeline,
  EventQuery,
  TimerQuery,
  AccelStruct,
  CommandList,
};
std::string_view ObjectTypeName(ObjectType type);

// Messages of a device: Info 0, Warning 1, Error 2, Fatal 3.
enum class MessageSeverity : std::uint8_t { Info, Warning, Error, Fatal };
class IMessageCallback {
 public:
  virtual ~IMessageCallback() = default;
  virtual void Message(MessageSeverity severity, std::string_view text) = 0;
};

struct HeapDesc {
  std::uint64_t capacity = 0;
  HeapType type = HeapType::DeviceLocal;
  std::string debug_name;
};

struct BufferDesc {
  std::uint64_t byte_size = 0;
  std::uint32_t struct_stride = 0;
  std::uint32_t max_versions = 0;  // volatile constant buffers
  std::string debug_name;
  Format format = Format::Unknown;  // typed views
  bool can_have_uavs = false;
  bool can_have_typed_views = false;
  bool can_have_raw_views = false;
  bool is_vertex_buffer = false;
  bool is_index_buffer = false;
  bool is_constant_buffer = false;
  bool is_draw_indirect_args = false;
  bool is_accel_struct_build_input = false;
  bool is_accel_struct_storage = false;
  bool is_shader_binding_table = false;
  bool is_volatile = false;
  bool is_virtual = false;  // no memory of its own: bound to a heap later
  std::uint32_t shared_resource_flags = 0;  // 1: shared
  ResourceStates initial_state = ResourceStates::Common;
  bool keep_initial_state = false;
  CpuAccess cpu_access = CpuAccess::None;
};

struct TextureDesc {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth = 1;
  std::uint32_t array_size = 1;
  std::uint32_t mip_levels = 1;
  std::uint32_t sample_count = 1;
  std::uint32_t sample_quality = 0;
  Format format = Format::Unknown;
  TextureDimension dimension = TextureDimension::Texture2D;
  std::string debug_name;
  bool is_shader_resource = true;
  bool is_render_target = false;
  bool is_uav = false;
  bool is_typeless = false;
  bool is_virtual = false;
  bool has_clear_value = false;
  std::array<float, 4> clear_value{};
  std::uint32_t shared_resource_flags = 0;
  ResourceStates initial_state = ResourceStates::Unknown;
  bool keep_initial_state = false;
  CpuAccess cpu_access = CpuAccess::None;  // Read: a staging texture the CPU maps
};

struct TextureSubresourceSet {
  std::uint32_t base_mip = 0;
  std::uint32_t mip_count = 1;
  std::uint32_t base_slice = 0;
  std::uint32_t slice_count = 1;
  static constexpr std::uint32_t kAll = 0xFFFFFFFFu;
};
inline constexpr TextureSubresourceSet kAllSubresources{0, TextureSubresourceSet::kAll, 0, TextureSubresourceSet::kAll};

// A box of one subresource; a width, height or depth of kWhole reaches to the mip's edge.
struct TextureSlice {
  static constexpr std::uint32_t kWhole = 0xFFFFFFFFu;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  std::uint32_t width = kWhole;
  std::uint32_t height = kWhole;
  std::uint32_t depth = kWhole;
  std::uint32_t mip_level = 0;
  std::uint32_t array_slice = 0;
};

struct MemoryRequirements {
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;
};

enum class SamplerFilter : std::uint8_t { Point, Linear, Anisotropic };
enum class SamplerAddress : std::uint8_t { Wrap, Clamp, Mirror, Border };
struct SamplerDesc {
  SamplerFilter filter = SamplerFilter::Linear;
  SamplerAddress address = SamplerAddress::Clamp;
  float max_anisotropy = 1.0f;
  bool reduction_min = false;  // min-reduction sampling (depth pyramids)
};

struct ShaderDesc {
  ShaderType type = ShaderType::Compute;
  std::string entry_name = "main";
  std::string debug_name;
};

// The bindless layout: push constants and one table of descriptors every shader indexes.
struct BindingLayoutDesc {
  std::uint32_t push_constant_bytes = 16;
  std::uint32_t max_descriptors = 0;  // 0: a layout with push constants only
};

enum class DescriptorKind : std::uint8_t {
  None,
  ConstantBuffer,
  StructuredBufferSrv,
  StructuredBufferUav,
  RawBufferSrv,
  RawBufferUav,
  TypedBufferSrv,
  TypedBufferUav,
  TextureSrv,
  TextureUav,
  Sampler,
  AccelStruct,
};
std::string_view DescriptorKindName(DescriptorKind kind);

class IResource;
struct DescriptorItem {
  std::uint32_t slot = 0;
  DescriptorKind kind = DescriptorKind::None;
  std::shared_ptr<IResource> resource;
  Format format = Format::Unknown;
  TextureSubresourceSet subresources{};
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_size = 0;  // 0: to the end
};

enum class PrimitiveType : std::uint8_t { TriangleList, TriangleStrip, LineList, PointList };
enum class CullMode : std::uint8_t { None, Front, Back };
enum class ComparisonFunc : std::uint8_t { Never, Less, Equal, LessOrEqual, Greater, NotEqual, GreaterOrEqual, Always };
struct RenderState {
  CullMode cull = CullMode::Back;
  bool depth_test = true;
  bool depth_write = true;
  ComparisonFunc depth_func = ComparisonFunc::GreaterOrEqual;  // reversed depth
  bool blend = false;
  bool wireframe = false;
  std::uint8_t color_write_mask = 0xF;  // RGBA bits for every colour target; 0 writes no colour
  bool depth_clip = true;                // false clamps depth instead of clipping at near and far
};

class IShader;
class IBindingLayout;
using ShaderHandle = std::shared_ptr<IShader>;
using BindingLayoutHandle = std::shared_ptr<IBindingLayout>;

struct ComputePipelineDesc {
  ShaderHandle cs;
  BindingLayoutHandle layout;
};
struct FramebufferLayout {
  std::vector<Format> color_formats;
  Format depth_format = Format::Unknown;
  std::uint32_t sample_count = 1;
};
struct GraphicsPipelineDesc {
  ShaderHandle vs;
  ShaderHandle ps;
  BindingLayoutHandle layout;
  PrimitiveType primitive = PrimitiveType::TriangleList;
  RenderState render_state;
  FramebufferLayout targets;
};
struct MeshletPipelineDesc {
  ShaderHandle as;  // may be null
  ShaderHandle ms;
  ShaderHandle ps;
  BindingLayoutHandle layout;
  RenderState render_state;
  FramebufferLayout targets;
};

struct AccelStructDesc {
  bool is_top_level = false;
  std::uint64_t top_level_max_instances = 0;
  std::uint32_t bottom_level_triangles = 0;  // upper bound over the geometries it is built from
  std::uint32_t bottom_level_vertices = 0;
  bool allow_update = false;
  bool allow_compaction = false;
  std::string debug_name;
};

struct CommandListParameters {
  QueueType queue_type = QueueType::Graphics;
  bool enable_immediate_execution = true;
  std::uint64_t upload_chunk_size = 64 * 1024;
  std::uint64_t scratch_chunk_size = 64 * 1024;
  std::uint64_t scratch_max_memory = 1024ull * 1024 * 1024;
};

// Every object: its kind, the number its device gave it (creation order from 1) and its
// debug name.
class IResource {
 public:
  virtual ~IResource() = default;
  virtual ObjectType Type() const = 0;
  virtual std::uint64_t Id() const = 0;
  virtual const std::string& DebugName() const = 0;
};

class IHeap : public IResource {
 public:
  virtual const HeapDesc& Desc() const = 0;
};
class IBuffer : public IResource {
 public:
  virtual const BufferDesc& Desc() const = 0;
  virtual std::uint64_t GpuAddress() const = 0;
};
class ITexture : public IResource {
 public:
  virtual const TextureDesc& Desc() const = 0;
};
class ISampler : public IResource {
 public:
  virtual const SamplerDesc& Desc() const = 0;
};
class IShader : public IResource {
 public:
  virtual const ShaderDesc& Desc() const = 0;
  virtual std::span<const std::byte> Bytecode() const = 0;
};
class IBindingLayout : public IResource {
 public:
  virtual const BindingLayoutDesc& Desc() const = 0;
};
class IDescriptorTable : public IResource {
 public:
  virtual std::uint32_t Capacity() const = 0;
};
class IComputePipeline : public IResource {
 public:
  virtual const ComputePipelineDesc& Desc() const = 0;
};
class IGraphicsPipeline : public IResource {
 public:
  virtual const GraphicsPipelineDesc& Desc() const = 0;
};
class IMeshletPipeline : public IResource {
 public:
  virtual const MeshletPipelineDesc& Desc() const = 0;
};
class IEventQuery : public IResource {};
class ITimerQuery : public IResource {};
class IAccelStruct : public IResource {
 public:
  virtual const AccelStructDesc& Desc() const = 0;
};

using HeapHandle = std::shared_ptr<IHeap>;
using BufferHandle = std::shared_ptr<IBuffer>;
using TextureHandle = std::shared_ptr<ITexture>;
using SamplerHandle = std::shared_ptr<ISampler>;
using DescriptorTableHandle = std::shared_ptr<IDescriptorTable>;
using ComputePipelineHandle = std::shared_ptr<IComputePipeline>;
using GraphicsPipelineHandle = std::shared_ptr<IGraphicsPipeline>;
using MeshletPipelineHandle = std::shared_ptr<IMeshletPipeline>;
using EventQueryHandle = std::shared_ptr<IEventQuery>;
using TimerQueryHandle = std::shared_ptr<ITimerQuery>;
using AccelStructHandle = std::shared_ptr<IAccelStruct>;

struct Viewport {
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 1;
};
// Pixels kept by a draw; an empty rectangle (all zero) keeps the whole viewport.
struct Rect {
  std::int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool Empty() const { return min_x == 0 && max_x == 0 && min_y == 0 && max_y == 0; }
};
struct ComputeState {
  ComputePipelineHandle pipeline;
  DescriptorTableHandle descriptors;
  BufferHandle indirect_params;
};
struct RenderTargets {
  std::vector<TextureHandle> colors;
  TextureHandle depth;
};
struct GraphicsState {
  GraphicsPipelineHandle pipeline;
  DescriptorTableHandle descriptors;
  RenderTargets targets;
  Viewport viewport;
  Rect scissor;
  BufferHandle index_buffer;
  Format index_format = Format::R32_UINT;
  BufferHandle indirect_params;
};
struct MeshletState {
  MeshletPipelineHandle pipeline;
  DescriptorTableHandle descriptors;
  RenderTargets targets;
  Viewport viewport;
  Rect scissor;
  BufferHandle indirect_params;
};
struct DrawArguments {
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 1;
  std::uint32_t start_index = 0;
  std::uint32_t start_vertex = 0;
  std::uint32_t start_instance = 0;
};
struct BlasTriangles {
  BufferHandle vertex_buffer;
  std::uint64_t vertex_offset = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t vertex_stride = 12;
  BufferHandle index_buffer;
  std::uint64_t index_offset = 0;
  std::uint32_t index_count = 0;
  bool opaque = true;
};
struct TlasInstance {
  std::array<float, 12> transform{};  // 3 x 4, rows
  std::uint32_t instance_id = 0;
  std::uint8_t mask = 0xFF;
  AccelStructHandle bottom_level;
};

// A command list records work for one queue. It tracks the state of each resource it
// touches: SetBufferState/SetTextureState ask for a state, CommitBarriers emits the
// transitions, and work commands commit first. Resources made with keep_initial_state
// return to it when the list closes.
class IDevice;
class ICommandList : public IResource {
 public:
  virtual const CommandListParameters& Parameters() const = 0;
  // The device that made the list.
  virtual IDevice* GetDevice() const = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void ClearState() = 0;

  virtual void ClearTextureFloat(const TextureHandle& texture, TextureSubresourceSet subresources,
                                 std::array<float, 4> color) = 0;
  virtual void ClearTextureUInt(const TextureHandle& texture, TextureSubresourceSet subresources,
                                std::uint32_t value) = 0;
  virtual void ClearDepthStencilTexture(const TextureHandle& texture, TextureSubresourceSet subresources,
                                        float depth, std::uint8_t stencil) = 0;
  virtual void CopyTexture(const TextureHandle& dest, const TextureSlice& dest_slice, const TextureHandle& source,
                           const TextureSlice& source_slice) = 0;
  virtual void WriteTexture(const TextureHandle& dest, std::uint32_t array_slice, std::uint32_t mip_level,
                            std::span<const std::byte> data, std::uint64_t row_pitch) = 0;
  virtual void WriteBuffer(const BufferHandle& buffer, std::span<const std::byte> data, std::uint64_t offset) = 0;
  virtual void ClearBufferUInt(const BufferHandle& buffer, std::uint32_t value) = 0;
  virtual void CopyBuffer(const BufferHandle& dest, std::uint64_t dest_offset, const BufferHandle& source,
                          std::uint64_t source_offset, std::uint64_t bytes) = 0;

  virtual void SetPushConstants(std::span<const std::byte> data) = 0;
  virtual void SetComputeState(const ComputeState& state) = 0;
  virtual void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
  virtual void DispatchIndirect(std::uint64_t offset) = 0;
  virtual void SetGraphicsState(const GraphicsState& state) = 0;
  virtual void Draw(const DrawArguments& args) = 0;
  virtual void DrawIndexed(const DrawArguments& args) = 0;
  virtual void DrawIndirect(std::uint64_t offset, std::uint32_t draw_count) = 0;
  virtual void SetMeshletState(const MeshletState& state) = 0;
  virtual void DispatchMesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
  virtual void DispatchMeshIndirect(std::uint64_t offset, std::uint32_t draw_count) = 0;

  virtual void BuildBottomLevelAccelStruct(const AccelStructHandle& as, std::span<const BlasTriangles> geometries) = 0;
  virtual void BuildTopLevelAccelStruct(const AccelStructHandle& as, std::span<const TlasInstance> instances) = 0;

  virtual void BeginTimerQuery(const TimerQueryHandle& query) = 0;
  virtual void EndTimerQuery(const TimerQueryHandle& query) = 0;
  virtual void BeginMarker(std::string_view name) = 0;
  virtual void EndMarker() = 0;

  virtual void SetEnableAutomaticBarriers(bool enable) = 0;
  virtual void SetEnableUavBarriersForBuffer(const BufferHandle& buffer, bool enable) = 0;
  virtual void SetEnableUavBarriersForTexture(const TextureHandle& texture, bool enable) = 0;
  virtual void BeginTrackingBufferState(const BufferHandle& buffer, ResourceStates state) = 0;
  virtual void BeginTrackingTextureState(const TextureHandle& texture, TextureSubresourceSet subresources,
                                         ResourceStates state) = 0;
  virtual void SetBufferState(const BufferHandle& buffer, ResourceStates state) = 0;
  virtual void SetTextureState(const TextureHandle& texture, TextureSubresourceSet subresources,
                               ResourceStates state) = 0;
  virtual void SetPermanentBufferState(const BufferHandle& buffer, ResourceStates state) = 0;
  virtual void SetPermanentTextureState(const TextureHandle& texture, ResourceStates state) = 0;
  virtual void CommitBarriers() = 0;
  virtual ResourceStates GetBufferState(const BufferHandle& buffer) const = 0;
  virtual ResourceStates GetTextureSubresourceState(const TextureHandle& texture, std::uint32_t array_slice,
                                                    std::uint32_t mip_level) const = 0;

  // Placed transients sharing heap memory: the first use after Begin discards the old
  // contents; End hands the memory to the next resource placed there.
  virtual void BeginAliasedTexture(const TextureHandle& texture) = 0;
  virtual void EndAliasedTexture(const TextureHandle& texture) = 0;
  virtual void BeginAliasedBuffer(const BufferHandle& buffer) = 0;
  virtual void EndAliasedBuffer(const BufferHandle& buffer) = 0;

  // A command of the backend's own API, recorded in order with the others: `record` is
  // called with the native command buffer (a VkCommandBuffer on Vulkan) when the list is
  // turned into native commands; the recording device keeps only its name.
  virtual void RecordNative(std::string_view name, std::function<void(std::uint64_t)> record) = 0;
};
using CommandListHandle = std::shared_ptr<ICommandList>;

enum class Feature : std::uint8_t {
  MeshShaders,
  RayQuery,
  RayTracingAccelStruct,
  RayTracingPipeline,
  TimerQueries,
  PipelineStatistics,
  ComputeQueue,
  HeapsMixResources,
  Count,
};
std::string_view FeatureName(Feature feature);

enum class GraphicsApi : std::uint8_t { Vulkan, Recording };

class IDevice {
 public:
  virtual ~IDevice() = default;
  virtual GraphicsApi Api() const = 0;
  virtual bool QueryFeatureSupport(Feature feature) const = 0;
  virtual bool SupportsFormat(Format format) const = 0;

  virtual HeapHandle CreateHeap(const HeapDesc& desc) = 0;
  virtual BufferHandle CreateBuffer(const BufferDesc& desc) = 0;
  virtual TextureHandle CreateTexture(const TextureDesc& desc) = 0;
  virtual SamplerHandle CreateSampler(const SamplerDesc& desc) = 0;
  virtual ShaderHandle CreateShader(const ShaderDesc& desc, std::span<const std::byte> bytecode) = 0;
  virtual BindingLayoutHandle CreateBindingLayout(const BindingLayoutDesc& desc) = 0;
  virtual DescriptorTableHandle CreateDescriptorTable(const BindingLayoutHandle& layout) = 0;
  virtual void ResizeDescriptorTable(const DescriptorTableHandle& table, std::uint32_t capacity, bool keep_contents) = 0;
  virtual bool WriteDescriptorTable(const DescriptorTableHandle& table, const DescriptorItem& item) = 0;
  virtual ComputePipelineHandle CreateComputePipeline(const ComputePipelineDesc& desc) = 0;
  virtual GraphicsPipelineHandle CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) = 0;
  virtual MeshletPipelineHandle CreateMeshletPipeline(const MeshletPipelineDesc& desc) = 0;
  virtual AccelStructHandle CreateAccelStruct(const AccelStructDesc& desc) = 0;

  virtual MemoryRequirements GetBufferMemoryRequirements(const BufferHandle& buffer) = 0;
  virtual MemoryRequirements GetTextureMemoryRequirements(const TextureHandle& texture) = 0;
  virtual bool BindBufferMemory(const BufferHandle& buffer, const HeapHandle& heap, std::uint64_t offset) = 0;
  virtual bool BindTextureMemory(const TextureHandle& texture, const HeapHandle& heap, std::uint64_t offset) = 0;
  virtual void* MapBuffer(const BufferHandle& buffer, CpuAccess access) = 0;
  virtual void UnmapBuffer(const BufferHandle& buffer) = 0;
  // One subresource of a texture made with CPU access, rows `row_pitch` bytes apart; null
  // when it cannot be mapped.
  virtual void* MapStagingTexture(const TextureHandle& texture, const TextureSlice& slice, CpuAccess access,
                                  std::uint64_t* row_pitch) = 0;
  virtual void UnmapStagingTexture(const TextureHandle& texture) = 0;

  virtual EventQueryHandle CreateEventQuery() = 0;
  virtual void SetEventQuery(const EventQueryHandle& query, QueueType queue) = 0;
  virtual bool PollEventQuery(const EventQueryHandle& query) = 0;
  virtual void WaitEventQuery(const EventQueryHandle& query) = 0;
  virtual void ResetEventQuery(const EventQueryHandle& query) = 0;
  virtual TimerQueryHandle CreateTimerQuery() = 0;
  virtual bool PollTimerQuery(const TimerQueryHandle& query) = 0;
  virtual float GetTimerQueryTime(const TimerQueryHandle& query) = 0;  // seconds
  virtual void ResetTimerQuery(const TimerQueryHandle& query) = 0;

  virtual CommandListHandle CreateCommandList(const CommandListParameters& params) = 0;
  // Returns the submission's number on its queue (from 1).
  virtual std::uint64_t ExecuteCommandLists(std::span<const CommandListHandle> lists, QueueType queue) = 0;
  virtual void QueueWaitForCommandList(QueueType waiting, QueueType executing, std::uint64_t instance) = 0;
  virtual void WaitForIdle() = 0;
  virtual void RunGarbageCollection() = 0;
};
using DeviceHandle = std::shared_ptr<IDevice>;

// A handle to an object the caller keeps alive, holding no reference: for code that is
// handed plain pointers (by a graph or a pass) and must pass the object to a call taking
// handles. The handle must not outlive the object.
template <class Object>
std::shared_ptr<Object> Borrow(Object* object) {
  return std::shared_ptr<Object>(std::shared_ptr<Object>{}, object);
}

}  // namespace krhi
