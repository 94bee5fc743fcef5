#include "engine/render/internal/scene_instances.h"

#include <algorithm>
#include <cstring>

#include "engine/render/api/pack_half.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_geometry.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kFreeSlot = 0xFFFFFFFFu;

template <class T>
std::span<const std::byte> BytesOf(const T& value) {
  return std::as_bytes(std::span<const T>(&value, 1));
}

}  // namespace

std::function<void(const WorldSphere&)> ShadowInvalidationSink(kecs::world& world) {
  return [&world](const WorldSphere& sphere) {
    if (!world.has<ShadowInvalidations>()) return;
    world.get_mut<ShadowInvalidations>()->spheres.push_back(sphere);
  };
}

namespace {
void SplitComponent(double value, float& hi, float& lo) {
  hi = static_cast<float>(value);
  lo = static_cast<float>(value - static_cast<double>(hi));
}
}  // namespace

// One component at a time: GCC 12's SLP vectoriser folds the remainder to 0 when the three
// are computed in a loop over local arrays and then stored as vectors.
void SplitPosition(const double position[3], blocks::vec3& hi, blocks::vec3& lo) {
  SplitComponent(position[0], hi.x, lo.x);
  SplitComponent(position[1], hi.y, lo.y);
  SplitComponent(position[2], hi.z, lo.z);
}

bool SceneVirtualTextures::Set(const VirtualTextureDesc& desc, std::uint32_t buffer, bool buffer_live) {
  VirtualTextureDesc next;
  std::uint32_t next_buffer = 0;
  if (static_cast<std::uint32_t>(desc.rows) != 0 && buffer_live) {
    next = desc;
    next_buffer = buffer;
  }
  VirtualTextureDesc a = next;
  VirtualTextureDesc b = context_;
  a.frame = 0;
  b.frame = 0;
  const bool changed = std::memcmp(&a, &b, sizeof a) != 0;
  context_ = next;
  feedback_buffer_ = next_buffer;
  return changed;
}

SceneInstances::SceneInstances(GpuResources& resources, SceneGeometry& geometry, std::uint32_t instance_capacity,
                               std::uint32_t static_task_capacity, const SceneInstanceBuffers& buffers,
                               SceneInstanceHooks hooks)
    : resources_(resources),
      geometry_(geometry),
      instance_capacity_(instance_capacity),
      task_capacity_(static_task_capacity),
      buffers_(buffers),
      hooks_(std::move(hooks)) {}

bool SceneInstances::Live(std::uint32_t id) const {
  return id != 0 && id <= slot_mesh_.size() && slot_mesh_[id - 1] != kFreeSlot;
}

bool SceneInstances::TakeConstantsDirty() {
  const bool dirty = constants_dirty_;
  constants_dirty_ = false;
  return dirty;
}

void SceneInstances::Invalidate(const WorldSphere& sphere) {
  if (hooks_.invalidate) hooks_.invalidate(sphere);
}

std::uint32_t SceneInstances::AddInstance(MeshRange mesh, const InstanceDesc& desc) {
  if (mesh.meshlet_count == 0) return 0;
  if (free_slots_.empty() && slot_mesh_.size() >= instance_capacity_) return 0;
  if (std::uint64_t{tasks_.size()} + mesh.meshlet_count > task_capacity_) return 0;

  const WorldSphere sphere{desc.position[0], desc.position[1], desc.position[2],
                           geometry_.OriginRadius(mesh.first_meshlet) * desc.scale};
  std::uint32_t slot = 0;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slot_mesh_.size());
    slot_mesh_.push_back(kFreeSlot);
    spheres_.emplace_back();
    cull_.emplace_back();
  }
  slot_mesh_[slot] = mesh.first_meshlet;
  spheres_[slot] = sphere;
  WriteInstanceCull(slot, mesh);
  Invalidate(sphere);
  WriteRecords(slot, mesh.first_meshlet, desc);
  if (hooks_.traced_set) hooks_.traced_set(slot, mesh.first_meshlet, desc);

  const std::size_t first_new = tasks_.size();
  for (std::uint32_t i = 0; i < mesh.meshlet_count; ++i) tasks_.push_back({slot, i});
  resources_.UploadBuffer(buffers_.tasks,
                          std::as_bytes(std::span<const SceneTask>(tasks_).subspan(first_new)),
                          std::uint64_t{first_new} * sizeof(SceneTask));
  constants_dirty_ = true;
  return slot + 1;
}

void SceneInstances::WriteInstanceCull(std::uint32_t slot, MeshRange mesh) {
  InstanceCull record;
  if (const MeshBounds* bounds = geometry_.Bounds(mesh.first_meshlet)) {
    std::memcpy(record.center, bounds->center, sizeof record.center);
    record.radius = bounds->radius;
    record.bind_lod_radius = bounds->bind_lod_radius;
    record.streamed = bounds->streamed;
  }
  record.first_task = static_cast<std::uint32_t>(tasks_.size());
  record.task_count = mesh.meshlet_count;
  cull_[slot] = record;
  resources_.UploadBuffer(buffers_.instance_cull, BytesOf(record), std::uint64_t{slot} * sizeof(InstanceCull));
  const std::uint32_t zero = 0;
  resources_.UploadBuffer(buffers_.instance_visibility, BytesOf(zero), std::uint64_t{slot} * 4);
}

