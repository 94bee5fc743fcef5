#pragma once
// A renderer for the terrain's tests: everything the terrain asks of the device, the shader
// library and the scene is written to a call log (resources by their debug names, pipelines
// by their shader names); a test picks mesh shaders, ray tracing, failing pipelines and
// resolvers already held. Everything else goes to a null renderer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/api/null_renderer.h"
#include "engine/render/api/renderer.h"
#include "engine/render/graph/api/shader_registry.h"

namespace kemlin::terrain::testing {

using namespace kemlin::render;  // NOLINT: the interface's own types, as the interface spells them

class FakeRenderer final : public Renderer {
 public:
  FakeRenderer(kecs::world* render_world, bool mesh_shaders) : inner_(CreateNullRenderer(Settings{})), world_(render_world) {
    info_.mesh_shaders = mesh_shaders;
  }

  std::vector<std::string> calls;
  std::vector<VisibilityResolver> resolvers;
  std::vector<ShadowCasterCallback> shadow_casters;
  std::uint32_t held_resolvers = 0;  // resolvers the renderer holds already
  bool ray_tracing = false;
  std::string failing_shader;        // pipelines from this shader fail
  std::map<std::uint32_t, std::string> names;  // resource handles and pipeline ids
  std::map<std::uint32_t, std::vector<std::byte>> uploads;  // last bytes per buffer

  std::vector<std::string> Take() { return std::exchange(calls, {}); }
  std::string Name(std::uint32_t handle) const {
    const auto it = names.find(handle);
    return it == names.end() ? std::to_string(handle) : it->second;
  }

  // The handle or pipeline id given that name; 0 when none.
  std::uint32_t Id(const std::string& name) const {
    for (const auto& [handle, n] : names) {
      if (n == name) return handle;
    }
    return 0;
  }

