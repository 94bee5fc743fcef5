#pragma once

// What the "MeshletScene" pass records: per-instance culling, the meshlet culling and
// drawing chain of either launch path (task and mesh shaders, or a compute cull feeding one
// indirect vertex draw), and two-phase occlusion with the depth pyramid rebuilt between
// the phases. The recorder borrows every pipeline and buffer it records with; a missing
// pipeline turns its step into nothing, so a frame never stops on it.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/render/internal/scene_layout.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

using SceneBreadcrumb = std::function<void(std::string_view)>;

// The hierarchical depth pyramid over the scene depth: a power-of-two R32_FLOAT texture
// whose every texel holds the farthest depth below it, rebuilt one mip per dispatch.
class DepthPyramid {
 public:
  static constexpr std::uint32_t kMaxMips = 16;

  // The pyramid texture for a depth target of this size ("hiz", read in shaders between
  // its mips' reductions).
  static krhi::TextureDesc TextureFor(std::uint32_t depth_width, std::uint32_t depth_height);

  // Bindless descriptors of one pyramid: the depth target read, and each mip read alone
  // and written alone.
  struct Slots {
    std::uint32_t depth_read = 0;
    std::array<std::uint32_t, kMaxMips> mip_read{};
    std::array<std::uint32_t, kMaxMips> mip_write{};
  };

  // The "hiz_cs" pipeline and its 16 "hiz pass" constant buffers with their descriptors.
  // Without a pipeline the pyramid is never ready and records nothing.
  DepthPyramid(krhi::ComputePipelineHandle pipeline, std::array<krhi::BufferHandle, kMaxMips> constants,
               std::array<std::uint32_t, kMaxMips> constants_read);

  // A new or resized depth target and the pyramid texture made for it (`TextureFor`);
  // the per-mip records are rewritten at the next recording.
  void Resize(krhi::TextureHandle depth, krhi::TextureHandle pyramid, const Slots& slots);

  bool Ready() const { return pipeline_ && depth_ && pyramid_; }
  PyramidSize Size() const { return size_; }
  const krhi::TextureHandle& Texture() const { return pyramid_; }

  // Reduces every mip from the one before (mip 0 from the depth target), pushing
  // `frame_constants` with each mip's record.
  void Record(krhi::ICommandList& list, const krhi::DescriptorTableHandle& bindless, std::uint32_t frame_constants);

 private:
  krhi::ComputePipelineHandle pipeline_;
  std::array<krhi::BufferHandle, kMaxMips> constants_;
  std::array<std::uint32_t, kMaxMips> constants_read_{};
  krhi::TextureHandle depth_;
  krhi::TextureHandle pyramid_;
  Slots slots_;
  PyramidSize size_;
  bool constants_stale_ = false;
};

struct MeshletScenePipelines {
  krhi::ComputePipelineHandle instance_test;  // one thread per instance slot, 64 a group
  krhi::ComputePipelineHandle task_list;      // the tasks of the listed instances
  krhi::MeshletPipelineHandle meshlet;        // task, mesh and pixel stages; none without mesh shaders
  krhi::ComputePipelineHandle meshlet_cull;   // the vertex path's cull
  krhi::GraphicsPipelineHandle meshlet_draw;  // the vertex path's draw
};

struct MeshletSceneBuffers {
  krhi::BufferHandle static_tasks_args;  // {groups, 1, 1, spare}
  krhi::BufferHandle static_tasks_in_view;
  krhi::BufferHandle instance_visibility;
  krhi::BufferHandle instances_listed;
  krhi::BufferHandle instance_group_tasks;
  krhi::BufferHandle draw_args;   // vertex path: {vertices, instances, first vertex, first instance}
  krhi::BufferHandle draw_tasks;  // vertex path: the surviving tasks
  krhi::BufferHandle assembly_args;
  krhi::BufferHandle scene_stats;
  krhi::BufferHandle meshlet_visibility;
  krhi::BufferHandle sway_table;  // none until sway is published
  krhi::BufferHandle sway_cache;
  krhi::BufferHandle stream_requests;  // none without geometry streaming
};

// Where a draw lands: the visibility target with the scene depth.
struct MeshletSceneTarget {
  krhi::RenderTargets targets;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the tasks come from: 0 every static task, 1 the static tasks of the instances in
// view, 2 the assemblies' tasks.
enum class MeshletDrawKind : std::uint8_t { AllStatic = 0, InView = 1, Assemblies = 2 };

// One frame of the pass. The scene blocks are bindless read indices of the `Scene` copies
// (phase 0, early, late, and the assembly blocks); `frame_constants` the frame's.
struct MeshletSceneFrame {
  std::uint32_t frame_constants = 0;
  std::uint32_t scene = 0;
  std::uint32_t scene_early = 0;
  std::uint32_t scene_late = 0;
  std::uint32_t scene_assemblies = 0;
  std::uint32_t scene_assemblies_late = 0;
  std::uint32_t task_count = 0;      // static tasks
  std::uint32_t instance_slots = 0;  // highest used slot + 1
  bool assemblies = false;
  bool occlusion_culling = true;
  MeshletSceneTarget target;
  // The assemblies' culling and expansion, recorded before any meshlet is drawn.
  std::function<void(krhi::ICommandList&)> cull_assemblies;
};

class MeshletScenePass {
 public:
  MeshletScenePass(MeshletScenePipelines pipelines, MeshletSceneBuffers buffers, krhi::DescriptorTableHandle bindless)
      : pipelines_(std::move(pipelines)), buffers_(std::move(buffers)), bindless_(std::move(bindless)) {}

  MeshletSceneBuffers& Buffers() { return buffers_; }

  // The whole pass; `pyramid` may be null (no occlusion).
  void Record(krhi::ICommandList& list, const MeshletSceneFrame& frame, DepthPyramid* pyramid,
              const SceneBreadcrumb& breadcrumb);

  // Lists the instances in view of the block `scene` and their tasks.
  void CullInstances(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                     std::uint32_t instance_slots, const SceneBreadcrumb& breadcrumb);
  void DrawMeshletScene(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                        MeshletDrawKind kind, std::uint32_t task_count, const MeshletSceneTarget& target,
                        const SceneBreadcrumb& breadcrumb);
  // The path without mesh shaders, drawing with `draw` (the scene's, or a shadow caster's).
  void CullAndDrawMeshlets(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                           const krhi::GraphicsPipelineHandle& draw, MeshletDrawKind kind, std::uint32_t task_count,
                           const MeshletSceneTarget& target, const SceneBreadcrumb& breadcrumb);

  // A shadow view's casters (its `Scene` block already in phase 3): its instances in view
  // drawn with the caster pipeline of the path in use.
  void DrawShadowCasters(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                         std::uint32_t instance_slots, const krhi::MeshletPipelineHandle& mesh_casters,
                         const krhi::GraphicsPipelineHandle& vertex_casters, const MeshletSceneTarget& target,
                         const SceneBreadcrumb& breadcrumb);

 private:
  void Push(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene);
  void SetBuffer(krhi::ICommandList& list, const krhi::BufferHandle& buffer, krhi::ResourceStates state);

  MeshletScenePipelines pipelines_;
  MeshletSceneBuffers buffers_;
  krhi::DescriptorTableHandle bindless_;
  bool inside_pass_ = false;  // the sway buffers turn writable around each cull
};

// Groups of one per 32 tasks, the width of a task-shader or cull group.
std::uint32_t MeshletTaskGroups(std::uint32_t tasks);
// Groups of one per 64 instance slots.
std::uint32_t InstanceCullGroups(std::uint32_t instance_slots);

}  // namespace kemlin::render
