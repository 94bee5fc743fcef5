#pragma once

// The GPU renderer as modules see it: one object with every renderer interface over the
// renderer core it owns, and the GPU scene when the boot made one. Slots that may race
// with a render frame in flight start with the wait rule (`RendererCore::WaitRenderThread`:
// only the thread that posted the frame waits); the pass backend's slots, asked by the
// recording threads during the frame, do not (but the scene view). Destroying it through
// any interface destroys the whole object.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/render/api/kernel_renderer.h"
#include "engine/render/api/settings.h"
#include "engine/render/internal/pass_registration.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/internal/renderer_scene.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render {

class NvrhiRenderer final : public KernelRenderer {
 public:
  // Takes the booted core and the scene (may be null: the scene slots then answer 0 or
  // empty records and do nothing). Registers the core passes in a render world the core
  // already has.
  NvrhiRenderer(std::unique_ptr<RendererCore> core, std::unique_ptr<RendererScene> scene);
  ~NvrhiRenderer() override;
  NvrhiRenderer(const NvrhiRenderer&) = delete;
  NvrhiRenderer& operator=(const NvrhiRenderer&) = delete;

  RendererCore& Core() { return *core_; }
  RendererScene* Scene() { return scene_.get(); }
  // What the renderer lends the pass registration: itself, and the scene's pass
  // declarations (the TLAS one only with ray tracing).
  PassRegistration Registration();

