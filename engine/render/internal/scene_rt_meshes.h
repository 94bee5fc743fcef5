#pragma once

// The scene's ray-tracing structures: the "rt instances" buffer, one bottom-level structure
// (BLAS) per scene mesh and per streamed mesh in one slot table shared with the instance
// mirror, up to 8 CPU-filled geometries, and the per-frame rebuild of "scene TLAS" that
// the pass "SceneTlas" records. With ray tracing off every call does nothing (and the
// service slots return zeros).

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/render/api/records.h"
#include "engine/render/internal/scene_rt_instances.h"
#include "engine/render/internal/scene_tlas.h"
#include "libs/krhi/api/krhi.h"

namespace kecs {
class world;
}

namespace kemlin::render {

class GpuResources;

struct RayTracingSetup {
  bool enabled = false;                // settings and device agree on ray tracing
  bool software_device = false;        // the software adapter: a placeholder BLAS is made
  std::uint32_t instance_capacity = 0;  // render setting
  std::uint32_t vertex_capacity = 0;    // the scene's vertex capacity ("mesh vertices")
};

// A run of vertices of the scene's shared vertex buffer.
struct RtVertexRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};
// A streamed mesh's traced geometry: vertex runs copied one after another, indices into
// that copy, and one triangle slot per triangle.
struct RtMeshInput {
  std::span<const RtVertexRange> ranges;
  std::span<const std::uint32_t> indices;
  std::span<const std::uint32_t> triangle_slots;
};

// One slot of the mesh table (slot numbers are the instance mirror's mesh slots).
struct RtMeshSlot {
  krhi::AccelStructHandle blas;
  std::uint32_t vertices = 0;  // own vertex copy; 0 reads the scene's shared vertices
  std::uint32_t indices = 0;
  std::uint32_t triangle_slots = 0;
  std::uint32_t vertex_capacity = 0;
  std::uint32_t triangle_capacity = 0;
  bool built = false;
  bool in_use = false;
};

// A geometry the caller fills through the device and places with `UpdateGeometry`.
struct RtCpuGeometry {
  std::uint32_t id = 0;  // 1-based
  std::uint32_t vertices = 0;
  std::uint32_t indices = 0;
  std::uint32_t albedo = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t triangle_count = 0;
};

inline constexpr std::uint32_t kMaxRtGeometries = 8;

// The breadcrumb mark placed before each structure build.
using RtMark = std::function<void(std::string_view)>;

// The indices and per-triangle material slots of a mesh's finest meshlets (all meshlets
// when it has no level-of-detail records), the indices offset by `base_vertex`.
struct RtMeshTriangles {
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> triangle_slots;
};
RtMeshTriangles FinestTriangles(const MeshData& mesh, std::uint32_t base_vertex);

class SceneRayTracing {
 public:
  // `scene_tlas` is the renderer's "scene TLAS" (null without ray tracing).
  SceneRayTracing(GpuResources& resources, const RayTracingSetup& setup, krhi::AccelStructHandle scene_tlas,
                  RtMark mark);
  ~SceneRayTracing();
  SceneRayTracing(const SceneRayTracing&) = delete;
  SceneRayTracing& operator=(const SceneRayTracing&) = delete;

  bool Enabled() const { return setup_.enabled; }

  // Boot: "rt instances" (capacity + 8 records), the placeholder BLAS on the software
  // device, then the first "scene TLAS" build. Nothing without ray tracing.
  void Init();
  // The "rt instances" handle the scene tables' instance mirror writes (0 without).
  std::uint32_t InstancesBuffer() const { return instances_buffer_; }
  // The instance mirror made over `InstancesBuffer()` and the scene's "mesh vertices":
  // mesh slots are taken through it, and meshes it drops release their structures here.
  // The mirror must live while this object uses it.
  void Attach(RayTracingInstances* instances, std::uint32_t scene_vertices);

  // Service slots of the scene.
  RayTracingInfoRecord Info(std::uint64_t materials) const;
  RayTracingGeometry BuildGeometry(const RayTracingGeometryRequest& request);
  void UpdateGeometry(std::uint32_t geometry, std::uint32_t vertex_count, std::uint32_t triangle_count,
                      const double position[3]);
  // `key`: mesh id in the low word, a second word that must not be 0 in the high one.
  void BuildMesh(std::uint64_t key, const RtMeshInput& input);

  // A shader-readable buffer of 4-byte elements, `bytes` long and usable as a build input
  // (not yet written); 0 for no bytes or when it cannot be made.
  std::uint32_t CreateRtDataBuffer(std::span<const std::byte> bytes, std::string_view name);

  // The mesh upload's hook: the mesh's BLAS over the shared vertices, kept under its first
  // meshlet.
  void BuildMeshBlas(const MeshData& mesh, std::uint32_t first_meshlet, std::uint32_t base_vertex);

  // The frame driver's switch for traced instances (also gates geometry and mesh builds).
  void SetInstancesEnabled(bool enabled);
  bool InstancesEnabled() const;

  // Declares "SceneTlas" (ray tracing only); its callback rebuilds the TLAS around the
  // camera `origin` returns.
  void CreateSceneTlasPass(kecs::world& world, std::function<std::array<double, 3>()> origin);
  // The callback's body.
  void RecordSceneTlas(krhi::ICommandList& list, const std::array<double, 3>& origin);

  const std::vector<RtMeshSlot>& Meshes() const { return meshes_; }
  const std::vector<RtCpuGeometry>& Geometries() const { return geometries_; }
  const std::vector<TlasCpuGeometry>& GeometryPlacements() const { return placements_; }
  const krhi::AccelStructHandle& Placeholder() const { return placeholder_; }
  SceneTlas* Tlas() { return tlas_.get(); }

 private:
  bool FrameOpen() const;
  RtMeshSlot& SlotEntry(std::int32_t slot);
  // Hands the slot's buffers and BLAS to the deferred release and clears it.
  void ReleaseSlot(std::int32_t slot);
  void ShaderRead(krhi::ICommandList& list, std::initializer_list<std::uint32_t> buffers);

  GpuResources& resources_;
  RayTracingSetup setup_;
  krhi::AccelStructHandle scene_tlas_;
  RtMark mark_;
  std::unique_ptr<SceneTlas> tlas_;
  krhi::AccelStructHandle placeholder_;
  std::uint32_t placeholder_vertices_ = 0;
  std::uint32_t placeholder_indices_ = 0;
  std::uint32_t instances_buffer_ = 0;
  std::uint32_t scene_vertices_ = 0;
  RayTracingInstances* instances_ = nullptr;
  // The removal hook checks it, so either object may go first.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<RtMeshSlot> meshes_;
  std::vector<RtCpuGeometry> geometries_;
  std::vector<TlasCpuGeometry> placements_;  // position, active and BLAS per geometry
  // Scratch of the TLAS callback.
  std::vector<TlasSceneInstance> traced_;
  std::vector<TlasMesh> traced_meshes_;
};

}  // namespace kemlin::render
