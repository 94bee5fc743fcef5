#include "engine/render/internal/scene_geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kMeshletBytes = 48;

void CapacityExceeded() { PrintLine("render: meshlet scene capacity exceeded"); }

template <class T>
std::span<const std::byte> Bytes(std::span<const T> items) {
  return std::as_bytes(items);
}


}  // namespace

PartRangeAllocator::PartRangeAllocator(std::uint64_t capacity) : capacity_(capacity) {
  if (capacity_ > 0) free_.emplace(0, capacity_);
}

std::int64_t PartRangeAllocator::Allocate(std::uint64_t count) {
  if (count == 0) return 0;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < count) continue;
    const std::uint64_t start = it->first;
    const std::uint64_t rest = it->second - count;
    free_.erase(it);
    if (rest > 0) free_.emplace(start + count, rest);
    used_ += count;
    return static_cast<std::int64_t>(start);
  }
  return -1;
}

void PartRangeAllocator::Free(std::int64_t start, std::uint64_t count) {
  if (count == 0 || start < 0) return;
  std::uint64_t begin = static_cast<std::uint64_t>(start);
  if (begin > capacity_ || count > capacity_ - begin) return;
  std::uint64_t end = begin + count;
  // Refuse a range that overlaps a free run.
  auto next = free_.lower_bound(begin);
  if (next != free_.end() && next->first < end) return;
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > begin) return;
    if (prev->first + prev->second == begin) {
      begin = prev->first;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && next->first == end) {
    end += next->second;
    free_.erase(next);
  }
  free_.emplace(begin, end - begin);
  used_ -= count;
}

SceneGeometry::SceneGeometry(GpuResources& resources, std::uint32_t meshlet_capacity, std::uint32_t vertex_capacity,
                             const SceneGeometryBuffers& buffers)
    : resources_(resources),
      buffers_(buffers),
      meshlets_(meshlet_capacity),
      vertex_indices_(std::uint64_t{meshlet_capacity} * kMaxMeshletVertices),
      triangles_(std::uint64_t{meshlet_capacity} * kMaxMeshletTriangles),
      vertices_(vertex_capacity) {}

MeshRange SceneGeometry::UploadMesh(const MeshData& mesh) {
  const std::size_t count = mesh.meshlets.size();
  if (!mesh.lods.empty() && mesh.lods.size() != count) {
    PrintLine("render: MeshData::lods must have one entry per meshlet");
    return {};
  }
  if ((!mesh.attributes.empty() && mesh.attributes.size() != mesh.vertices.size()) ||
      (!mesh.meshlet_materials.empty() && mesh.meshlet_materials.size() != count)) {
    PrintLine("render: MeshData attributes / meshlet_materials size mismatch");
    return {};
  }
  // A mesh without meshlets could never be freed (its range is empty) and would replace the
  // upload record of the mesh at meshlet 0: refused before anything is taken.
  if (count == 0) return {};
  const std::int64_t first = meshlets_.Allocate(count);
  GeometryAllocation allocation;
  if (first >= 0) {
    allocation = UploadPayload({mesh.vertex_indices, mesh.triangles, mesh.vertices, mesh.attributes});
  }
  if (first < 0 || allocation.valid == 0) {
    meshlets_.Free(first, count);
    CapacityExceeded();
    return {};
  }
  const MeshRange range{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count),
                        allocation.vertex_base};

  std::vector<std::uint32_t> materials(mesh.meshlet_materials.begin(), mesh.meshlet_materials.end());
  if (materials.empty()) materials.assign(count, 0);
  std::vector<MeshletLod> lods(mesh.lods.begin(), mesh.lods.end());
  if (lods.empty()) lods.assign(count, MeshletLod{});
  std::vector<Meshlet> meshlets(mesh.meshlets.begin(), mesh.meshlets.end());
  for (Meshlet& m : meshlets) {
    blocks::Meshlet fields = MeshletFields(m);
    fields.vertex_offset += allocation.vertex_index_base;
    fields.triangle_offset += allocation.triangle_base;
    m = MeshletOf(fields);
  }
  WriteMeshlets(range, 0, meshlets, lods, materials);
  uploads_[range.first_meshlet] = allocation;
  if (mesh_uploaded_) mesh_uploaded_(range, mesh);
  ComputeMeshBounds(mesh.meshlets, range.first_meshlet, mesh.lods.empty() ? 0.0f : mesh.lods.front().self_radius);
  return range;
}

