#pragma once

// Instances of the meshlet scene: their slots, GPU records and culling mirror, the static
// task list, and the shadow invalidation spheres every change of an instance reports.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/render/api/records.h"
#include "engine/render/api/scene_records.h"
#include "engine/render/shaders/scene_blocks.h"

namespace kecs {
class world;
}

namespace kemlin::render {

class GpuResources;
class SceneGeometry;

// The per-instance GPU records, as the scene shaders declare them.
using InstanceRecord = blocks::Instance;
using InstanceFade = blocks::InstanceFade;
struct InstanceCull {
  float center[3] = {};
  float radius = -1.0f;  // below 0: the mesh has no bounds
  std::uint32_t first_task = 0;
  std::uint32_t task_count = 0;
  float bind_lod_radius = 0.0f;
  std::uint32_t streamed = 0;
};
static_assert(sizeof(InstanceCull) == 32);
struct SceneTask {
  std::uint32_t slot = 0;
  std::uint32_t meshlet = 0;
  bool operator==(const SceneTask&) const = default;
};
static_assert(sizeof(SceneTask) == 8);

struct SceneInstanceBuffers {
  std::uint32_t instances = 0;            // "instances"
  std::uint32_t instance_materials = 0;   // "instance materials"
  std::uint32_t instance_fades = 0;       // "instance fades"
  std::uint32_t tasks = 0;                // "meshlet tasks"
  std::uint32_t instance_cull = 0;        // "instance cull"
  std::uint32_t instance_visibility = 0;  // "instance visibility"
};

// Where instance changes go besides the GPU buffers.
struct SceneInstanceHooks {
  // A changed sphere for the shadows (see `ShadowInvalidationSink`).
  std::function<void(const WorldSphere&)> invalidate;
  // The slot's ray-tracing record: set (or updated) with its mesh and description, dropped.
  std::function<void(std::uint32_t slot, std::uint32_t first_meshlet, const InstanceDesc&)> traced_set;
  std::function<void(std::uint32_t slot)> traced_drop;
  // The mesh's other users (its ray-tracing geometry, the assemblies that use it).
  std::function<void(MeshRange)> mesh_freed;
};

// Appends to the world's `ShadowInvalidations` when the singleton exists, else drops.
std::function<void(const WorldSphere&)> ShadowInvalidationSink(kecs::world& world);

// Splits a double-precision position into its float and the float of the remainder.
void SplitPosition(const double position[3], blocks::vec3& hi, blocks::vec3& lo);

// The scene's virtual-texture context and the feedback buffer the material resolve writes.
class SceneVirtualTextures {
 public:
  // Takes `desc` when its first word is not 0 and `buffer_live`, else the blank context
  // (tile shift 3, no buffer). True when the context changed in more than its frame.
  bool Set(const VirtualTextureDesc& desc, std::uint32_t buffer, bool buffer_live);
  const VirtualTextureDesc& Context() const { return context_; }
  std::uint32_t FeedbackBuffer() const { return feedback_buffer_; }

 private:
  VirtualTextureDesc context_;
  std::uint32_t feedback_buffer_ = 0;
};

class SceneInstances {
 public:
  SceneInstances(GpuResources& resources, SceneGeometry& geometry, std::uint32_t instance_capacity,
                 std::uint32_t static_task_capacity, const SceneInstanceBuffers& buffers, SceneInstanceHooks hooks);

  // Slot + 1; 0 (nothing written) for an empty mesh, a full scene or a full task list.
  std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc& desc);
  void UpdateInstance(std::uint32_t id, const InstanceDesc& desc);
  void RemoveInstances(std::span<const std::uint32_t> ids);
  void RemoveInstance(std::uint32_t id) { RemoveInstances(std::span<const std::uint32_t>(&id, 1)); }
  void FreeMesh(MeshRange mesh);
  // Copies the mesh's (new) bounds into the culling records of its instances.
  void RefreshMeshBounds(MeshRange mesh);

  std::uint32_t InstanceSlots() const { return static_cast<std::uint32_t>(slot_mesh_.size()); }
  std::uint32_t TaskCount() const { return static_cast<std::uint32_t>(tasks_.size()); }
  const std::vector<SceneTask>& Tasks() const { return tasks_; }
  const std::vector<InstanceCull>& CullMirror() const { return cull_; }
  const std::vector<WorldSphere>& Spheres() const { return spheres_; }
  bool Live(std::uint32_t id) const;
  // Whether the scene constants need writing; cleared by the call.
  bool TakeConstantsDirty();

 private:
  void WriteInstanceCull(std::uint32_t slot, MeshRange mesh);
  void WriteRecords(std::uint32_t slot, std::uint32_t first_meshlet, const InstanceDesc& desc);
  bool Drop(std::uint32_t id);
  void CompactTasks();
  void Invalidate(const WorldSphere& sphere);

  GpuResources& resources_;
  SceneGeometry& geometry_;
  std::uint32_t instance_capacity_;
  std::uint32_t task_capacity_;
  SceneInstanceBuffers buffers_;
  SceneInstanceHooks hooks_;
  std::vector<std::uint32_t> slot_mesh_;  // first meshlet, kFreeSlot when free
  std::vector<std::uint32_t> free_slots_;
  std::vector<WorldSphere> spheres_;
  std::vector<InstanceCull> cull_;
  std::vector<SceneTask> tasks_;
  bool constants_dirty_ = false;
};

}  // namespace kemlin::render
