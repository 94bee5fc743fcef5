#include "engine/render/internal/scene_rt_meshes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_geometry.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kVertexStride = 16;
constexpr std::uint32_t kCpuGeometryFlag = 1;

std::uint32_t MakeBuffer(GpuResources& resources, std::uint64_t bytes, std::uint32_t stride, std::string_view name,
                         bool build_input) {
  BufferDesc desc;
  desc.byte_size = bytes;
  desc.stride = stride;
  desc.name = name;
  return resources.CreateBuffer(desc, build_input);
}

krhi::AccelStructHandle MakeBlas(krhi::IDevice& device, std::uint32_t triangles, std::uint32_t vertices,
                                 std::string name) {
  krhi::AccelStructDesc desc;
  desc.bottom_level_triangles = triangles;
  desc.bottom_level_vertices = vertices;
  desc.debug_name = std::move(name);
  return device.CreateAccelStruct(desc);
}

template <class T>
std::span<const std::byte> Bytes(std::span<const T> values) {
  return std::as_bytes(values);
}

}  // namespace

RtMeshTriangles FinestTriangles(const MeshData& mesh, std::uint32_t base_vertex) {
  RtMeshTriangles out;
  const bool has_lods = !mesh.lods.empty();
  for (std::size_t b = 0; b < mesh.meshlets.size(); ++b) {
    // A level-of-detail table too short for the meshlets leaves the rest at full detail.
    if (has_lods && b < mesh.lods.size() && mesh.lods[b].self_error >= 0.0f) continue;
    const blocks::Meshlet meshlet = MeshletFields(mesh.meshlets[b]);
    const std::uint32_t material = b < mesh.meshlet_materials.size() ? mesh.meshlet_materials[b] : 0;
    const std::uint64_t vertex_offset = meshlet.vertex_offset;
    const std::uint64_t triangle_offset = meshlet.triangle_offset;
    const std::uint64_t triangle_count = meshlet.triangle_count;
    for (std::uint64_t t = 0; t < triangle_count; ++t) {
      // Out-of-range references in the mesh data drop the triangle, never read past it.
      if (triangle_offset + t >= mesh.triangles.size()) break;
      const std::uint32_t packed = mesh.triangles[triangle_offset + t];
      std::uint32_t corners[3];
      bool inside = true;
      for (int k = 0; k < 3; ++k) {
        const std::uint64_t local = (packed >> (8 * k)) & 0xFFu;
        inside = inside && vertex_offset + local < mesh.vertex_indices.size();
        if (inside) corners[k] = base_vertex + mesh.vertex_indices[vertex_offset + local];
      }
      if (!inside) continue;
      out.indices.insert(out.indices.end(), corners, corners + 3);
      out.triangle_slots.push_back(material);
    }
  }
  return out;
}

SceneRayTracing::SceneRayTracing(GpuResources& resources, const RayTracingSetup& setup,
                                 krhi::AccelStructHandle scene_tlas, RtMark mark)
    : resources_(resources), setup_(setup), scene_tlas_(std::move(scene_tlas)), mark_(std::move(mark)) {}

SceneRayTracing::~SceneRayTracing() = default;

bool SceneRayTracing::FrameOpen() const { return resources_.FrameOpen(); }