MeshRange SceneGeometry::AllocateMeshlets(std::uint32_t count) {
  const std::int64_t first = count == 0 ? -1 : meshlets_.Allocate(count);
  if (first < 0) {
    CapacityExceeded();
    return {};
  }
  const MeshRange range{static_cast<std::uint32_t>(first), count, 0};
  blocks::Meshlet placeholder{};
  placeholder.cone_cutoff = 1.0f;  // no normal cone: never back-face culled
  const std::vector<Meshlet> placeholders(count, MeshletOf(placeholder));
  MeshletLod blank;
  blank.self_error = 0.0f;
  blank.parent_error = 0.0f;
  const std::vector<MeshletLod> lods(count, blank);
  const std::vector<std::uint32_t> materials(count, 0);
  WriteMeshlets(range, 0, placeholders, lods, materials);
  return range;
}

bool SceneGeometry::UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                                        std::span<const MeshletLod> lods) {
  if (mesh.meshlet_count == 0 || meshlets.empty()) return false;
  ComputeMeshBounds(meshlets, mesh.first_meshlet, lods.empty() ? 0.0f : lods.front().self_radius);
  bounds_[mesh.first_meshlet].streamed = 1;
  return true;
}

GeometryAllocation SceneGeometry::UploadPayload(const GeometryPayload& payload) {
  if (!payload.attributes.empty() && payload.attributes.size() != payload.vertices.size()) {
    PrintLine("render: GeometryPayload attributes size mismatch");
    return {};
  }
  const std::int64_t indices = vertex_indices_.Allocate(payload.vertex_indices.size());
  const std::int64_t triangles = triangles_.Allocate(payload.triangles.size());
  const std::int64_t vertices = vertices_.Allocate(payload.vertices.size());
  if (indices < 0 || triangles < 0 || vertices < 0) {
    vertex_indices_.Free(indices, payload.vertex_indices.size());
    triangles_.Free(triangles, payload.triangles.size());
    vertices_.Free(vertices, payload.vertices.size());
    return {};
  }
  GeometryAllocation a;
  a.vertex_index_base = static_cast<std::uint32_t>(indices);
  a.triangle_base = static_cast<std::uint32_t>(triangles);
  a.vertex_base = static_cast<std::uint32_t>(vertices);
  a.vertex_index_count = static_cast<std::uint32_t>(payload.vertex_indices.size());
  a.triangle_count = static_cast<std::uint32_t>(payload.triangles.size());
  a.vertex_count = static_cast<std::uint32_t>(payload.vertices.size());
  a.valid = 1;

  std::vector<std::uint32_t> shifted(payload.vertex_indices.begin(), payload.vertex_indices.end());
  for (std::uint32_t& index : shifted) index += a.vertex_base;
  resources_.UploadBuffer(buffers_.vertex_indices, Bytes(std::span<const std::uint32_t>(shifted)),
                          std::uint64_t{a.vertex_index_base} * 4);
  resources_.UploadBuffer(buffers_.triangles, Bytes(payload.triangles), std::uint64_t{a.triangle_base} * 4);
  resources_.UploadBuffer(buffers_.vertices, Bytes(payload.vertices), std::uint64_t{a.vertex_base} * 16);
  if (!payload.attributes.empty()) {
    resources_.UploadBuffer(buffers_.attributes, Bytes(payload.attributes), std::uint64_t{a.vertex_base} * 8);
  } else {
    const std::vector<MeshVertexAttr> zeros(payload.vertices.size());
    resources_.UploadBuffer(buffers_.attributes, Bytes(std::span<const MeshVertexAttr>(zeros)),
                            std::uint64_t{a.vertex_base} * 8);
  }
  return a;
}

