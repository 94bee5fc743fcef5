#pragma once

// The renderer as game and render modules see it: six interfaces, each published as a
// service singleton by the render module. Slot order is fixed; every table but
// PassBackend starts with the virtual destructor, and destroying the renderer through any
// interface destroys the whole object. Handles are u32 (0 = none); pipeline ids are u32
// (0 = none). The README lists other names these slots go by.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/api/records.h"

namespace kecs {
class world;
}

namespace kemlin::render {

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  virtual const GpuDeviceInfo& DeviceInfo() const = 0;
  virtual bool CanSampleFormat(TextureFormat format) = 0;
  virtual void WaitIdle() = 0;
  virtual bool IsDeviceLost() const = 0;
  // False, with `out` untouched, when the backend reports no figures.
  virtual bool VideoMemory(VideoMemoryFigures& out) = 0;
  virtual std::uint32_t CreateTexture(const TextureDesc& desc) = 0;
  virtual std::uint32_t CreateBuffer(const BufferDesc& desc) = 0;
  virtual void DestroyBuffer(std::uint32_t buffer) = 0;
  virtual void DestroyTexture(std::uint32_t texture) = 0;
  virtual void UploadTexture(std::uint32_t texture, std::uint32_t array_slice, std::uint32_t mip, const void* data,
                             std::uint32_t row_pitch) = 0;
  virtual void UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset) = 0;
  virtual std::uint32_t BufferReadIndex(std::uint32_t buffer) = 0;
  virtual std::uint32_t TextureReadIndex(std::uint32_t texture) = 0;
  virtual std::uint32_t BufferWriteIndex(std::uint32_t buffer) = 0;
  virtual std::uint32_t TextureWriteIndex(std::uint32_t texture) = 0;
  virtual void Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                        std::uint32_t z) = 0;
  virtual void DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                            std::uint32_t z) = 0;
  virtual void DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                            std::uint64_t byte_offset) = 0;
  virtual void RequireTextureState(std::uint32_t texture, std::uint8_t access) = 0;
  virtual void RequireBufferState(std::uint32_t buffer, std::uint8_t access) = 0;
};

class ShaderLibrary {
 public:
  virtual ~ShaderLibrary() = default;
  virtual std::uint32_t CreateComputePipeline(const ShaderBlobPair& compute) = 0;
  virtual std::uint32_t CreateMeshPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                           const ShaderBlobPair& pixel, bool framebuffer) = 0;
  virtual std::uint32_t CreateVertexPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                             bool framebuffer) = 0;
  virtual std::uint32_t CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                           const DrawState& state) = 0;
  virtual std::uint32_t CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc) = 0;
  virtual std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                                  const ShaderBlobPair& pixel, const DrawState& state) = 0;
  virtual std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh) = 0;
  virtual std::uint32_t CreateShadowPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel) = 0;
};

// Resolves the pixels of one material kind from the visibility target.
using VisibilityResolver = std::function<void(PassContext&)>;
// Draws extra shadow casters into the shadow atlas.
using ShadowCasterCallback = std::function<void(PassContext&)>;

class GpuScene {
 public:
  virtual ~GpuScene() = default;
  // The resolver's position plus one; 0 when seven exist.
  virtual std::uint32_t AddVisibilityResolverReading(VisibilityResolver resolver,
                                                     std::span<const std::string_view> reads) = 0;
  virtual std::uint32_t AddVisibilityResolver(VisibilityResolver resolver) = 0;
  virtual void DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) = 0;
  virtual void MarkMaterialVrs(std::uint8_t kind) = 0;
  virtual void AddShadowCasterCallback(ShadowCasterCallback callback) = 0;
  virtual MeshRange UploadMesh(const MeshData& mesh) = 0;
  virtual std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc& instance) = 0;
  virtual void FreeMesh(MeshRange mesh) = 0;
  virtual void RemoveInstances(std::span<const std::uint32_t> instances) = 0;
  virtual void RemoveInstance(std::uint32_t instance) = 0;
  virtual void SetMaterials(std::uint64_t materials) = 0;
  virtual void SetMaterialShading(std::uint32_t shading) = 0;
  virtual void SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) = 0;
  virtual void UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) = 0;
  virtual std::uint32_t CreateAssembly(const AssemblyDesc& desc) = 0;
  virtual void DestroyAssembly(std::uint32_t assembly) = 0;
  virtual std::uint32_t AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) = 0;
  virtual void MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) = 0;
  virtual void RemoveAssemblyInstance(std::uint32_t instance) = 0;
  virtual RayTracingInfoRecord RayTracingInfo() = 0;
  virtual RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest& request) = 0;
  virtual void UpdateRayTracingGeometry(std::uint32_t geometry, std::uint32_t vertex_count,
                                        std::uint32_t triangle_count, const double position[3]) = 0;
  virtual void BuildRayTracingMesh(std::uint64_t mesh_key, const MeshData& mesh) = 0;
};

