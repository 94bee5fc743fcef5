// The GpuScene and GeometryStreaming slots: the wait rule, then the scene; without a
// scene they answer 0 or empty records and do nothing.

#include <utility>

#include "engine/render/internal/nvrhi_renderer.h"

namespace kemlin::render {

std::uint32_t NvrhiRenderer::AddVisibilityResolverReading(VisibilityResolver resolver,
                                                          std::span<const std::string_view> reads) {
  Wait();
  return scene_ ? scene_->AddVisibilityResolverReading(std::move(resolver), reads) : 0;
}

std::uint32_t NvrhiRenderer::AddVisibilityResolver(VisibilityResolver resolver) {
  Wait();
  return scene_ ? scene_->AddVisibilityResolver(std::move(resolver)) : 0;
}

void NvrhiRenderer::DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) {
  Wait();
  if (scene_) scene_->DispatchVisibilityTiles(pipeline, constants, kind);
}

void NvrhiRenderer::MarkMaterialVrs(std::uint8_t kind) {
  Wait();
  if (scene_) scene_->MarkMaterialVrs(kind);
}

void NvrhiRenderer::AddShadowCasterCallback(ShadowCasterCallback callback) {
  Wait();
  if (scene_) scene_->AddShadowCasterCallback(std::move(callback));
}

MeshRange NvrhiRenderer::UploadMesh(const MeshData& mesh) {
  Wait();
  return scene_ ? scene_->UploadMesh(mesh) : MeshRange{};
}

std::uint32_t NvrhiRenderer::AddInstance(MeshRange mesh, const InstanceDesc& instance) {
  Wait();
  return scene_ ? scene_->AddInstance(mesh, instance) : 0;
}

void NvrhiRenderer::FreeMesh(MeshRange mesh) {
  Wait();
  if (scene_) scene_->FreeMesh(mesh);
}

// The two removals take no wait: the scene's tables guard themselves.
void NvrhiRenderer::RemoveInstances(std::span<const std::uint32_t> instances) {
  if (scene_) scene_->RemoveInstances(instances);
}

void NvrhiRenderer::RemoveInstance(std::uint32_t instance) {
  if (scene_) scene_->RemoveInstance(instance);
}

void NvrhiRenderer::SetMaterials(std::uint64_t materials) {
  Wait();
  if (scene_) scene_->SetMaterials(materials);
}

void NvrhiRenderer::SetMaterialShading(std::uint32_t shading) {
  Wait();
  if (scene_) scene_->SetMaterialShading(shading);
}

void NvrhiRenderer::SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) {
  Wait();
  if (scene_) scene_->SetVirtualTextures(desc, buffer);
}

void NvrhiRenderer::UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) {
  Wait();
  if (scene_) scene_->UpdateInstance(instance, desc);
}

std::uint32_t NvrhiRenderer::CreateAssembly(const AssemblyDesc& desc) {
  Wait();
  return scene_ ? scene_->CreateAssembly(desc) : 0;
}

void NvrhiRenderer::DestroyAssembly(std::uint32_t assembly) {
  Wait();
  if (scene_) scene_->DestroyAssembly(assembly);
}

std::uint32_t NvrhiRenderer::AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) {
  Wait();
  return scene_ ? scene_->AddAssemblyInstance(assembly, transform) : 0;
}

void NvrhiRenderer::MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) {
  Wait();
  if (scene_) scene_->MoveAssemblyInstance(instance, transform);
}

void NvrhiRenderer::RemoveAssemblyInstance(std::uint32_t instance) {
  Wait();
  if (scene_) scene_->RemoveAssemblyInstance(instance);
}

RayTracingInfoRecord NvrhiRenderer::RayTracingInfo() {
  Wait();
  return scene_ ? scene_->RayTracingInfo() : RayTracingInfoRecord{};
}

RayTracingGeometry NvrhiRenderer::BuildRayTracingGeometry(const RayTracingGeometryRequest& request) {
  Wait();
  return scene_ ? scene_->BuildRayTracingGeometry(request) : RayTracingGeometry{};
}

void NvrhiRenderer::UpdateRayTracingGeometry(std::uint32_t geometry, std::uint32_t vertex_count,
                                             std::uint32_t triangle_count, const double position[3]) {
  Wait();
  if (scene_) scene_->UpdateRayTracingGeometry(geometry, vertex_count, triangle_count, position);
}

void NvrhiRenderer::BuildRayTracingMesh(std::uint64_t mesh_key, const MeshData& mesh) {
  Wait();
  if (scene_) scene_->BuildRayTracingMesh(mesh_key, mesh);
}

MeshRange NvrhiRenderer::AllocateMeshlets(std::uint32_t count) {
  Wait();
  return scene_ ? scene_->AllocateMeshlets(count) : MeshRange{};
}

void NvrhiRenderer::UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                                        std::span<const MeshletLod> lods) {
  Wait();
  if (scene_) scene_->UpdateMeshletBounds(mesh, meshlets, lods);
}

GeometryAllocation NvrhiRenderer::UploadPayload(const GeometryPayload& payload) {
  Wait();
  return scene_ ? scene_->UploadPayload(payload) : GeometryAllocation{};
}

void NvrhiRenderer::FreePayload(const GeometryAllocation& allocation) {
  Wait();
  if (scene_) scene_->FreePayload(allocation);
}

void NvrhiRenderer::WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                                  std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) {
  Wait();
  if (scene_) scene_->WriteMeshlets(mesh, first, meshlets, lods, materials);
}

void NvrhiRenderer::SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) {
  Wait();
  if (scene_) scene_->SetStreamRequests(buffer, page_count, maximum);
}

GeometryOccupancyRecord NvrhiRenderer::GeometryOccupancy() {
  Wait();
  return scene_ ? scene_->GeometryOccupancy() : GeometryOccupancyRecord{};
}

SceneStats NvrhiRenderer::ReadSceneStats() {
  Wait();
  return scene_ ? scene_->ReadSceneStats() : SceneStats{};
}

AssemblyStats NvrhiRenderer::ReadAssemblyStats() {
  Wait();
  return scene_ ? scene_->ReadAssemblyStats() : AssemblyStats{};
}

ScreenCensus NvrhiRenderer::LatestScreenCensus() { return scene_ ? scene_->LatestScreenCensus() : ScreenCensus{}; }

void NvrhiRenderer::RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                                    krhi::ITexture* normal, krhi::ITexture* emissive) {
  Wait();
  if (scene_) scene_->RenderSceneView(list, view, albedo, normal, emissive);
}

}  // namespace kemlin::render