void SceneRayTracing::Init() {
  if (!setup_.enabled || tlas_) return;
  const std::uint32_t capacity = std::max(setup_.instance_capacity, 1u);
  instances_buffer_ =
      resources_.CreateSceneBuffer(capacity + kMaxRtGeometries, sizeof(RtInstanceRecord), "rt instances", false, false);
  if (setup_.software_device) {
    placeholder_vertices_ = resources_.CreateSceneBuffer(3, kVertexStride, "rt placeholder vertices", false, true);
    placeholder_indices_ = resources_.CreateSceneBuffer(3, 4, "rt placeholder indices", false, true);
    const float vertices[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};  // the fourth word: normal 0
    const std::uint32_t indices[3] = {0, 1, 2};
    resources_.UploadBuffer(placeholder_vertices_, Bytes(std::span<const float>(vertices)), 0);
    resources_.UploadBuffer(placeholder_indices_, Bytes(std::span<const std::uint32_t>(indices)), 0);
    const krhi::BufferHandle vb = resources_.Buffer(placeholder_vertices_);
    const krhi::BufferHandle ib = resources_.Buffer(placeholder_indices_);
    if (vb && ib) placeholder_ = MakeBlas(*resources_.Device(), 1, 3, "placeholder BLAS");
    if (placeholder_ && !resources_.DeviceLost()) {
      krhi::BlasTriangles geometry;
      geometry.vertex_buffer = vb;
      geometry.vertex_count = 3;
      geometry.vertex_stride = kVertexStride;
      geometry.index_buffer = ib;
      geometry.index_count = 3;
      krhi::ICommandList* list = resources_.RecordingTarget();
      list->BuildBottomLevelAccelStruct(placeholder_, std::span(&geometry, 1));
      ShaderRead(*list, {placeholder_vertices_, placeholder_indices_});
    }
  }
  tlas_ = std::make_unique<SceneTlas>(scene_tlas_, capacity, placeholder_);
  if (!resources_.DeviceLost()) tlas_->InitialBuild(*resources_.RecordingTarget());
}

void SceneRayTracing::Attach(RayTracingInstances* instances, std::uint32_t scene_vertices) {
  if (instances_ != nullptr) instances_->SetMeshRemoved(nullptr);
  instances_ = instances;
  scene_vertices_ = scene_vertices;
  if (instances_ == nullptr) return;
  instances_->SetMeshRemoved([this, alive = std::weak_ptr<int>(alive_)](std::int32_t slot) {
    if (alive.lock()) ReleaseSlot(slot);
  });
}

void SceneRayTracing::SetInstancesEnabled(bool enabled) {
  if (tlas_) tlas_->SetInstancesEnabled(enabled);
}

bool SceneRayTracing::InstancesEnabled() const { return tlas_ && tlas_->InstancesEnabled(); }

RayTracingInfoRecord SceneRayTracing::Info(std::uint64_t materials) const {
  if (!setup_.enabled || !tlas_) return {};
  RayTracingInfoRecord info;
  info.instances_enabled = InstancesEnabled() ? 1 : 0;
  info.instances_read_index = resources_.BufferReadIndex(instances_buffer_);
  info.materials = materials;
  return info;
}

RtMeshSlot& SceneRayTracing::SlotEntry(std::int32_t slot) {
  const auto index = static_cast<std::size_t>(slot);
  if (index >= meshes_.size()) meshes_.resize(index + 1);
  return meshes_[index];
}

void SceneRayTracing::ReleaseSlot(std::int32_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= meshes_.size()) return;
  RtMeshSlot& entry = meshes_[static_cast<std::size_t>(slot)];
  // The BLAS goes with the first buffer released, so it outlives the GPU's last use of it.
  std::shared_ptr<void> carried = std::move(entry.blas);
  for (const std::uint32_t buffer : {entry.indices, entry.vertices, entry.triangle_slots}) {
    if (buffer == 0) continue;
    resources_.ReleaseBuffer(buffer, std::move(carried));
    carried.reset();
  }
  entry = RtMeshSlot{};
}

void SceneRayTracing::ShaderRead(krhi::ICommandList& list, std::initializer_list<std::uint32_t> buffers) {
  for (const std::uint32_t buffer : buffers) {
    if (krhi::BufferHandle object = resources_.Buffer(buffer)) {
      list.SetBufferState(object, krhi::ResourceStates::ShaderResource);
    }
  }
  list.CommitBarriers();
}