class GeometryStreaming {
 public:
  virtual ~GeometryStreaming() = default;
  virtual MeshRange AllocateMeshlets(std::uint32_t count) = 0;
  virtual void UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                                   std::span<const MeshletLod> lods) = 0;
  virtual GeometryAllocation UploadPayload(const GeometryPayload& payload) = 0;
  virtual void FreePayload(const GeometryAllocation& allocation) = 0;
  virtual void WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                             std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) = 0;
  virtual void SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) = 0;
  virtual GeometryOccupancyRecord GeometryOccupancy() = 0;
};

class FrameDriver {
 public:
  virtual ~FrameDriver() = default;
  virtual SizeU32 BackBufferSize() = 0;
  virtual void Resize(SizeU32 size) = 0;
  virtual void SetResolutionScale(float scale) = 0;
  virtual void SetOcclusionCulling(bool on) = 0;
  virtual void SetRayTracing(bool on) = 0;
  virtual void SetLodErrorPixels(float pixels) = 0;
  virtual void SetAssemblyPartPixels(float pixels) = 0;
  virtual SizeU32 RenderSize() = 0;
  virtual void SetRenderWorld(kecs::world* world) = 0;
  // The render world; a private one when none was handed over.
  virtual kecs::world* RenderWorld() = 0;
  virtual bool BeginFrame(const FrameConstants& constants) = 0;
  virtual void EndFrame() = 0;
  virtual void SetPipelined(bool on) = 0;
  virtual bool IsPipelined() const = 0;
  virtual double WaitRenderThread() = 0;  // milliseconds waited
  virtual bool SetFrameLatency(std::uint32_t frames) = 0;
  virtual void NativeInfo(NativeHandles& out) = 0;
  virtual void SetLatencyReducer(LowLatency* reducer) = 0;
};

using ByteReceiver = std::function<void(std::span<const std::byte>)>;
using CountTable = std::map<std::string, std::uint64_t>;
// Per-timer and per-pass statistics delivery. The timer callback receives a
// `const TimerReading*`, the pass and scope callbacks a `const PassStatisticsReading*`
// (the scope empty for a whole pass); the pointers live for the call only.
using DiagnosticsCallback = std::function<void(const void* record)>;
struct TimerReading {
  std::string_view name;
  std::uint32_t frame = 0;  // the frame index the timer was begun in
  double gpu_ms = 0.0;
};
struct PassStatisticsReading {
  std::string_view pass;
  std::string_view scope;
  std::uint32_t frame = 0;
  PassStatistics statistics;
};

class GpuDiagnostics {
 public:
  virtual ~GpuDiagnostics() = default;
  virtual std::vector<std::byte> ReadbackBackBuffer() = 0;
  virtual std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer) = 0;
  virtual SceneStats ReadSceneStats() = 0;
  virtual AssemblyStats ReadAssemblyStats() = 0;
  virtual CountTable CommandCounters() = 0;
  virtual CountTable CommandCallCounts() = 0;
  // A byte count of 0 means to the end of the buffer.
  virtual void ReadbackBufferAsync(std::uint32_t buffer, ByteReceiver callback, std::uint64_t byte_offset,
                                   std::uint64_t byte_count) = 0;
  virtual void SetDiagnosticsCallbacks(DiagnosticsCallback timer, DiagnosticsCallback pass,
                                       DiagnosticsCallback statistics) = 0;
  virtual ScreenCensus LatestScreenCensus() = 0;
};

// One object with all six interfaces; GpuDevice comes first, so the renderer seen as its
// device is the renderer itself.
class Renderer : public GpuDevice,
                 public ShaderLibrary,
                 public GpuScene,
                 public GeometryStreaming,
                 public FrameDriver,
                 public GpuDiagnostics {
 public:
  ~Renderer() override = default;
};

}  // namespace kemlin::render
