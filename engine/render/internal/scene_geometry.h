#pragma once

// The meshlet scene's geometry: the four pools behind the scene buffers, whole-mesh uploads,
// the step-by-step building of streamed meshes, and the mesh bounds instance culling and
// shadow invalidation read.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <bit>
#include <cstddef>
#include <unordered_map>

#include "engine/render/api/records.h"
#include "engine/render/shaders/scene_blocks.h"

namespace kemlin::render {

class GpuResources;

// Contiguous ranges of a fixed capacity, first fit, merged back on both sides when freed.
class PartRangeAllocator {
 public:
  explicit PartRangeAllocator(std::uint64_t capacity);
  // The start of the lowest free run at least `count` long; 0 for a request of 0; -1 when
  // nothing fits.
  std::int64_t Allocate(std::uint64_t count);
  // Nothing for 0 elements or the start -1. A range that is not wholly in use (a double
  // free, or past the capacity) is refused so the used count and the runs stay right.
  void Free(std::int64_t start, std::uint64_t count);
  std::uint64_t Used() const { return used_; }
  std::uint64_t Capacity() const { return capacity_; }
  std::size_t FreeRuns() const { return free_.size(); }

 private:
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::map<std::uint64_t, std::uint64_t> free_;  // start -> length
};

inline constexpr std::uint32_t kMaxMeshletVertices = blocks::kMeshletMaxVertices;
inline constexpr std::uint32_t kMaxMeshletTriangles = blocks::kMeshletMaxTriangles;

// The records modules hand in are the shaders' records as plain words and float arrays, so
// the public headers stay free of the shader types; these keep the two in step.
static_assert(sizeof(Meshlet) == sizeof(blocks::Meshlet));
static_assert(sizeof(MeshVertex) == sizeof(blocks::MeshVertex));
static_assert(sizeof(MeshVertexAttr) == sizeof(blocks::MeshVertexAttr));
static_assert(sizeof(MeshletLod) == sizeof(blocks::MeshletLod) &&
              offsetof(MeshletLod, self_radius) == offsetof(blocks::MeshletLod, self_radius) &&
              offsetof(MeshletLod, parent_center) == offsetof(blocks::MeshletLod, parent_center) &&
              offsetof(MeshletLod, parent_radius) == offsetof(blocks::MeshletLod, parent_radius) &&
              offsetof(MeshletLod, self_error) == offsetof(blocks::MeshletLod, self_error) &&
              offsetof(MeshletLod, parent_error) == offsetof(blocks::MeshletLod, parent_error) &&
              offsetof(MeshletLod, refine_page) == offsetof(blocks::MeshletLod, refine_page) &&
              offsetof(MeshletLod, page) == offsetof(blocks::MeshletLod, page));

// A meshlet's fields, read and written through the shaders' record.
inline blocks::Meshlet MeshletFields(const Meshlet& m) { return std::bit_cast<blocks::Meshlet>(m); }
inline Meshlet MeshletOf(const blocks::Meshlet& m) { return std::bit_cast<Meshlet>(m); }

struct MeshBounds {
  float center[3] = {};
  float radius = 0.0f;
  float bind_lod_radius = 0.0f;
  std::uint32_t streamed = 0;
};

struct SceneGeometryBuffers {
  std::uint32_t meshlets = 0;        // "meshlets"
  std::uint32_t lods = 0;            // "meshlet lods"
  std::uint32_t vertex_indices = 0;  // "meshlet vertex indices"
  std::uint32_t triangles = 0;       // "meshlet triangles"
  std::uint32_t vertices = 0;        // "mesh vertices"
  std::uint32_t attributes = 0;      // "mesh vertex attributes"
  std::uint32_t materials = 0;       // "meshlet materials"
};

class SceneGeometry {
 public:
  SceneGeometry(GpuResources& resources, std::uint32_t meshlet_capacity, std::uint32_t vertex_capacity,
                const SceneGeometryBuffers& buffers);

  // Called with every uploaded mesh (the ray-tracing mesh builder when ray tracing is on).
  void SetMeshUploaded(std::function<void(MeshRange, const MeshData&)> hook) { mesh_uploaded_ = std::move(hook); }

  MeshRange UploadMesh(const MeshData& mesh);
  MeshRange AllocateMeshlets(std::uint32_t count);
  // New bounds for a streamed mesh (marked streamed); false when nothing changed (an empty
  // range or no meshlets), so the caller refreshes its instances only on true.
  bool UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets, std::span<const MeshletLod> lods);
  GeometryAllocation UploadPayload(const GeometryPayload& payload);
  void FreePayload(const GeometryAllocation& allocation);
  void WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                     std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials);
  GeometryOccupancyRecord Occupancy() const;
  void ComputeMeshBounds(std::span<const Meshlet> meshlets, std::uint32_t first_meshlet, float bind_lod_radius);

  // The storage part of freeing a mesh: its meshlet range, its uploaded geometry and its
  // bounds.
  void ReleaseMesh(MeshRange mesh);

  const MeshBounds* Bounds(std::uint32_t first_meshlet) const;
  // 0 for a mesh without bounds.
  float OriginRadius(std::uint32_t first_meshlet) const;
  bool HasUploadRecord(std::uint32_t first_meshlet) const { return uploads_.count(first_meshlet) != 0; }

 private:
  GpuResources& resources_;
  SceneGeometryBuffers buffers_;
  PartRangeAllocator meshlets_;
  PartRangeAllocator vertex_indices_;
  PartRangeAllocator triangles_;
  PartRangeAllocator vertices_;
  std::unordered_map<std::uint32_t, GeometryAllocation> uploads_;
  std::unordered_map<std::uint32_t, MeshBounds> bounds_;
  std::unordered_map<std::uint32_t, float> origin_radius_;
  std::function<void(MeshRange, const MeshData&)> mesh_uploaded_;
};

}  // namespace kemlin::render
