#pragma once
// A renderer for tests of pass recording on krhi's recording device: the pass backend and
// the kernel faces the GPU recorder calls, answering from a small pipeline table and writing
// what it is asked to do (breadcrumbs, pass constants, constant writes, bound dispatches,
// scene views) into a call log. Every other renderer operation does nothing.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/api/kernel_renderer.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::testing {

class TestKernelRenderer final : public KernelRenderer {
 public:
  explicit TestKernelRenderer(krhi::IDevice& device);
  ~TestKernelRenderer() override;

  // Pipelines get ids from 1 in the order they are added. `lighting_reads` are bits of
  // LightingNames().
  std::uint32_t AddComputePipeline(std::string_view name, std::uint64_t lighting_reads = 0);
  std::uint32_t AddRasterPipeline(std::string_view name, bool depth, std::uint64_t lighting_reads = 0);
  std::uint32_t AddMeshPipeline(std::string_view name, bool depth, std::uint64_t lighting_reads = 0);
  static std::span<const std::string_view> LightingNames();

  void SetFrameOpen(bool open) { frame_open_ = open; }
  void SetFramebuffers(bool available) { framebuffers_ = available; }
  // The calls so far, one line each, and empties the log.
  std::vector<std::string> TakeCalls();
  // Bytes last written to a constant buffer handle.
  std::vector<std::byte> Constants(std::uint32_t handle) const;
  std::size_t BufferCount() const;

