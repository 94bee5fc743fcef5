#include "engine/render/internal/scene_assemblies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_instances.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kSlotBits = 20;
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;

template <class T>
std::span<const std::byte> BytesOf(const T& value) {
  return std::as_bytes(std::span<const T>(&value, 1));
}

std::uint32_t Handle(std::uint32_t slot, std::uint32_t generation) {
  return ((generation & 0xFFFu) << kSlotBits) | (slot + 1);
}

// A free slot: no assembly, so the culling skips it.
AssemblyInstanceGpu BlankInstance() {
  AssemblyInstanceGpu blank{};
  blank.scale = 1.0f;
  blank.assembly = kNoAssembly;
  blank.rotation = blocks::vec4{0.0f, 0.0f, 0.0f, 1.0f};
  return blank;
}

}  // namespace

SceneAssemblies::SceneAssemblies(GpuResources& resources, const SceneGeometry& geometry, std::uint32_t max_assemblies,
                                 std::uint32_t max_parts, std::uint32_t max_instances,
                                 const SceneAssemblyBuffers& buffers)
    : resources_(resources),
      geometry_(geometry),
      max_assemblies_(std::min(max_assemblies, kSlotMask - 1)),
      max_instances_(std::min(max_instances, kSlotMask - 1)),
      buffers_(buffers),
      parts_(max_parts) {}

std::int64_t SceneAssemblies::Slot(std::uint32_t handle, const std::vector<std::uint32_t>& generations) const {
  const std::uint32_t index = handle & kSlotMask;
  if (index == 0 || index > generations.size()) return -1;
  const std::uint32_t slot = index - 1;
  if ((generations[slot] & 0xFFFu) != handle >> kSlotBits) return -1;
  return slot;
}

std::uint32_t SceneAssemblies::Create(const AssemblyDesc& desc) {
  if (buffers_.assemblies == 0) return 0;
  if (desc.part_count == 0 && desc.proxy_meshlet_count == 0) return 0;
  if (desc.part_count != 0 && desc.parts == nullptr) return 0;
  if (free_assemblies_.empty() && records_.size() >= max_assemblies_) {
    PrintLine("render: max_assemblies reached");
    return 0;
  }
  const std::span<const AssemblyPartDesc> parts(desc.parts, desc.part_count);
  if (std::any_of(parts.begin(), parts.end(), [](const AssemblyPartDesc& p) { return p.meshlet_count == 0; }))
    return 0;
  std::int64_t first = 0;
  if (!parts.empty()) {
    first = parts_.Allocate(parts.size());
    if (first < 0) {
      PrintLine("render: max_assembly_parts reached");
      return 0;
    }
  }

  Record record;
  record.in_use = true;
  record.first_part = static_cast<std::uint32_t>(first);
  record.part_count = static_cast<std::uint32_t>(parts.size());
  std::vector<AssemblyPartGpu> gpu_parts(parts.size(), AssemblyPartGpu{});
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const AssemblyPartDesc& in = parts[i];
    AssemblyPartGpu& out = gpu_parts[i];
    out.position = blocks::vec3{in.position[0], in.position[1], in.position[2]};
    out.scale = in.scale;
    out.rotation = blocks::vec4{in.rotation[0], in.rotation[1], in.rotation[2], in.rotation[3]};
    // The part's sphere is centred on its position.
    out.center = out.position;
    out.radius = geometry_.OriginRadius(in.first_meshlet) * in.scale;
    out.first_meshlet = in.first_meshlet;
    out.meshlet_count = in.meshlet_count;
    out.material_offset = in.material_offset;
    record.keys.push_back(in.first_meshlet);
    const float c[3] = {out.center.x, out.center.y, out.center.z};
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], c[axis] - out.radius);
      hi[axis] = std::max(hi[axis], c[axis] + out.radius);
    }
  }
  const bool proxy = desc.proxy_meshlet_count != 0;
  const float proxy_radius = proxy ? geometry_.OriginRadius(desc.proxy_first_meshlet) : 0.0f;
  if (proxy) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], -proxy_radius);
      hi[axis] = std::max(hi[axis], proxy_radius);
    }
    record.keys.push_back(desc.proxy_first_meshlet);
  }
  AssemblyGpu gpu{};
  gpu.center = blocks::vec3{0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), 0.5f * (lo[2] + hi[2])};
  const auto distance = [&gpu](blocks::vec3 p) {
    const float dx = p.x - gpu.center.x;
    const float dy = p.y - gpu.center.y;
    const float dz = p.z - gpu.center.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  float radius = 0.0f;
  for (const AssemblyPartGpu& part : gpu_parts) radius = std::max(radius, distance(part.center) + part.radius);
  if (proxy) radius = std::max(radius, distance(blocks::vec3{0.0f, 0.0f, 0.0f}) + proxy_radius);
  gpu.radius = radius;
  gpu.first_part = record.first_part;
  gpu.part_count = record.part_count;
  gpu.proxy_first_meshlet = desc.proxy_first_meshlet;
  gpu.proxy_meshlet_count = desc.proxy_meshlet_count;
  gpu.proxy_error = desc.proxy_error;
  gpu.proxy_material_offset = desc.proxy_material_offset;

  std::uint32_t slot = 0;
  if (!free_assemblies_.empty()) {
    slot = free_assemblies_.back();
    free_assemblies_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(records_.size());
    records_.emplace_back();
    generations_.push_back(0);
  }
  records_[slot] = std::move(record);
  if (!gpu_parts.empty()) {
    resources_.UploadBuffer(buffers_.parts, std::as_bytes(std::span<const AssemblyPartGpu>(gpu_parts)),
                            std::uint64_t{gpu.first_part} * sizeof(AssemblyPartGpu));
  }
  resources_.UploadBuffer(buffers_.assemblies, BytesOf(gpu), std::uint64_t{slot} * sizeof(AssemblyGpu));
  return Handle(slot, generations_[slot]);
}