  const GpuDeviceInfo& DeviceInfo() const override { return info_; }
  std::uint32_t CreateTexture(const TextureDesc& d) override {
    return Named(std::string(d.name));
  }
  std::uint32_t CreateBuffer(const BufferDesc& d) override { return Named(std::string(d.name)); }
  void UploadTexture(std::uint32_t t, std::uint32_t slice, std::uint32_t mip, const void*, std::uint32_t pitch) override {
    Log("upload texture " + Name(t) + " slice " + std::to_string(slice) + " mip " + std::to_string(mip) + " pitch " + std::to_string(pitch));
  }
  void UploadBuffer(std::uint32_t b, std::span<const std::byte> bytes, std::uint64_t offset) override {
    uploads[b].assign(bytes.begin(), bytes.end());
    Log("upload buffer " + Name(b) + " " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
  }
  std::uint32_t BufferReadIndex(std::uint32_t b) override { return b == 0 ? 0 : 1000 + b; }
  std::uint32_t TextureReadIndex(std::uint32_t t) override { return t == 0 ? 0 : 1000 + t; }
  std::uint32_t BufferWriteIndex(std::uint32_t b) override { return b == 0 ? 0 : 2000 + b; }
  std::uint32_t TextureWriteIndex(std::uint32_t t) override { return t == 0 ? 0 : 2000 + t; }
  void Dispatch(std::uint32_t p, std::uint32_t c, std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
    Log("dispatch " + Name(p) + " with " + Name(c) + " " + Groups(x, y, z));
  }
  void DispatchMesh(std::uint32_t p, std::uint32_t c, std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
    Log("dispatch mesh " + Name(p) + " with " + Name(c) + " " + Groups(x, y, z));
  }
  void DrawIndirect(std::uint32_t p, std::uint32_t c, std::uint32_t a, std::uint64_t offset) override {
    Log("draw indirect " + Name(p) + " with " + Name(c) + " from " + Name(a) + " at " + std::to_string(offset));
  }
  void RequireTextureState(std::uint32_t t, std::uint8_t s) override { Log("state " + Name(t) + " " + std::to_string(s)); }
  void RequireBufferState(std::uint32_t b, std::uint8_t s) override { Log("state " + Name(b) + " " + std::to_string(s)); }
  std::uint32_t CreateComputePipeline(const ShaderBlobPair& c) override { return Pipeline({c}); }
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair& a, const ShaderBlobPair& m, const ShaderBlobPair& p, bool) override {
    return Pipeline({a, m, p});
  }
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair& v, const ShaderBlobPair& p, bool) override { return Pipeline({v, p}); }
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair& a, const ShaderBlobPair& m) override { return Pipeline({a, m}); }
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair& v, const ShaderBlobPair& p) override { return Pipeline({v, p}); }
  std::uint32_t AddVisibilityResolverReading(VisibilityResolver r, std::span<const std::string_view>) override {
    return AddVisibilityResolver(std::move(r));
  }
  std::uint32_t AddVisibilityResolver(VisibilityResolver r) override {
    if (held_resolvers + resolvers.size() >= 7) return 0;
    resolvers.push_back(std::move(r));
    return held_resolvers + static_cast<std::uint32_t>(resolvers.size());
  }
  void DispatchVisibilityTiles(std::uint32_t p, std::uint32_t c, std::uint8_t kind) override {
    Log("resolve tiles " + Name(p) + " with " + Name(c) + " kind " + std::to_string(kind));
  }
  void MarkMaterialVrs(std::uint8_t kind) override { Log("tiled kind " + std::to_string(kind)); }
  void AddShadowCasterCallback(ShadowCasterCallback c) override { shadow_casters.push_back(std::move(c)); }
  RayTracingInfoRecord RayTracingInfo() override { return {ray_tracing ? 1u : 0u, 0, 0, 0}; }
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest& r) override {
    Log("rt geometry " + std::string(r.name) + " " + std::to_string(r.vertex_count) + " " + std::to_string(r.triangle_count));
    return {Named("rt mesh"), Named("rt vertices"), Named("rt indices"), Named("rt albedo")};
  }
  void UpdateRayTracingGeometry(std::uint32_t g, std::uint32_t v, std::uint32_t t, const double p[3]) override {
    Log("rt update " + Name(g) + " " + std::to_string(v) + " " + std::to_string(t) + " at " + std::to_string(p[0]) + "," + std::to_string(p[2]));
  }
  kecs::world* RenderWorld() override { return world_; }

  bool CanSampleFormat(TextureFormat format) override { return inner_->CanSampleFormat(format); }
  void WaitIdle() override { inner_->WaitIdle(); }
  bool IsDeviceLost() const override { return inner_->IsDeviceLost(); }
  bool VideoMemory(VideoMemoryFigures& out) override { return inner_->VideoMemory(out); }
  void DestroyBuffer(std::uint32_t buffer) override { inner_->DestroyBuffer(buffer); }
  void DestroyTexture(std::uint32_t texture) override { inner_->DestroyTexture(texture); }
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel, const DrawState& state) override { return inner_->CreateDrawPipeline(vertex, pixel, state); }
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc) override { return inner_->CreateBoundPipeline(code, desc); }
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh, const ShaderBlobPair& pixel, const DrawState& state) override { return inner_->CreateMeshletDrawPipeline(amplification, mesh, pixel, state); }
  MeshRange UploadMesh(const MeshData& mesh) override { return inner_->UploadMesh(mesh); }
  std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc& instance) override { return inner_->AddInstance(mesh, instance); }
  void FreeMesh(MeshRange mesh) override { inner_->FreeMesh(mesh); }
  void RemoveInstances(std::span<const std::uint32_t> instances) override { inner_->RemoveInstances(instances); }
  void RemoveInstance(std::uint32_t instance) override { inner_->RemoveInstance(instance); }
  void SetMaterials(std::uint64_t materials) override { inner_->SetMaterials(materials); }
  void SetMaterialShading(std::uint32_t shading) override { inner_->SetMaterialShading(shading); }
  void SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) override { inner_->SetVirtualTextures(desc, buffer); }
  void UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) override { inner_->UpdateInstance(instance, desc); }
  std::uint32_t CreateAssembly(const AssemblyDesc& desc) override { return inner_->CreateAssembly(desc); }
  void DestroyAssembly(std::uint32_t assembly) override { inner_->DestroyAssembly(assembly); }
  std::uint32_t AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) override { return inner_->AddAssemblyInstance(assembly, transform); }
  void MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) override { inner_->MoveAssemblyInstance(instance, transform); }
  void RemoveAssemblyInstance(std::uint32_t instance) override { inner_->RemoveAssemblyInstance(instance); }
  void BuildRayTracingMesh(std::uint64_t mesh_key, const MeshData& mesh) override { inner_->BuildRayTracingMesh(mesh_key, mesh); }
  MeshRange AllocateMeshlets(std::uint32_t count) override { return inner_->AllocateMeshlets(count); }
  void UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets, std::span<const MeshletLod> lods) override { inner_->UpdateMeshletBounds(mesh, meshlets, lods); }
  GeometryAllocation UploadPayload(const GeometryPayload& payload) override { return inner_->UploadPayload(payload); }
  void FreePayload(const GeometryAllocation& allocation) override { inner_->FreePayload(allocation); }
  void WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets, std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) override { inner_->WriteMeshlets(mesh, first, meshlets, lods, materials); }
  void SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) override { inner_->SetStreamRequests(buffer, page_count, maximum); }
  GeometryOccupancyRecord GeometryOccupancy() override { return inner_->GeometryOccupancy(); }
  SizeU32 BackBufferSize() override { return inner_->BackBufferSize(); }
  void Resize(SizeU32 size) override { inner_->Resize(size); }
  void SetResolutionScale(float scale) override { inner_->SetResolutionScale(scale); }
  void SetOcclusionCulling(bool on) override { inner_->SetOcclusionCulling(on); }
  void SetRayTracing(bool on) override { inner_->SetRayTracing(on); }
  void SetLodErrorPixels(float pixels) override { inner_->SetLodErrorPixels(pixels); }
  void SetAssemblyPartPixels(float pixels) override { inner_->SetAssemblyPartPixels(pixels); }
  SizeU32 RenderSize() override { return inner_->RenderSize(); }
  void SetRenderWorld(kecs::world* world) override { inner_->SetRenderWorld(world); }
  bool BeginFrame(const FrameConstants& constants) override { return inner_->BeginFrame(constants); }
  void EndFrame() override { inner_->EndFrame(); }
  void SetPipelined(bool on) override { inner_->SetPipelined(on); }
  bool IsPipelined() const override { return inner_->IsPipelined(); }
  double WaitRenderThread() override { return inner_->WaitRenderThread(); }
  bool SetFrameLatency(std::uint32_t frames) override { return inner_->SetFrameLatency(frames); }
  void NativeInfo(NativeHandles& out) override { inner_->NativeInfo(out); }
  void SetLatencyReducer(LowLatency* reducer) override { inner_->SetLatencyReducer(reducer); }
  std::vector<std::byte> ReadbackBackBuffer() override { return inner_->ReadbackBackBuffer(); }
  std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer) override { return inner_->ReadbackBuffer(buffer); }
  SceneStats ReadSceneStats() override { return inner_->ReadSceneStats(); }
  AssemblyStats ReadAssemblyStats() override { return inner_->ReadAssemblyStats(); }
  CountTable CommandCounters() override { return inner_->CommandCounters(); }
  CountTable CommandCallCounts() override { return inner_->CommandCallCounts(); }
  void ReadbackBufferAsync(std::uint32_t buffer, ByteReceiver callback, std::uint64_t byte_offset, std::uint64_t byte_count) override { inner_->ReadbackBufferAsync(buffer, callback, byte_offset, byte_count); }
  void SetDiagnosticsCallbacks(DiagnosticsCallback timer, DiagnosticsCallback pass, DiagnosticsCallback statistics) override { inner_->SetDiagnosticsCallbacks(timer, pass, statistics); }
  ScreenCensus LatestScreenCensus() override { return inner_->LatestScreenCensus(); }

 private:
  std::uint32_t Named(std::string name) {
    const std::uint32_t h = next_++;
    names[h] = std::move(name);
    return h;
  }
  std::uint32_t Pipeline(std::vector<ShaderBlobPair> stages) {
    std::string name;
    for (const ShaderBlobPair& s : stages) {
      std::string_view n = s.spirv.empty() ? std::string_view("none") : FindShaderName(s.spirv);
      if (const auto colon = n.find(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
      if (n == failing_shader) return 0;
      name += (name.empty() ? "" : "+") + std::string(n);
    }
    return Named(name);
  }
  static std::string Groups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z);
  }
  void Log(std::string line) { calls.push_back(std::move(line)); }

  std::unique_ptr<Renderer> inner_;
  kecs::world* world_;
  GpuDeviceInfo info_;
  std::uint32_t next_ = 1;
};

}  // namespace kemlin::terrain::testing