RayTracingGeometry SceneRayTracing::BuildGeometry(const RayTracingGeometryRequest& request) {
  if (!setup_.enabled || !tlas_ || geometries_.size() >= kMaxRtGeometries || request.vertex_count == 0 ||
      request.triangle_count == 0) {
    return {};
  }
  const std::string name(request.name);
  RtCpuGeometry geometry;
  geometry.vertex_count = request.vertex_count;
  geometry.triangle_count = request.triangle_count;
  const std::uint64_t triangles = request.triangle_count;
  geometry.vertices = MakeBuffer(resources_, std::uint64_t{request.vertex_count} * kVertexStride, kVertexStride,
                                 name + " vertices", true);
  geometry.indices = MakeBuffer(resources_, triangles * 3 * 4, 4, name + " indices", true);
  geometry.albedo = MakeBuffer(resources_, triangles * 4, 4, name + " albedo", false);
  krhi::AccelStructHandle blas;
  if (geometry.vertices != 0 && geometry.indices != 0 && geometry.albedo != 0) {
    blas = MakeBlas(*resources_.Device(), request.triangle_count, request.vertex_count, name + " BLAS");
  }
  if (!blas) {
    for (const std::uint32_t buffer : {geometry.vertices, geometry.indices, geometry.albedo}) {
      if (buffer != 0) resources_.DestroyBuffer(buffer);
    }
    return {};
  }
  const auto k = static_cast<std::uint32_t>(geometries_.size());
  RtInstanceRecord record;
  record.rotation[3] = 1.0f;
  record.vertices[0] = resources_.BufferReadIndex(geometry.vertices);
  record.indices[0] = resources_.BufferReadIndex(geometry.indices);
  record.triangle_data[0] = resources_.BufferReadIndex(geometry.albedo);
  record.flags = kCpuGeometryFlag;
  const std::uint64_t index = std::uint64_t{std::max(setup_.instance_capacity, 1u)} + k;
  resources_.UploadBuffer(instances_buffer_, std::as_bytes(std::span<const RtInstanceRecord>(&record, 1)),
                          index * sizeof(RtInstanceRecord));
  geometry.id = k + 1;
  geometries_.push_back(geometry);
  TlasCpuGeometry placement;
  placement.blas = std::move(blas);
  placements_.push_back(std::move(placement));
  return {geometry.id, geometry.vertices, geometry.indices, geometry.albedo};
}

void SceneRayTracing::UpdateGeometry(std::uint32_t id, std::uint32_t vertex_count, std::uint32_t triangle_count,
                                     const double position[3]) {
  if (!setup_.enabled || !FrameOpen() || !InstancesEnabled()) return;
  if (id == 0 || id > geometries_.size()) return;
  const RtCpuGeometry& geometry = geometries_[id - 1];
  TlasCpuGeometry& placement = placements_[id - 1];
  placement.position = {position[0], position[1], position[2]};
  placement.active = vertex_count != 0 && triangle_count != 0;
  if (!placement.active || resources_.DeviceLost()) return;
  if (mark_) mark_("rt geometry BLAS");
  // Rebuilt from scratch each time: the caller may change the counts and the topology.
  krhi::BlasTriangles triangles;
  triangles.vertex_buffer = resources_.Buffer(geometry.vertices);
  triangles.vertex_count = std::min(vertex_count, geometry.vertex_count);
  triangles.vertex_stride = kVertexStride;
  triangles.index_buffer = resources_.Buffer(geometry.indices);
  triangles.index_count = std::min(triangle_count, geometry.triangle_count) * 3;
  krhi::ICommandList* list = resources_.RecordingTarget();
  list->BuildBottomLevelAccelStruct(placement.blas, std::span(&triangles, 1));
  ShaderRead(*list, {geometry.vertices, geometry.indices, geometry.albedo});
}

