#include "engine/render/api/null_renderer.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

// Seven resolvers at most, as on a GPU.
constexpr std::uint32_t kMaxResolvers = 7;

class NullRenderer final : public Renderer {
 public:
  explicit NullRenderer(const Settings& settings)
      : width_(static_cast<std::int32_t>(settings.width)),
        height_(static_cast<std::int32_t>(settings.height)),
        scale_(settings.resolution_scale) {
    info_.backend = kBackendNull;
    info_.gpu_name = "null";
  }

  // GpuDevice
  const GpuDeviceInfo& DeviceInfo() const override { return info_; }
  bool CanSampleFormat(TextureFormat) override { return true; }
  void WaitIdle() override {}
  bool IsDeviceLost() const override { return false; }
  bool VideoMemory(VideoMemoryFigures&) override { return false; }
  std::uint32_t CreateTexture(const TextureDesc&) override { return Next(textures_); }
  std::uint32_t CreateBuffer(const BufferDesc& desc) override {
    std::lock_guard lock(mutex_);
    const std::uint32_t handle = ++buffers_;
    buffer_sizes_[handle] = desc.byte_size;
    return handle;
  }
  void DestroyBuffer(std::uint32_t buffer) override {
    std::lock_guard lock(mutex_);
    buffer_sizes_.erase(buffer);
  }
  void DestroyTexture(std::uint32_t) override {}
  void UploadTexture(std::uint32_t, std::uint32_t, std::uint32_t, const void*, std::uint32_t) override {}
  void UploadBuffer(std::uint32_t, std::span<const std::byte>, std::uint64_t) override {}
  std::uint32_t BufferReadIndex(std::uint32_t buffer) override { return buffer; }
  std::uint32_t TextureReadIndex(std::uint32_t texture) override { return texture; }
  std::uint32_t BufferWriteIndex(std::uint32_t buffer) override { return buffer; }
  std::uint32_t TextureWriteIndex(std::uint32_t texture) override { return texture; }
  void Dispatch(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DispatchMesh(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) override {}
  void RequireTextureState(std::uint32_t, std::uint8_t) override {}
  void RequireBufferState(std::uint32_t, std::uint8_t) override {}

  // ShaderLibrary: one counter for every kind of pipeline; the code is never looked at.
  std::uint32_t CreateComputePipeline(const ShaderBlobPair&) override { return Next(pipelines_); }
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&,
                                   bool) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair&, const ShaderBlobPair&, bool) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const DrawState&) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair&, const BoundPipelineDesc&) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&,
                                          const DrawState&) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override {
    return Next(pipelines_);
  }
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override {
    return Next(pipelines_);
  }

  // GpuScene
  std::uint32_t AddVisibilityResolverReading(VisibilityResolver, std::span<const std::string_view>) override {
    return NextResolver();
  }
  std::uint32_t AddVisibilityResolver(VisibilityResolver) override { return NextResolver(); }
  void DispatchVisibilityTiles(std::uint32_t, std::uint32_t, std::uint8_t) override {}
  void MarkMaterialVrs(std::uint8_t) override {}
  void AddShadowCasterCallback(ShadowCasterCallback) override {}
  MeshRange UploadMesh(const MeshData& mesh) override {
    std::lock_guard lock(mutex_);
    const MeshRange range{meshlet_total_, static_cast<std::uint32_t>(mesh.meshlets.size()), vertex_total_};
    meshlet_total_ += range.meshlet_count;
    vertex_total_ += static_cast<std::uint32_t>(mesh.vertices.size());
    return range;
  }
  std::uint32_t AddInstance(MeshRange, const InstanceDesc&) override { return Next(instances_); }
  void FreeMesh(MeshRange) override {}
  void RemoveInstances(std::span<const std::uint32_t>) override {}
  void RemoveInstance(std::uint32_t) override {}
  void SetMaterials(std::uint64_t) override {}
  void SetMaterialShading(std::uint32_t) override {}
  void SetVirtualTextures(const VirtualTextureDesc&, std::uint32_t) override {}
  void UpdateInstance(std::uint32_t, const InstanceDesc&) override {}
  std::uint32_t CreateAssembly(const AssemblyDesc&) override { return Next(assemblies_); }
  void DestroyAssembly(std::uint32_t) override {}
  std::uint32_t AddAssemblyInstance(std::uint32_t, const AssemblyTransform&) override {
    return Next(assembly_instances_);
  }
  void MoveAssemblyInstance(std::uint32_t, const AssemblyTransform&) override {}
  void RemoveAssemblyInstance(std::uint32_t) override {}
  RayTracingInfoRecord RayTracingInfo() override { return {}; }
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest&) override { return {}; }
  void UpdateRayTracingGeometry(std::uint32_t, std::uint32_t, std::uint32_t, const double[3]) override {}
  void BuildRayTracingMesh(std::uint64_t, const MeshData&) override {}

  // GeometryStreaming
  MeshRange AllocateMeshlets(std::uint32_t count) override {
    std::lock_guard lock(mutex_);
    const MeshRange range{meshlet_total_, count, vertex_total_};
    meshlet_total_ += count;
    return range;
  }
  void UpdateMeshletBounds(MeshRange, std::span<const Meshlet>, std::span<const MeshletLod>) override {}
  GeometryAllocation UploadPayload(const GeometryPayload& payload) override {
    std::lock_guard lock(mutex_);
    GeometryAllocation allocation;
    allocation.vertex_index_base = payload_totals_[0];
    allocation.triangle_base = payload_totals_[1];
    allocation.vertex_base = payload_totals_[2];
    allocation.vertex_index_count = static_cast<std::uint32_t>(payload.vertex_indices.size());
    allocation.triangle_count = static_cast<std::uint32_t>(payload.triangles.size());
    allocation.vertex_count = static_cast<std::uint32_t>(payload.vertices.size());
    allocation.valid = 1;
    payload_totals_[0] += allocation.vertex_index_count;
    payload_totals_[1] += allocation.triangle_count;
    payload_totals_[2] += allocation.vertex_count;
    return allocation;
  }
  void FreePayload(const GeometryAllocation&) override {}
  void WriteMeshlets(MeshRange, std::uint32_t, std::span<const Meshlet>, std::span<const MeshletLod>,
                     std::span<const std::uint32_t>) override {}
  void SetStreamRequests(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  GeometryOccupancyRecord GeometryOccupancy() override { return {}; }

  // FrameDriver
  SizeU32 BackBufferSize() override {
    return {static_cast<std::uint32_t>(std::max(0, width_)), static_cast<std::uint32_t>(std::max(0, height_))};
  }
  void Resize(SizeU32 size) override {
    width_ = static_cast<std::int32_t>(size.width);
    height_ = static_cast<std::int32_t>(size.height);
  }
  void SetResolutionScale(float scale) override { scale_ = scale < 0.25f ? 0.25f : scale > 1.0f ? 1.0f : scale; }
  void SetOcclusionCulling(bool) override {}
  void SetRayTracing(bool) override {}
  void SetLodErrorPixels(float) override {}
  void SetAssemblyPartPixels(float) override {}
  SizeU32 RenderSize() override {
    // Truncated, with no minimum: no GPU target has to exist at this size.
    const auto side = [this](std::int32_t length) {
      const auto scaled = static_cast<std::int32_t>(static_cast<float>(length) * scale_);
      return static_cast<std::uint32_t>(std::max(0, scaled));
    };
    return {side(width_), side(height_)};
  }
  void SetRenderWorld(kecs::world* world) override { render_world_ = world; }
  kecs::world* RenderWorld() override {
    if (render_world_ == nullptr) {
      owned_world_ = std::make_unique<kecs::world>();
      render_world_ = owned_world_.get();
    }
    return render_world_;
  }
  bool BeginFrame(const FrameConstants&) override { return true; }
  void EndFrame() override {
    std::vector<PendingReadback> answered;
    {
      std::lock_guard lock(mutex_);
      answered.swap(pending_);
    }
    // Outside the lock: a callback may ask for the next frame's readback.
    for (PendingReadback& readback : answered) {
      const std::vector<std::byte> zeros(readback.bytes);
      readback.callback(std::span<const std::byte>(zeros));
    }
  }
  void SetPipelined(bool) override {}
  bool IsPipelined() const override { return false; }
  double WaitRenderThread() override { return 0.0; }
  bool SetFrameLatency(std::uint32_t) override { return false; }
  void NativeInfo(NativeHandles& out) override { out = NativeHandles{}; }
  void SetLatencyReducer(LowLatency*) override {}

  // GpuDiagnostics
  std::vector<std::byte> ReadbackBackBuffer() override {
    const auto pixels = static_cast<std::size_t>(std::max(0, width_)) * static_cast<std::size_t>(std::max(0, height_));
    std::vector<std::byte> bytes(pixels * 4, std::byte{0});
    for (std::size_t i = 0; i < pixels; ++i) bytes[i * 4 + 3] = std::byte{255};
    return bytes;
  }
  std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer) override {
    return std::vector<std::byte>(RecordedSize(buffer), std::byte{0});
  }
  SceneStats ReadSceneStats() override { return {}; }
  AssemblyStats ReadAssemblyStats() override { return {}; }
  CountTable CommandCounters() override { return {}; }
  CountTable CommandCallCounts() override { return {}; }
  void ReadbackBufferAsync(std::uint32_t buffer, ByteReceiver callback, std::uint64_t byte_offset,
                           std::uint64_t byte_count) override {
    if (!callback) return;
    const std::uint64_t size = RecordedSize(buffer);
    std::uint64_t bytes = size > byte_offset ? size - byte_offset : 0;
    if (byte_count != 0) bytes = std::min(bytes, byte_count);
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(callback), static_cast<std::size_t>(bytes)});
  }
  void SetDiagnosticsCallbacks(DiagnosticsCallback, DiagnosticsCallback, DiagnosticsCallback) override {}
  ScreenCensus LatestScreenCensus() override { return {}; }

 private:
  struct PendingReadback {
    ByteReceiver callback;
    std::size_t bytes = 0;
  };

  std::uint32_t Next(std::uint32_t& counter) {
    std::lock_guard lock(mutex_);
    return ++counter;
  }
  std::uint32_t NextResolver() {
    std::lock_guard lock(mutex_);
    if (resolvers_ >= kMaxResolvers) return 0;
    return ++resolvers_;
  }
  std::uint64_t RecordedSize(std::uint32_t buffer) {
    std::lock_guard lock(mutex_);
    const auto found = buffer_sizes_.find(buffer);
    return found == buffer_sizes_.end() ? 0 : found->second;
  }

  GpuDeviceInfo info_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  float scale_ = 1.0f;
  kecs::world* render_world_ = nullptr;
  std::unique_ptr<kecs::world> owned_world_;
  std::mutex mutex_;
  std::uint32_t textures_ = 0;
  std::uint32_t buffers_ = 0;
  std::uint32_t pipelines_ = 0;
  std::uint32_t instances_ = 0;
  std::uint32_t assemblies_ = 0;
  std::uint32_t assembly_instances_ = 0;
  std::uint32_t resolvers_ = 0;
  std::uint32_t meshlet_total_ = 0;
  std::uint32_t vertex_total_ = 0;
  std::uint32_t payload_totals_[3] = {};
  std::unordered_map<std::uint32_t, std::uint64_t> buffer_sizes_;
  std::vector<PendingReadback> pending_;
};

}  // namespace

std::unique_ptr<Renderer> CreateNullRenderer(const Settings& settings) {
  return std::make_unique<NullRenderer>(settings);
}

}  // namespace kemlin::render
