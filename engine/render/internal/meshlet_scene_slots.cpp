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
  if (resolvers_.Count() >= kMaxVisibilityResolvers) return 0;
  std::vector<std::string_view> kept;
  for (const std::string_view name : reads) kept.push_back(resolver_reads_.emplace_back(name));
  return resolvers_.AddReading(&core_.RenderWorld(), std::move(resolver), kept);
}

std::uint32_t MeshletScene::AddVisibilityResolver(VisibilityResolver resolver) {
  return resolvers_.Add(std::move(resolver));
}

void MeshletScene::DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) {
  render::DispatchVisibilityTiles(core_, core_.Commands(), material_tiles_, pipeline, constants, kind);
}

void MeshletScene::MarkMaterialVrs(std::uint8_t kind) { material_pass_.MarkVrs(kind); }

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

RayTracingInfoRecord MeshletScene::RayTracingInfo() { return rt_->Info(last_materials_); }

RayTracingGeometry MeshletScene::BuildRayTracingGeometry(const RayTracingGeometryRequest& request) {
  return rt_->BuildGeometry(request);
}

void MeshletScene::UpdateRayTracingGeometry(std::uint32_t geometry, std::uint32_t vertex_count,
                                            std::uint32_t triangle_count, const double position[3]) {
  rt_->UpdateGeometry(geometry, vertex_count, triangle_count, position);
}

// A streamed mesh's traced geometry is vertex runs of the scene's shared vertices; mesh
// data holds its own vertices, not where the payloads put them, so nothing here can be
// built from it. Whole meshes get their structures at upload.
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

MaterialPassResources MeshletScene::MaterialResources() {
  GpuResources& r = core_.Resources();
  MaterialPassResources out;
  out.table = core_.GlobalTable();
  out.count = core_.PipelineInfo(pipelines_.material_count).compute;
  out.offsets = core_.PipelineInfo(pipelines_.material_offsets).compute;
  out.scatter = core_.PipelineInfo(pipelines_.material_scatter).compute;
  out.rate = core_.PipelineInfo(pipelines_.material_rate).compute;
  out.tiles = r.Buffer(material_tiles_);
  out.classify_constants = r.Buffer(buffers_.material_classify);
  out.rate_constants = r.Buffer(buffers_.material_rate);
  out.scene_colour = core_.Targets().color;
  return out;
}

AssemblyCullResources MeshletScene::AssemblyResources() {
  GpuResources& r = core_.Resources();
  AssemblyCullResources out;
  out.table = core_.GlobalTable();
  out.cull = core_.PipelineInfo(pipelines_.assembly_cull).compute;
  out.clamp = core_.PipelineInfo(pipelines_.assembly_clamp).compute;
  out.parts = core_.PipelineInfo(pipelines_.assembly_parts).compute;
  out.finalize = core_.PipelineInfo(pipelines_.assembly_finalize).compute;
  out.expansion = r.Buffer(buffers_.assembly_expansion);
  out.args = r.Buffer(buffers_.assembly_args);
  out.counters = r.Buffer(buffers_.assembly_counters);
  out.visible = r.Buffer(buffers_.assembly_visible);
  out.instances = r.Buffer(buffers_.instances);
  out.instance_materials = r.Buffer(buffers_.instance_materials);
  out.tasks = r.Buffer(buffers_.tasks);
  return out;
}

AssemblyCullIndices MeshletScene::AssemblyIndices() const {
  const GpuResources& r = core_.Resources();
  AssemblyCullIndices out;
  out.assemblies = r.BufferReadIndex(buffers_.assemblies);
  out.parts = r.BufferReadIndex(buffers_.assembly_parts);
  out.instances = r.BufferReadIndex(buffers_.assembly_instances);
  out.visible = r.BufferWriteIndex(buffers_.assembly_visible);
  out.args = r.BufferWriteIndex(buffers_.assembly_args);
  out.counters = r.BufferWriteIndex(buffers_.assembly_counters);
  out.draws = r.BufferWriteIndex(buffers_.instances);
  out.draw_materials = r.BufferWriteIndex(buffers_.instance_materials);
  out.tasks = r.BufferWriteIndex(buffers_.tasks);
  return out;
}

blocks::AssemblyConstants MeshletScene::AssemblyExpansion() const {
  return AssemblyCullConstants(layout_, AssemblyIndices(), tables_->Assemblies().InstanceHighWater(),
                               lod_error_pixels_, part_pixels_);
}

ScreenCensus MeshletScene::LatestScreenCensus() { return core_.Reads().LatestScreenCensus(); }

void MeshletScene::SetMaterialTiles(std::uint32_t buffer) { material_tiles_ = buffer; }

// The view sees this frame's main scene constants (with the culling members, as "scene"
// holds them). The meshlet draw into a view is not lent yet, so a view clears its targets
// and resolves an empty visibility target.
void MeshletScene::RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                                   krhi::ITexture* normal, krhi::ITexture* emissive) {
  blocks::Scene block = block_;
  FillCullConstants(block);
  const VirtualTextureDesc& textures = virtual_textures_.Context();
  SceneViewInputs inputs;
  inputs.scene_block = std::as_bytes(std::span<const blocks::Scene, 1>(&block, 1));
  inputs.virtual_textures = std::as_bytes(std::span<const VirtualTextureDesc, 1>(&textures, 1));
  inputs.has_instances = tables_->Instances().TaskCount() != 0;
  capture_->RenderSceneView(list, view, albedo, normal, emissive, inputs);
}

}  // namespace kemlin::render