void SceneRayTracing::BuildMesh(std::uint64_t key, const RtMeshInput& input) {
  if (!setup_.enabled || instances_ == nullptr || !FrameOpen() || !InstancesEnabled()) return;
  const auto mesh_id = static_cast<std::uint32_t>(key);
  if ((key >> 32) == 0) return;
  std::uint64_t v = 0;
  bool ranges_inside = true;
  for (const RtVertexRange& range : input.ranges) {
    v += range.count;
    // A run past the scene's vertices would copy from beyond its buffer.
    ranges_inside = ranges_inside && std::uint64_t{range.first} + range.count <= setup_.vertex_capacity;
  }
  const std::size_t n = input.indices.size();
  const std::size_t t = n / 3;
  if (n % 3 != 0 || t != input.triangle_slots.size() || v > setup_.vertex_capacity || !ranges_inside) {
    std::fputs("render: BuildRayTracingMesh: bad triangle or vertex counts\n", stderr);
    return;
  }
  std::int32_t slot = instances_->MeshSlot(mesh_id);
  bool relink = false;
  if (slot < 0) {
    if (n < 3) return;
    slot = instances_->LinkMesh(mesh_id, RtMeshBuffers{});
    relink = true;
  }
  SlotEntry(slot).in_use = true;
  if (n <= 2 || v == 0) {
    SlotEntry(slot).built = false;
    return;
  }
  const auto vertices = static_cast<std::uint32_t>(v);
  const auto triangles = static_cast<std::uint32_t>(t);
  {
    RtMeshSlot& entry = SlotEntry(slot);
    const bool fits = entry.vertex_capacity >= vertices && entry.triangle_capacity >= triangles &&
                      resources_.Buffer(entry.vertices) != nullptr;
    if (!fits) {
      ReleaseSlot(slot);
      RtMeshSlot& fresh = SlotEntry(slot);
      fresh.in_use = true;
      const RtMeshCapacity capacity = GrowRtMesh(vertices, triangles, setup_.vertex_capacity);
      fresh.vertex_capacity = capacity.vertices;
      fresh.triangle_capacity = capacity.triangles;
      fresh.vertices = MakeBuffer(resources_, std::uint64_t{capacity.vertices} * kVertexStride, kVertexStride,
                                  "rt mesh vertices", true);
      fresh.indices = MakeBuffer(resources_, std::uint64_t{capacity.triangles} * 3 * 4, 4, "rt mesh indices", true);
      fresh.triangle_slots =
          MakeBuffer(resources_, std::uint64_t{capacity.triangles} * 4, 4, "rt mesh triangle slots", false);
      if (fresh.vertices != 0 && fresh.indices != 0 && fresh.triangle_slots != 0) {
        fresh.blas = MakeBlas(*resources_.Device(), capacity.triangles, capacity.vertices, "streamed mesh BLAS");
      }
      if (!fresh.blas) {
        ReleaseSlot(slot);
        SlotEntry(slot).in_use = true;
        return;
      }
      relink = true;
    }
  }
  RtMeshSlot& entry = SlotEntry(slot);
  if (!resources_.DeviceLost()) {
    if (mark_) mark_("rt mesh BLAS");
    krhi::ICommandList* list = resources_.RecordingTarget();
    const krhi::BufferHandle scene = resources_.Buffer(scene_vertices_);
    const krhi::BufferHandle copy = resources_.Buffer(entry.vertices);
    if (scene) {
      list->SetBufferState(scene, krhi::ResourceStates::CopySource);
      list->SetBufferState(copy, krhi::ResourceStates::CopyDest);
      list->CommitBarriers();
      std::uint64_t at = 0;
      for (const RtVertexRange& range : input.ranges) {
        if (range.count == 0) continue;
        list->CopyBuffer(copy, at * kVertexStride, scene, std::uint64_t{range.first} * kVertexStride,
                         std::uint64_t{range.count} * kVertexStride);
        at += range.count;
      }
      list->SetBufferState(scene, scene->Desc().initial_state);
      list->SetBufferState(copy, copy->Desc().initial_state);
      list->CommitBarriers();
    }
    resources_.UploadBuffer(entry.indices, Bytes(input.indices), 0);
    resources_.UploadBuffer(entry.triangle_slots, Bytes(input.triangle_slots), 0);
    krhi::BlasTriangles geometry;
    geometry.vertex_buffer = copy;
    geometry.vertex_count = vertices;
    geometry.vertex_stride = kVertexStride;
    geometry.index_buffer = resources_.Buffer(entry.indices);
    geometry.index_count = static_cast<std::uint32_t>(n);
    list->BuildBottomLevelAccelStruct(entry.blas, std::span(&geometry, 1));
    ShaderRead(*list, {entry.vertices, entry.indices, entry.triangle_slots});
  }
  entry.built = true;
  if (relink) instances_->LinkMesh(mesh_id, RtMeshBuffers{entry.vertices, entry.indices, entry.triangle_slots});
}