void SceneGeometry::FreePayload(const GeometryAllocation& a) {
  if (a.valid == 0) return;
  vertex_indices_.Free(a.vertex_index_base, a.vertex_index_count);
  triangles_.Free(a.triangle_base, a.triangle_count);
  vertices_.Free(a.vertex_base, a.vertex_count);
}

void SceneGeometry::WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                                  std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) {
  const std::size_t count = meshlets.size();
  if (first > mesh.meshlet_count || mesh.meshlet_count - first < count || (!lods.empty() && lods.size() != count) ||
      (!materials.empty() && materials.size() != count)) {
    PrintLine("render: WriteMeshlets out of range");
    return;
  }
  const std::uint64_t at = std::uint64_t{mesh.first_meshlet} + first;
  resources_.UploadBuffer(buffers_.meshlets, Bytes(meshlets), at * kMeshletBytes);
  resources_.UploadBuffer(buffers_.lods, Bytes(lods), at * sizeof(MeshletLod));
  resources_.UploadBuffer(buffers_.materials, Bytes(materials), at * 4);
}

GeometryOccupancyRecord SceneGeometry::Occupancy() const {
  using Pool = render::Occupancy;
  return {Pool{meshlets_.Used(), meshlets_.Capacity()}, Pool{vertices_.Used(), vertices_.Capacity()},
          Pool{triangles_.Used(), triangles_.Capacity()}, Pool{vertex_indices_.Used(), vertex_indices_.Capacity()}};
}

void SceneGeometry::ComputeMeshBounds(std::span<const Meshlet> meshlets, std::uint32_t first_meshlet,
                                      float bind_lod_radius) {
  if (meshlets.empty()) return;
  const auto sphere = [](const Meshlet& m) {
    const blocks::Meshlet fields = MeshletFields(m);
    return blocks::vec4{fields.center.x, fields.center.y, fields.center.z, fields.radius};
  };
  const blocks::vec4 front = sphere(meshlets.front());
  float lo[3] = {front.x - front.w, front.y - front.w, front.z - front.w};
  float hi[3] = {front.x + front.w, front.y + front.w, front.z + front.w};
  for (const Meshlet& m : meshlets) {
    const blocks::vec4 s = sphere(m);
    const float c[3] = {s.x, s.y, s.z};
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], c[axis] - s.w);
      hi[axis] = std::max(hi[axis], c[axis] + s.w);
    }
  }
  MeshBounds bounds;
  for (int axis = 0; axis < 3; ++axis) bounds.center[axis] = 0.5f * (lo[axis] + hi[axis]);
  float radius = 0.0f;
  float origin = 0.0f;
  for (const Meshlet& m : meshlets) {
    const blocks::vec4 s = sphere(m);
    const float dx = s.x - bounds.center[0];
    const float dy = s.y - bounds.center[1];
    const float dz = s.z - bounds.center[2];
    radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz) + s.w);
    origin = std::max(origin, std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.w);
  }
  bounds.radius = radius;
  bounds.bind_lod_radius = bind_lod_radius;
  bounds.streamed = 0;
  bounds_[first_meshlet] = bounds;
  origin_radius_[first_meshlet] = origin;
}

void SceneGeometry::ReleaseMesh(MeshRange mesh) {
  if (mesh.meshlet_count == 0) return;
  meshlets_.Free(mesh.first_meshlet, mesh.meshlet_count);
  const auto upload = uploads_.find(mesh.first_meshlet);
  if (upload != uploads_.end()) {
    FreePayload(upload->second);
    uploads_.erase(upload);
  }
  bounds_.erase(mesh.first_meshlet);
  origin_radius_.erase(mesh.first_meshlet);
}

const MeshBounds* SceneGeometry::Bounds(std::uint32_t first_meshlet) const {
  const auto it = bounds_.find(first_meshlet);
  return it == bounds_.end() ? nullptr : &it->second;
}

float SceneGeometry::OriginRadius(std::uint32_t first_meshlet) const {
  const auto it = origin_radius_.find(first_meshlet);
  return it == origin_radius_.end() ? 0.0f : it->second;
}

}  // namespace kemlin::render
