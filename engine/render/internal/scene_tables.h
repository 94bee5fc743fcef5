#pragma once

// The GPU scene's CPU tables joined as the renderer holds them: geometry, instances (with
// their ray-tracing mirror when ray tracing is on) and assemblies, so that freeing a mesh
// reaches its instances, assemblies and ray-tracing records, and streamed bounds reach the
// instances placed before them.

#include <functional>
#include <memory>

#include "engine/render/internal/scene_assemblies.h"
#include "engine/render/internal/scene_geometry.h"
#include "engine/render/internal/scene_instances.h"
#include "engine/render/internal/scene_layout.h"
#include "engine/render/internal/scene_rt_instances.h"

namespace kemlin::render {

struct SceneTableBuffers {
  SceneGeometryBuffers geometry;
  SceneInstanceBuffers instances;
  SceneAssemblyBuffers assemblies;  // all 0 when the layout has no assemblies
  std::uint32_t rt_instances = 0;   // "rt instances"; 0 without ray tracing
};

class SceneTables {
 public:
  SceneTables(GpuResources& resources, const SceneLayout& layout, const SceneTableBuffers& buffers,
              std::function<void(const WorldSphere&)> invalidate);

  SceneGeometry& Geometry() { return *geometry_; }
  SceneInstances& Instances() { return *instances_; }
  SceneAssemblies& Assemblies() { return *assemblies_; }
  // Null without ray tracing.
  RayTracingInstances* RayTracing() { return ray_tracing_.get(); }

  void UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets, std::span<const MeshletLod> lods);
  void FreeMesh(MeshRange mesh) { instances_->FreeMesh(mesh); }

 private:
  std::unique_ptr<SceneGeometry> geometry_;
  std::unique_ptr<RayTracingInstances> ray_tracing_;
  std::unique_ptr<SceneAssemblies> assemblies_;
  std::unique_ptr<SceneInstances> instances_;
};

}  // namespace kemlin::render
