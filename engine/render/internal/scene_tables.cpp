#include "engine/render/internal/scene_tables.h"

namespace kemlin::render {

SceneTables::SceneTables(GpuResources& resources, const SceneLayout& layout, const SceneTableBuffers& buffers,
                         std::function<void(const WorldSphere&)> invalidate) {
  geometry_ = std::make_unique<SceneGeometry>(resources, layout.meshlets, layout.vertices, buffers.geometry);
  if (buffers.rt_instances != 0) {
    ray_tracing_ = std::make_unique<RayTracingInstances>(resources, buffers.rt_instances, buffers.geometry.vertices);
  }
  assemblies_ = std::make_unique<SceneAssemblies>(resources, *geometry_, layout.max_assemblies,
                                                  layout.max_assembly_parts, layout.max_assembly_instances,
                                                  layout.assemblies ? buffers.assemblies : SceneAssemblyBuffers{});
  SceneInstanceHooks hooks;
  hooks.invalidate = std::move(invalidate);
  if (ray_tracing_) {
    hooks.traced_set = [this](std::uint32_t slot, std::uint32_t mesh, const InstanceDesc& desc) {
      ray_tracing_->Set(slot, mesh, desc.position, desc.rotation, desc.scale, desc.material);
    };
    hooks.traced_drop = [this](std::uint32_t slot) { ray_tracing_->Clear(slot); };
  }
  hooks.mesh_freed = [this](MeshRange mesh) {
    if (ray_tracing_) ray_tracing_->RemoveMesh(mesh.first_meshlet);
    assemblies_->DestroyUsing(mesh.first_meshlet);
  };
  instances_ = std::make_unique<SceneInstances>(resources, *geometry_, layout.instances, layout.static_tasks,
                                                buffers.instances, std::move(hooks));
}

void SceneTables::UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                                      std::span<const MeshletLod> lods) {
  if (geometry_->UpdateMeshletBounds(mesh, meshlets, lods)) instances_->RefreshMeshBounds(mesh);
}

}  // namespace kemlin::render