  // KernelRenderer and PassBackend.
  krhi::IDevice* Device() override { return &device_; }
  std::uint32_t TextureMipReadIndex(krhi::ITexture* texture, std::uint32_t mip) override;
  std::uint32_t BufferViewReadIndex(krhi::IBuffer* buffer) override;
  std::uint32_t TextureViewReadIndex(krhi::ITexture* texture) override;
  std::uint32_t TextureMipWriteIndex(krhi::ITexture* texture, std::uint32_t mip) override;
  std::uint32_t BufferViewWriteIndex(krhi::IBuffer* buffer) override;
  std::uint32_t TextureViewWriteIndex(krhi::ITexture* texture) override;
  void DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> reads,
                     std::span<krhi::ITexture* const> writes, std::span<const std::byte> constants,
                     std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  bool IsFrameOpen() override { return frame_open_; }
  PipelineDescription PipelineInfo(std::uint32_t pipeline) override;
  GlobalBindingSets GlobalBindings() override { return {descriptors_}; }
  void SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) override;
  krhi::RenderTargets Framebuffer(krhi::ITexture* color, krhi::ITexture* depth) override;
  void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                       krhi::ITexture* normal, krhi::ITexture* emissive) override;
  void Breadcrumb(std::string_view label, std::int64_t value) override;
  FrameCpuTimelineRecord Timeline() override { return {}; }

  // GpuDevice: constant buffers are recording-device buffers behind handles from 1.
  const GpuDeviceInfo& DeviceInfo() const override { return info_; }
  std::uint32_t CreateBuffer(const BufferDesc& desc) override;
  void UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset) override;
  std::uint32_t BufferReadIndex(std::uint32_t buffer) override { return buffer; }

  // The rest does nothing.
  bool CanSampleFormat(TextureFormat) override { return {}; }
  void WaitIdle() override {}
  bool IsDeviceLost() const override { return {}; }
  bool VideoMemory(VideoMemoryFigures&) override { return {}; }
  std::uint32_t CreateTexture(const TextureDesc&) override { return {}; }
  void DestroyBuffer(std::uint32_t) override {}
  void DestroyTexture(std::uint32_t) override {}
  void UploadTexture(std::uint32_t, std::uint32_t, std::uint32_t, const void*, std::uint32_t) override {}
  std::uint32_t TextureReadIndex(std::uint32_t) override { return {}; }
  std::uint32_t BufferWriteIndex(std::uint32_t) override { return {}; }
  std::uint32_t TextureWriteIndex(std::uint32_t) override { return {}; }
  void Dispatch(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DispatchMesh(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) override {}
  void RequireTextureState(std::uint32_t, std::uint8_t) override {}
  void RequireBufferState(std::uint32_t, std::uint8_t) override {}
  std::uint32_t CreateComputePipeline(const ShaderBlobPair&) override { return {}; }
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&, bool) override { return {}; }
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair&, const ShaderBlobPair&, bool) override { return {}; }
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const DrawState&) override { return {}; }
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair&, const BoundPipelineDesc&) override { return {}; }
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&, const DrawState&) override { return {}; }
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override { return {}; }
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override { return {}; }
  std::uint32_t AddVisibilityResolverReading(VisibilityResolver, std::span<const std::string_view>) override { return {}; }
  std::uint32_t AddVisibilityResolver(VisibilityResolver) override { return {}; }
  void DispatchVisibilityTiles(std::uint32_t, std::uint32_t, std::uint8_t) override {}
  void MarkMaterialVrs(std::uint8_t) override {}
  void AddShadowCasterCallback(ShadowCasterCallback) override {}
  MeshRange UploadMesh(const MeshData&) override { return {}; }
  std::uint32_t AddInstance(MeshRange, const InstanceDesc&) override { return {}; }
  void FreeMesh(MeshRange) override {}
  void RemoveInstances(std::span<const std::uint32_t>) override {}
  void RemoveInstance(std::uint32_t) override {}
  void SetMaterials(std::uint64_t) override {}
  void SetMaterialShading(std::uint32_t) override {}
  void SetVirtualTextures(const VirtualTextureDesc&, std::uint32_t) override {}
  void UpdateInstance(std::uint32_t, const InstanceDesc&) override {}
  std::uint32_t CreateAssembly(const AssemblyDesc&) override { return {}; }
  void DestroyAssembly(std::uint32_t) override {}
  std::uint32_t AddAssemblyInstance(std::uint32_t, const AssemblyTransform&) override { return {}; }
  void MoveAssemblyInstance(std::uint32_t, const AssemblyTransform&) override {}
  void RemoveAssemblyInstance(std::uint32_t) override {}
  RayTracingInfoRecord RayTracingInfo() override { return {}; }
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest&) override { return {}; }
  void UpdateRayTracingGeometry(std::uint32_t, std::uint32_t, std::uint32_t, const double[3]) override {}
  void BuildRayTracingMesh(std::uint64_t, const MeshData&) override {}
  MeshRange AllocateMeshlets(std::uint32_t) override { return {}; }
  void UpdateMeshletBounds(MeshRange, std::span<const Meshlet>, std::span<const MeshletLod>) override {}
  GeometryAllocation UploadPayload(const GeometryPayload&) override { return {}; }
  void FreePayload(const GeometryAllocation&) override {}
  void WriteMeshlets(MeshRange, std::uint32_t, std::span<const Meshlet>, std::span<const MeshletLod>, std::span<const std::uint32_t>) override {}
  void SetStreamRequests(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  GeometryOccupancyRecord GeometryOccupancy() override { return {}; }
  SizeU32 BackBufferSize() override { return {}; }
  void Resize(SizeU32) override {}
  void SetResolutionScale(float) override {}
  void SetOcclusionCulling(bool) override {}
  void SetRayTracing(bool) override {}
  void SetLodErrorPixels(float) override {}
  void SetAssemblyPartPixels(float) override {}
  SizeU32 RenderSize() override { return {}; }
  void SetRenderWorld(kecs::world*) override {}
  kecs::world* RenderWorld() override { return {}; }
  bool BeginFrame(const FrameConstants&) override { return {}; }
  void EndFrame() override {}
  void SetPipelined(bool) override {}
  bool IsPipelined() const override { return {}; }
  double WaitRenderThread() override { return {}; }
  bool SetFrameLatency(std::uint32_t) override { return {}; }
  void NativeInfo(NativeHandles&) override {}
  void SetLatencyReducer(LowLatency*) override {}
  std::vector<std::byte> ReadbackBackBuffer() override { return {}; }
  std::vector<std::byte> ReadbackBuffer(std::uint32_t) override { return {}; }
  SceneStats ReadSceneStats() override { return {}; }
  AssemblyStats ReadAssemblyStats() override { return {}; }
  CountTable CommandCounters() override { return {}; }
  CountTable CommandCallCounts() override { return {}; }
  void ReadbackBufferAsync(std::uint32_t, ByteReceiver, std::uint64_t, std::uint64_t) override {}
  void SetDiagnosticsCallbacks(DiagnosticsCallback, DiagnosticsCallback, DiagnosticsCallback) override {}
  ScreenCensus LatestScreenCensus() override { return {}; }

 private:
  void Log(std::string line);
  std::uint32_t AddPipeline(std::string_view name, std::uint8_t kind, bool depth, std::uint64_t lighting_reads);

  krhi::IDevice& device_;
  GpuDeviceInfo info_;
  krhi::BindingLayoutHandle layout_;
  krhi::DescriptorTableHandle descriptors_;
  std::vector<PipelineDescription> pipelines_;
  bool frame_open_ = true;
  bool framebuffers_ = true;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<krhi::BufferHandle> buffers_;
  std::vector<std::vector<std::byte>> constants_;
};

}  // namespace kemlin::render::testing