std::uint32_t SceneRayTracing::CreateRtDataBuffer(std::span<const std::byte> bytes, std::string_view name) {
  if (bytes.empty()) return 0;
  return MakeBuffer(resources_, bytes.size(), 4, name, true);
}

void SceneRayTracing::BuildMeshBlas(const MeshData& mesh, std::uint32_t first_meshlet, std::uint32_t base_vertex) {
  if (!setup_.enabled || instances_ == nullptr) return;
  const RtMeshTriangles triangles = FinestTriangles(mesh, base_vertex);
  if (triangles.indices.empty()) return;
  const auto n = static_cast<std::uint32_t>(triangles.indices.size());
  const auto t = static_cast<std::uint32_t>(triangles.triangle_slots.size());
  const auto index_bytes = Bytes(std::span<const std::uint32_t>(triangles.indices));
  const auto slot_bytes = Bytes(std::span<const std::uint32_t>(triangles.triangle_slots));
  const std::uint32_t indices = CreateRtDataBuffer(index_bytes, "rt indices");
  const std::uint32_t slots = CreateRtDataBuffer(slot_bytes, "rt triangle slots");
  krhi::AccelStructHandle blas;
  if (indices != 0 && slots != 0) {
    resources_.UploadBuffer(indices, index_bytes, 0);
    resources_.UploadBuffer(slots, slot_bytes, 0);
    blas = MakeBlas(*resources_.Device(), t, setup_.vertex_capacity, "mesh BLAS");
  }
  if (!blas) {
    if (indices != 0) resources_.DestroyBuffer(indices);
    if (slots != 0) resources_.DestroyBuffer(slots);
    return;
  }
  if (!resources_.DeviceLost()) {
    krhi::BlasTriangles geometry;
    geometry.vertex_buffer = resources_.Buffer(scene_vertices_);
    geometry.vertex_count = setup_.vertex_capacity;
    geometry.vertex_stride = kVertexStride;
    geometry.index_buffer = resources_.Buffer(indices);
    geometry.index_count = n;
    krhi::ICommandList* list = resources_.RecordingTarget();
    list->BuildBottomLevelAccelStruct(blas, std::span(&geometry, 1));
    ShaderRead(*list, {scene_vertices_, indices, slots});
  }
  const std::int32_t slot = instances_->LinkMesh(first_meshlet, RtMeshBuffers{0, indices, slots});
  ReleaseSlot(slot);  // a structure kept under the same mesh before is replaced
  RtMeshSlot& entry = SlotEntry(slot);
  entry.blas = std::move(blas);
  entry.indices = indices;
  entry.triangle_slots = slots;
  entry.built = true;
  entry.in_use = true;
}

void SceneRayTracing::RecordSceneTlas(krhi::ICommandList& list, const std::array<double, 3>& origin) {
  if (!tlas_) return;
  traced_.clear();
  if (instances_ != nullptr) {
    for (const RtInstance& instance : instances_->Instances()) {
      TlasSceneInstance traced;
      traced.mesh_slot = instance.mesh_slot;
      std::copy(std::begin(instance.rotation), std::end(instance.rotation), traced.rotation.begin());
      traced.scale = instance.scale;
      std::copy(std::begin(instance.position), std::end(instance.position), traced.position.begin());
      traced_.push_back(traced);
    }
  }
  traced_meshes_.clear();
  for (const RtMeshSlot& mesh : meshes_) traced_meshes_.push_back({mesh.in_use && mesh.built && mesh.blas, mesh.blas});
  tlas_->Record(list, origin, traced_, traced_meshes_, placements_, mark_);
}

void SceneRayTracing::CreateSceneTlasPass(kecs::world& world, std::function<std::array<double, 3>()> origin) {
  if (!setup_.enabled) return;
  render::CreateSceneTlasPass(world, [this, origin = std::move(origin)](const graph::PassContext& context) {
    if (context.commandList == nullptr) return;
    RecordSceneTlas(*context.commandList, origin ? origin() : std::array<double, 3>{});
  });
}

}  // namespace kemlin::render