void SceneAssemblies::FreeInstance(std::uint32_t slot) {
  instance_assembly_[slot] = kNoAssembly;
  ++instance_generations_[slot];
  free_instances_.push_back(slot);
  --live_;
  const AssemblyInstanceGpu blank = BlankInstance();
  resources_.UploadBuffer(buffers_.instances, BytesOf(blank), std::uint64_t{slot} * sizeof(AssemblyInstanceGpu));
}

void SceneAssemblies::DestroySlot(std::uint32_t slot) {
  for (std::uint32_t i = 0; i < instance_assembly_.size(); ++i) {
    if (instance_assembly_[i] == slot) FreeInstance(i);
  }
  Record& record = records_[slot];
  if (record.part_count != 0) parts_.Free(record.first_part, record.part_count);
  record = Record{};
  ++generations_[slot];
  free_assemblies_.push_back(slot);
}

void SceneAssemblies::Destroy(std::uint32_t assembly) {
  const std::int64_t slot = Slot(assembly, generations_);
  if (slot < 0 || !records_[slot].in_use) return;
  DestroySlot(static_cast<std::uint32_t>(slot));
}

void SceneAssemblies::DestroyUsing(std::uint32_t first_meshlet) {
  for (std::uint32_t slot = 0; slot < records_.size(); ++slot) {
    const Record& record = records_[slot];
    if (record.in_use && std::find(record.keys.begin(), record.keys.end(), first_meshlet) != record.keys.end())
      DestroySlot(slot);
  }
}

void SceneAssemblies::WriteInstance(std::uint32_t slot, std::uint32_t assembly, const AssemblyTransform& t) {
  AssemblyInstanceGpu gpu = BlankInstance();
  SplitPosition(t.position, gpu.position_hi, gpu.position_lo);
  gpu.scale = t.scale;
  gpu.assembly = assembly;
  gpu.rotation = blocks::vec4{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
  gpu.material_base = t.material_base;
  resources_.UploadBuffer(buffers_.instances, BytesOf(gpu), std::uint64_t{slot} * sizeof(AssemblyInstanceGpu));
}

std::uint32_t SceneAssemblies::AddInstance(std::uint32_t assembly, const AssemblyTransform& transform) {
  const std::int64_t found = Slot(assembly, generations_);
  if (found < 0 || !records_[found].in_use) return 0;
  const auto owner = static_cast<std::uint32_t>(found);
  std::uint32_t slot = 0;
  if (!free_instances_.empty()) {
    slot = free_instances_.back();
    free_instances_.pop_back();
    instance_assembly_[slot] = owner;
  } else if (instance_assembly_.size() < max_instances_) {
    slot = static_cast<std::uint32_t>(instance_assembly_.size());
    instance_assembly_.push_back(owner);
    instance_generations_.push_back(0);
  } else {
    return 0;
  }
  ++live_;
  WriteInstance(slot, owner, transform);
  return Handle(slot, instance_generations_[slot]);
}

void SceneAssemblies::MoveInstance(std::uint32_t instance, const AssemblyTransform& transform) {
  const std::int64_t slot = Slot(instance, instance_generations_);
  if (slot < 0 || instance_assembly_[slot] == kNoAssembly) return;
  WriteInstance(static_cast<std::uint32_t>(slot), instance_assembly_[slot], transform);
}

void SceneAssemblies::RemoveInstance(std::uint32_t instance) {
  const std::int64_t slot = Slot(instance, instance_generations_);
  if (slot < 0 || instance_assembly_[slot] == kNoAssembly) return;
  FreeInstance(static_cast<std::uint32_t>(slot));
}

}  // namespace kemlin::render