void SceneInstances::WriteRecords(std::uint32_t slot, std::uint32_t first_meshlet, const InstanceDesc& desc) {
  InstanceRecord record{};
  SplitPosition(desc.position, record.position_hi, record.position_lo);
  record.scale = desc.scale;
  record.first_meshlet = first_meshlet;
  record.rotation = blocks::vec4{desc.rotation[0], desc.rotation[1], desc.rotation[2], desc.rotation[3]};
  resources_.UploadBuffer(buffers_.instances, BytesOf(record), std::uint64_t{slot} * sizeof(InstanceRecord));
  resources_.UploadBuffer(buffers_.instance_materials, BytesOf(desc.material), std::uint64_t{slot} * 4);
  InstanceFade fade{};
  fade.center = blocks::vec3{desc.fade_center[0], desc.fade_center[1], desc.fade_center[2]};
  fade.band = desc.fade_start > 0.0f ? PackHalf2(desc.fade_start, std::max(0.0f, desc.fade_width)) : 0;
  resources_.UploadBuffer(buffers_.instance_fades, BytesOf(fade), std::uint64_t{slot} * sizeof(InstanceFade));
}

void SceneInstances::UpdateInstance(std::uint32_t id, const InstanceDesc& desc) {
  if (!Live(id)) return;
  const std::uint32_t slot = id - 1;
  const std::uint32_t mesh = slot_mesh_[slot];
  const WorldSphere sphere{desc.position[0], desc.position[1], desc.position[2],
                           geometry_.OriginRadius(mesh) * desc.scale};
  if (!(sphere == spheres_[slot])) {
    Invalidate(spheres_[slot]);
    Invalidate(sphere);
    spheres_[slot] = sphere;
  }
  WriteRecords(slot, mesh, desc);
  if (hooks_.traced_set) hooks_.traced_set(slot, mesh, desc);
}

bool SceneInstances::Drop(std::uint32_t id) {
  if (!Live(id)) return false;
  const std::uint32_t slot = id - 1;
  slot_mesh_[slot] = kFreeSlot;
  free_slots_.push_back(slot);
  if (hooks_.traced_drop) hooks_.traced_drop(slot);
  Invalidate(spheres_[slot]);
  return true;
}

void SceneInstances::RemoveInstances(std::span<const std::uint32_t> ids) {
  bool removed = false;
  for (const std::uint32_t id : ids) removed = Drop(id) || removed;
  if (removed) CompactTasks();
}

void SceneInstances::FreeMesh(MeshRange mesh) {
  if (mesh.meshlet_count == 0) return;
  geometry_.ReleaseMesh(mesh);
  if (hooks_.mesh_freed) hooks_.mesh_freed(mesh);
  bool removed = false;
  for (std::uint32_t slot = 0; slot < slot_mesh_.size(); ++slot) {
    if (slot_mesh_[slot] == mesh.first_meshlet) removed = Drop(slot + 1) || removed;
  }
  if (removed) CompactTasks();
}

void SceneInstances::RefreshMeshBounds(MeshRange mesh) {
  const MeshBounds* bounds = geometry_.Bounds(mesh.first_meshlet);
  if (bounds == nullptr || mesh.meshlet_count == 0) return;
  for (std::uint32_t slot = 0; slot < slot_mesh_.size(); ++slot) {
    if (slot_mesh_[slot] != mesh.first_meshlet) continue;
    InstanceCull& record = cull_[slot];
    std::memcpy(record.center, bounds->center, sizeof record.center);
    record.radius = bounds->radius;
    record.bind_lod_radius = bounds->bind_lod_radius;
    record.streamed = bounds->streamed;
    resources_.UploadBuffer(buffers_.instance_cull, BytesOf(record), std::uint64_t{slot} * sizeof(InstanceCull));
  }
}

void SceneInstances::CompactTasks() {
  std::erase_if(tasks_, [&](const SceneTask& task) { return slot_mesh_[task.slot] == kFreeSlot; });
  resources_.UploadBuffer(buffers_.tasks, std::as_bytes(std::span<const SceneTask>(tasks_)), 0);
  for (InstanceCull& record : cull_) record.task_count = 0;
  for (std::size_t j = tasks_.size(); j-- > 0;) {
    InstanceCull& record = cull_[tasks_[j].slot];
    record.first_task = static_cast<std::uint32_t>(j);
    ++record.task_count;
  }
  resources_.UploadBuffer(buffers_.instance_cull, std::as_bytes(std::span<const InstanceCull>(cull_)), 0);
  constants_dirty_ = true;
}

}  // namespace kemlin::render
