#pragma once

// Assemblies: rigid groups of meshes kept as one GPU record with a run of part records,
// and their placed copies, behind generation-checked handles (low 20 bits slot + 1, high
// 12 bits the slot's generation). The GPU culls and expands the copies each frame.

#include <cstdint>
#include <vector>

#include "engine/render/api/records.h"
#include "engine/render/api/scene_records.h"
#include "engine/render/internal/scene_geometry.h"
#include "engine/render/shaders/scene_blocks.h"

namespace kemlin::render {

class GpuResources;

inline constexpr std::uint32_t kNoAssembly = 0xFFFFFFFFu;

// The GPU records, as the scene shaders declare them.
using AssemblyGpu = blocks::AssemblyGpu;
using AssemblyPartGpu = blocks::AssemblyPartGpu;
using AssemblyInstanceGpu = blocks::AssemblyInstanceGpu;

struct SceneAssemblyBuffers {
  std::uint32_t assemblies = 0;  // "assemblies"; 0: assemblies are off
  std::uint32_t parts = 0;       // "assembly parts"
  std::uint32_t instances = 0;   // "assembly instances"
};

class SceneAssemblies {
 public:
  SceneAssemblies(GpuResources& resources, const SceneGeometry& geometry, std::uint32_t max_assemblies,
                  std::uint32_t max_parts, std::uint32_t max_instances, const SceneAssemblyBuffers& buffers);

  std::uint32_t Create(const AssemblyDesc& desc);
  void Destroy(std::uint32_t assembly);
  // Destroys every assembly that uses the mesh (as a part or as its proxy).
  void DestroyUsing(std::uint32_t first_meshlet);
  std::uint32_t AddInstance(std::uint32_t assembly, const AssemblyTransform& transform);
  void MoveInstance(std::uint32_t instance, const AssemblyTransform& transform);
  void RemoveInstance(std::uint32_t instance);

  std::uint32_t LiveInstances() const { return live_; }
  std::uint32_t InstanceHighWater() const { return static_cast<std::uint32_t>(instance_assembly_.size()); }
  const PartRangeAllocator& Parts() const { return parts_; }

 private:
  struct Record {
    bool in_use = false;
    std::uint32_t first_part = 0;
    std::uint32_t part_count = 0;
    std::vector<std::uint32_t> keys;
  };
  // The slot of a valid handle, else -1.
  std::int64_t Slot(std::uint32_t handle, const std::vector<std::uint32_t>& generations) const;
  void FreeInstance(std::uint32_t slot);
  void DestroySlot(std::uint32_t slot);
  void WriteInstance(std::uint32_t slot, std::uint32_t assembly, const AssemblyTransform& transform);

  GpuResources& resources_;
  const SceneGeometry& geometry_;
  std::uint32_t max_assemblies_;
  std::uint32_t max_instances_;
  SceneAssemblyBuffers buffers_;
  PartRangeAllocator parts_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> generations_;
  std::vector<std::uint32_t> free_assemblies_;
  std::vector<std::uint32_t> instance_assembly_;
  std::vector<std::uint32_t> instance_generations_;
  std::vector<std::uint32_t> free_instances_;
  std::uint32_t live_ = 0;
};

}  // namespace kemlin::render
