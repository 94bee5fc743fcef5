#pragma once

// The ray-tracing mirror of the scene's mesh instances: one CPU record and one 48-byte
// `RtInstance` record per scene instance slot, linked to the streamed ray-tracing mesh of
// its mesh id once that mesh has buffers.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace kemlin::render {

class GpuResources;

struct RtInstanceRecord {
  float rotation[4] = {0, 0, 0, 0};
  std::uint32_t vertices[2] = {};
  std::uint32_t indices[2] = {};
  std::uint32_t triangle_data[2] = {};
  std::uint32_t material_base = 0;
  std::uint32_t flags = 0;  // 0 scene mesh instance, 1 CPU geometry
};
static_assert(sizeof(RtInstanceRecord) == 48);

struct RtInstance {
  double position[3] = {};
  float rotation[4] = {};
  float scale = 1.0f;
  std::uint32_t material_base = 0;
  std::int32_t mesh_slot = -1;
};

// The buffers of one streamed ray-tracing mesh (resource handles).
struct RtMeshBuffers {
  std::uint32_t vertices = 0;  // 0: the scene's shared vertex buffer
  std::uint32_t indices = 0;
  std::uint32_t triangle_slots = 0;
};

// Capacities of a (re)allocated streamed mesh: vertices min(limit, max(64, v + v / 2)),
// triangles max(64, t + t / 2).
struct RtMeshCapacity {
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
};
RtMeshCapacity GrowRtMesh(std::uint32_t vertices, std::uint32_t triangles, std::uint32_t vertex_limit);

class RayTracingInstances {
 public:
  RayTracingInstances(GpuResources& resources, std::uint32_t records_buffer, std::uint32_t scene_vertices)
      : resources_(resources), records_(records_buffer), scene_vertices_(scene_vertices) {}

  void Set(std::uint32_t index, std::uint32_t mesh_id, const double position[3], const float rotation[4],
           float scale, std::uint32_t material_base);
  void Clear(std::uint32_t index);
  // A mesh that got (new) buffers: its slot, and every instance of it linked and rewritten.
  std::int32_t LinkMesh(std::uint32_t mesh_id, const RtMeshBuffers& buffers);
  // The mesh is gone: its instances lose their slot (records are not rewritten).
  void RemoveMesh(std::uint32_t mesh_id);
  // Called with the slot of each removed mesh before the slot is freed (the owner of the
  // slot's structures releases them).
  void SetMeshRemoved(std::function<void(std::int32_t)> hook) { mesh_removed_ = std::move(hook); }

  const std::vector<RtInstance>& Instances() const { return instances_; }
  std::int32_t MeshSlot(std::uint32_t mesh_id) const;

 private:
  void Upload(std::uint32_t index);

  GpuResources& resources_;
  std::uint32_t records_;
  std::uint32_t scene_vertices_;
  std::vector<RtInstance> instances_;
  std::vector<std::uint32_t> instance_mesh_;  // mesh id per instance
  std::vector<RtMeshBuffers> meshes_;
  std::vector<std::int32_t> free_meshes_;
  std::unordered_map<std::uint32_t, std::int32_t> mesh_slots_;
  std::function<void(std::int32_t)> mesh_removed_;
};

}  // namespace kemlin::render
