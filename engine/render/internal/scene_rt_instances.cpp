#include "engine/render/internal/scene_rt_instances.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kNoMesh = 0xFFFFFFFFu;

}  // namespace

RtMeshCapacity GrowRtMesh(std::uint32_t vertices, std::uint32_t triangles, std::uint32_t vertex_limit) {
  const std::uint64_t v = std::max<std::uint64_t>(64, std::uint64_t{vertices} + vertices / 2);
  const std::uint64_t t = std::max<std::uint64_t>(64, std::uint64_t{triangles} + triangles / 2);
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(vertex_limit, v)),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(t, 0xFFFFFFFFu))};
}

std::int32_t RayTracingInstances::MeshSlot(std::uint32_t mesh_id) const {
  const auto it = mesh_slots_.find(mesh_id);
  return it == mesh_slots_.end() ? -1 : it->second;
}

void RayTracingInstances::Set(std::uint32_t index, std::uint32_t mesh_id, const double position[3],
                              const float rotation[4], float scale, std::uint32_t material_base) {
  if (index >= instances_.size()) {
    instances_.resize(std::size_t{index} + 1);
    instance_mesh_.resize(std::size_t{index} + 1, kNoMesh);
  }
  RtInstance& instance = instances_[index];
  std::memcpy(instance.position, position, sizeof instance.position);
  std::memcpy(instance.rotation, rotation, sizeof instance.rotation);
  instance.scale = scale;
  instance.material_base = material_base;
  instance.mesh_slot = MeshSlot(mesh_id);
  instance_mesh_[index] = mesh_id;
  Upload(index);
}

void RayTracingInstances::Clear(std::uint32_t index) {
  if (index >= instances_.size()) return;
  instances_[index] = RtInstance{};
  instance_mesh_[index] = kNoMesh;
  Upload(index);
}

std::int32_t RayTracingInstances::LinkMesh(std::uint32_t mesh_id, const RtMeshBuffers& buffers) {
  std::int32_t slot = MeshSlot(mesh_id);
  if (slot < 0) {
    if (!free_meshes_.empty()) {
      slot = free_meshes_.back();
      free_meshes_.pop_back();
    } else {
      slot = static_cast<std::int32_t>(meshes_.size());
      meshes_.emplace_back();
    }
    mesh_slots_[mesh_id] = slot;
  }
  meshes_[slot] = buffers;
  for (std::uint32_t i = 0; i < instances_.size(); ++i) {
    if (instance_mesh_[i] != mesh_id) continue;
    instances_[i].mesh_slot = slot;
    Upload(i);
  }
  return slot;
}

void RayTracingInstances::RemoveMesh(std::uint32_t mesh_id) {
  const auto it = mesh_slots_.find(mesh_id);
  if (it == mesh_slots_.end()) return;
  const std::int32_t slot = it->second;
  if (mesh_removed_) mesh_removed_(slot);
  meshes_[slot] = RtMeshBuffers{};
  for (RtInstance& instance : instances_) {
    if (instance.mesh_slot == slot) instance.mesh_slot = -1;
  }
  free_meshes_.push_back(slot);
  mesh_slots_.erase(it);
}

void RayTracingInstances::Upload(std::uint32_t index) {
  const RtInstance& instance = instances_[index];
  RtInstanceRecord record;
  std::memcpy(record.rotation, instance.rotation, sizeof record.rotation);
  record.material_base = instance.material_base;
  if (instance.mesh_slot >= 0) {
    const RtMeshBuffers& mesh = meshes_[instance.mesh_slot];
    record.vertices[0] = resources_.BufferReadIndex(mesh.vertices != 0 ? mesh.vertices : scene_vertices_);
    record.indices[0] = resources_.BufferReadIndex(mesh.indices);
    record.triangle_data[0] = resources_.BufferReadIndex(mesh.triangle_slots);
  }
  resources_.UploadBuffer(records_, std::as_bytes(std::span<const RtInstanceRecord>(&record, 1)),
                          std::uint64_t{index} * sizeof(RtInstanceRecord));
}

}  // namespace kemlin::render
