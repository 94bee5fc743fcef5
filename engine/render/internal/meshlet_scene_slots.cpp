// The meshlet scene's `GpuScene` and `GeometryStreaming` slots and its diagnostics; the
// renderer has applied its wait rule before any of them runs.
#include <algorithm>
#include <cstring>

#include "engine/render/internal/meshlet_scene.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/internal/scene_census.h"

namespace kemlin::render {

std::uint32_t MeshletScene::AddVisibilityResolverReading(VisibilityResolver resolver,
                                                         std::span<const std::string_view> reads) {
  return resolvers_.AddReading(world_, std::move(resolver), reads);
}

std::uint32_t MeshletScene::AddVisibilityResolver(VisibilityResolver resolver) {
  return resolvers_.Add(std::move(resolver));
}

void MeshletScene::DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) {
  render::DispatchVisibilityTiles(core_, core_.Commands(), material_tiles_, pipeline, constants, kind);
}

void MeshletScene::MarkMaterialVrs(std::uint8_t kind) {
  if (kind < kMaterialKinds) vrs_kinds_ |= 1u << kind;
}

void MeshletScene::AddShadowCasterCallback(ShadowCasterCallback callback) {
  shadow_casters_.push_back(std::move(callback));
}

MeshRange MeshletScene::UploadMesh(const MeshData& mesh) { return tables_->Geometry().UploadMesh(mesh); }

std::uint32_t MeshletScene::AddInstance(MeshRange mesh, const InstanceDesc& instance) {
  return tables_->Instances().AddInstance(mesh, instance);
}

void MeshletScene::FreeMesh(MeshRange mesh) { tables_->FreeMesh(mesh); }

void MeshletScene::RemoveInstances(std::span<const std::uint32_t> instances) {
  tables_->Instances().RemoveInstances(instances);
}

void MeshletScene::RemoveInstance(std::uint32_t instance) { tables_->Instances().RemoveInstance(instance); }

void MeshletScene::SetMaterials(std::uint64_t materials) {
  last_materials_ = materials;
  // Only the descriptor index (the low word) reaches the shaders' view of the table.
  if (static_cast<std::uint32_t>(materials) == static_cast<std::uint32_t>(materials_)) return;
  materials_ = materials;
  dirty_ = true;
}

void MeshletScene::SetMaterialShading(std::uint32_t shading) {
  if (shading == material_shading_) return;
  material_shading_ = shading;
  dirty_ = true;
}

void MeshletScene::SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) {
  const bool live = core_.Resources().Buffer(buffer) != nullptr;
  if (virtual_textures_.Set(desc, buffer, live)) dirty_ = true;
}

void MeshletScene::UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) {
  tables_->Instances().UpdateInstance(instance, desc);
}

std::uint32_t MeshletScene::CreateAssembly(const AssemblyDesc& desc) { return tables_->Assemblies().Create(desc); }

void MeshletScene::DestroyAssembly(std::uint32_t assembly) { tables_->Assemblies().Destroy(assembly); }

std::uint32_t MeshletScene::AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) {
  return tables_->Assemblies().AddInstance(assembly, transform);
}

void MeshletScene::MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) {
  tables_->Assemblies().MoveInstance(instance, transform);
}

void MeshletScene::RemoveAssemblyInstance(std::uint32_t instance) { tables_->Assemblies().RemoveInstance(instance); }

RayTracingInfoRecord MeshletScene::RayTracingInfo() {
  if (!ray_tracing_) return {};
  RayTracingInfoRecord info;
  info.instances_enabled = core_.SettingsCopy().ray_tracing ? 1 : 0;
  info.instances_read_index = core_.Resources().BufferReadIndex(buffers_.rt_instances);
  info.materials = last_materials_;
  return info;
}

// The ray-tracing mesh builder (acceleration structures per mesh and for CPU geometry) is
// not part of this scene yet: these refuse and do nothing.
RayTracingGeometry MeshletScene::BuildRayTracingGeometry(const RayTracingGeometryRequest&) { return {}; }
void MeshletScene::UpdateRayTracingGeometry(std::uint32_t, std::uint32_t, std::uint32_t, const double[3]) {}
void MeshletScene::BuildRayTracingMesh(std::uint64_t, const MeshData&) {}

MeshRange MeshletScene::AllocateMeshlets(std::uint32_t count) { return tables_->Geometry().AllocateMeshlets(count); }

void MeshletScene::UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                                       std::span<const MeshletLod> lods) {
  tables_->UpdateMeshletBounds(mesh, meshlets, lods);
}

GeometryAllocation MeshletScene::UploadPayload(const GeometryPayload& payload) {
  return tables_->Geometry().UploadPayload(payload);
}

void MeshletScene::FreePayload(const GeometryAllocation& allocation) { tables_->Geometry().FreePayload(allocation); }

void MeshletScene::WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                                 std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) {
  tables_->Geometry().WriteMeshlets(mesh, first, meshlets, lods, materials);
}

void MeshletScene::SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) {
  if (core_.Resources().AcceptsStreamRequests(buffer, page_count, maximum)) {
    stream_buffer_ = buffer;
    stream_pages_ = page_count;
    stream_max_ = maximum;
  } else {
    stream_buffer_ = 0;
    stream_pages_ = 0;
    stream_max_ = 0;
  }
  dirty_ = true;
}

GeometryOccupancyRecord MeshletScene::GeometryOccupancy() { return tables_->Geometry().Occupancy(); }

SceneStats MeshletScene::ReadSceneStats() {
  SceneStats stats;
  const std::vector<std::byte> bytes = core_.ReadbackBuffer(buffers_.stats);
  if (bytes.size() >= sizeof stats.counters) std::memcpy(stats.counters, bytes.data(), sizeof stats.counters);
  return stats;
}

void MeshletScene::RequestAssemblyCounters() {
  if (buffers_.assembly_counters == 0) return;
  core_.Reads().RequestAsync(
      buffers_.assembly_counters,
      [this](std::span<const std::byte> bytes) {
        std::lock_guard lock(counters_mutex_);
        assembly_counters_.assign(bytes.begin(), bytes.end());
      },
      0, 32);
}

AssemblyStats MeshletScene::ReadAssemblyStats() {
  AssemblyStats stats;
  std::lock_guard lock(counters_mutex_);
  if (buffers_.assembly_counters == 0 || assembly_counters_.size() < 32) return stats;
  std::uint32_t counters[8];
  std::memcpy(counters, assembly_counters_.data(), sizeof counters);
  stats.counters[0] = std::min(counters[0], layout_.extra_instances);
  stats.counters[1] = std::min(counters[1], layout_.dynamic_tasks);
  for (int i = 2; i < 6; ++i) stats.counters[i] = counters[i];
  return stats;
}

ScreenCensus MeshletScene::LatestScreenCensus() { return core_.Reads().LatestScreenCensus(); }

void MeshletScene::SetMaterialTiles(std::uint32_t buffer) { material_tiles_ = buffer; }

// Scene views (captures) are drawn by the capture recorder, which is not part of this
// scene yet.
void MeshletScene::RenderSceneView(krhi::ICommandList*, const float (&)[3][4], krhi::ITexture*, krhi::ITexture*,
                                   krhi::ITexture*) {}

}  // namespace kemlin::render