  // GpuDevice
  const GpuDeviceInfo& DeviceInfo() const override;
  bool CanSampleFormat(TextureFormat format) override;
  void WaitIdle() override;
  bool IsDeviceLost() const override;
  bool VideoMemory(VideoMemoryFigures& out) override;
  std::uint32_t CreateTexture(const TextureDesc& desc) override;
  std::uint32_t CreateBuffer(const BufferDesc& desc) override;
  void DestroyBuffer(std::uint32_t buffer) override;
  void DestroyTexture(std::uint32_t texture) override;
  void UploadTexture(std::uint32_t texture, std::uint32_t array_slice, std::uint32_t mip, const void* data,
                     std::uint32_t row_pitch) override;
  void UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset) override;
  std::uint32_t BufferReadIndex(std::uint32_t buffer) override;
  std::uint32_t TextureReadIndex(std::uint32_t texture) override;
  std::uint32_t BufferWriteIndex(std::uint32_t buffer) override;
  std::uint32_t TextureWriteIndex(std::uint32_t texture) override;
  void Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) override;
  void DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                    std::uint32_t z) override;
  void DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                    std::uint64_t byte_offset) override;
  void RequireTextureState(std::uint32_t texture, std::uint8_t access) override;
  void RequireBufferState(std::uint32_t buffer, std::uint8_t access) override;

  // ShaderLibrary
  std::uint32_t CreateComputePipeline(const ShaderBlobPair& compute) override;
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                   const ShaderBlobPair& pixel, bool framebuffer) override;
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                     bool framebuffer) override;
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                   const DrawState& state) override;
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc) override;
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                          const ShaderBlobPair& pixel, const DrawState& state) override;
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh) override;
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel) override;

  // GpuScene
  std::uint32_t AddVisibilityResolverReading(VisibilityResolver resolver,
                                             std::span<const std::string_view> reads) override;
  std::uint32_t AddVisibilityResolver(VisibilityResolver resolver) override;
  void DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) override;
  void MarkMaterialVrs(std::uint8_t kind) override;
  void AddShadowCasterCallback(ShadowCasterCallback callback) override;
  MeshRange UploadMesh(const MeshData& mesh) override;
  std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc& instance) override;
  void FreeMesh(MeshRange mesh) override;
  void RemoveInstances(std::span<const std::uint32_t> instances) override;
  void RemoveInstance(std::uint32_t instance) override;
  void SetMaterials(std::uint64_t materials) override;
  void SetMaterialShading(std::uint32_t shading) override;
  void SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) override;
  void UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) override;
  std::uint32_t CreateAssembly(const AssemblyDesc& desc) override;
  void DestroyAssembly(std::uint32_t assembly) override;
  std::uint32_t AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) override;
  void MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) override;
  void RemoveAssemblyInstance(std::uint32_t instance) override;
  RayTracingInfoRecord RayTracingInfo() override;
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest& request) override;
  void UpdateRayTracingGeometry(std::uint32_t geometry, std::uint32_t vertex_count, std::uint32_t triangle_count,
                                const double position[3]) override;
  void BuildRayTracingMesh(std::uint64_t mesh_key, const MeshData& mesh) override;

  // GeometryStreaming
  MeshRange AllocateMeshlets(std::uint32_t count) override;
  void UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                           std::span<const MeshletLod> lods) override;
  GeometryAllocation UploadPayload(const GeometryPayload& payload) override;
  void FreePayload(const GeometryAllocation& allocation) override;
  void WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                     std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) override;
  void SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) override;
  GeometryOccupancyRecord GeometryOccupancy() override;

  // FrameDriver
  SizeU32 BackBufferSize() override;
  void Resize(SizeU32 size) override;
  void SetResolutionScale(float scale) override;
  void SetOcclusionCulling(bool on) override;
  void SetRayTracing(bool on) override;
  void SetLodErrorPixels(float pixels) override;
  void SetAssemblyPartPixels(float pixels) override;
  SizeU32 RenderSize() override;
  void SetRenderWorld(kecs::world* world) override;
  kecs::world* RenderWorld() override;
  bool BeginFrame(const FrameConstants& constants) override;
  void EndFrame() override;
  void SetPipelined(bool on) override;
  bool IsPipelined() const override;
  double WaitRenderThread() override;
  bool SetFrameLatency(std::uint32_t frames) override;
  void NativeInfo(NativeHandles& out) override;
  void SetLatencyReducer(LowLatency* reducer) override;

  // GpuDiagnostics
  std::vector<std::byte> ReadbackBackBuffer() override;
  std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer) override;
  SceneStats ReadSceneStats() override;
  AssemblyStats ReadAssemblyStats() override;
  CountTable CommandCounters() override;
  CountTable CommandCallCounts() override;
  void ReadbackBufferAsync(std::uint32_t buffer, ByteReceiver callback, std::uint64_t byte_offset,
                           std::uint64_t byte_count) override;
  void SetDiagnosticsCallbacks(DiagnosticsCallback timer, DiagnosticsCallback pass,
                               DiagnosticsCallback statistics) override;
  ScreenCensus LatestScreenCensus() override;

  // PassBackend
  bool IsFrameOpen() override;
  PipelineDescription PipelineInfo(std::uint32_t pipeline) override;
  GlobalBindingSets GlobalBindings() override;
  void SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) override;
  krhi::RenderTargets Framebuffer(krhi::ITexture* color, krhi::ITexture* depth) override;
  void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                       krhi::ITexture* normal, krhi::ITexture* emissive) override;
  void Breadcrumb(std::string_view label, std::int64_t value) override;

  // FrameCpuTimeline
  FrameCpuTimelineRecord Timeline() override;

  // KernelRenderer
  krhi::IDevice* Device() override;
  std::uint32_t TextureMipReadIndex(krhi::ITexture* texture, std::uint32_t mip) override;
  std::uint32_t BufferViewReadIndex(krhi::IBuffer* buffer) override;
  std::uint32_t TextureViewReadIndex(krhi::ITexture* texture) override;
  std::uint32_t TextureMipWriteIndex(krhi::ITexture* texture, std::uint32_t mip) override;
  std::uint32_t BufferViewWriteIndex(krhi::IBuffer* buffer) override;
  std::uint32_t TextureViewWriteIndex(krhi::ITexture* texture) override;
  void DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> reads,
                     std::span<krhi::ITexture* const> writes, std::span<const std::byte> constants, std::uint32_t x,
                     std::uint32_t y, std::uint32_t z) override;

 private:
  // The wait rule.
  void Wait() { core_->WaitRenderThread(); }
  // After a frame-driver setting changed in the core's settings copy.
  void SettingsChanged();

  // Members go in reverse order: the scene first, then the core (its private render world,
  // then the rest, the context last).
  std::unique_ptr<RendererCore> core_;
  std::unique_ptr<RendererScene> scene_;
};

// The recorders hand library objects over as raw pointers, borrowed as handles
// (krhi::Borrow); the view cache knows each by address and creation number, and target
// pairs are looked up by address while their textures live.
using krhi::Borrow;

// Boots the core over `factory` (the product's `CreateGpuContext`, a test context in
// tests) and makes the renderer over it; null with `error` set when the boot fails.
std::unique_ptr<NvrhiRenderer> BootNvrhiRenderer(const Settings& settings, const RendererContextFactory& factory,
                                                 std::string& error);

}  // namespace kemlin::render
