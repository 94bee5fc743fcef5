#include "engine/render/internal/scene_meshlet_pass.h"

#include <cstring>
#include <span>

#include "engine/render/internal/draw_commands.h"
#include "engine/render/shaders/hiz_reduce.h"
#include "engine/render/shaders/meshlet_rules.h"

namespace kemlin::render {
namespace {

using krhi::ResourceStates;

template <class T>
std::span<const std::byte> Bytes(const T& value) {
  return std::as_bytes(std::span<const T>(&value, 1));
}

void Mark(const SceneBreadcrumb& breadcrumb, std::string_view label) {
  if (breadcrumb) breadcrumb(label);
}

krhi::Viewport ViewportOf(const MeshletSceneTarget& target) {
  return {0, static_cast<float>(target.width), 0, static_cast<float>(target.height), 0, 1};
}

// The indirect draw of the vertex path: every surviving task is one instance of 372
// vertices; the cull counts the instances.
constexpr std::array<std::uint32_t, 4> kDrawArgsReset{shader::kMeshletVertexPathVertices, 0, 0, 0};
// An empty view dispatches no group.
constexpr std::array<std::uint32_t, 4> kStaticArgsReset{0, 1, 1, 0};
// The assemblies' meshlet launch sits after their own dispatch arguments.
constexpr std::uint64_t kAssemblyTaskArgsOffset = 16;

}  // namespace

std::uint32_t MeshletTaskGroups(std::uint32_t tasks) {
  return (tasks + shader::kMeshletTasksPerGroup - 1) / shader::kMeshletTasksPerGroup;
}
std::uint32_t InstanceCullGroups(std::uint32_t instance_slots) { return (instance_slots + 63) / 64; }

// ---- depth pyramid ----

krhi::TextureDesc DepthPyramid::TextureFor(std::uint32_t depth_width, std::uint32_t depth_height) {
  const PyramidSize size = DepthPyramidSize(depth_width, depth_height);
  krhi::TextureDesc desc;
  desc.width = size.width;
  desc.height = size.height;
  desc.mip_levels = size.mips;
  desc.format = krhi::Format::R32_FLOAT;
  desc.debug_name = "hiz";
  desc.is_uav = true;
  desc.initial_state = ResourceStates::ShaderResource;
  desc.keep_initial_state = true;
  return desc;
}

DepthPyramid::DepthPyramid(krhi::ComputePipelineHandle pipeline, std::array<krhi::BufferHandle, kMaxMips> constants,
                           std::array<std::uint32_t, kMaxMips> constants_read)
    : pipeline_(std::move(pipeline)), constants_(std::move(constants)), constants_read_(constants_read) {}

void DepthPyramid::Resize(krhi::TextureHandle depth, krhi::TextureHandle pyramid, const Slots& slots) {
  if (!pipeline_) return;
  depth_ = std::move(depth);
  pyramid_ = std::move(pyramid);
  slots_ = slots;
  size_ = depth_ ? DepthPyramidSize(depth_->Desc().width, depth_->Desc().height) : PyramidSize{};
  constants_stale_ = true;
}

void DepthPyramid::Record(krhi::ICommandList& list, const krhi::DescriptorTableHandle& bindless,
                          std::uint32_t frame_constants) {
  if (!Ready()) return;
  const std::vector<PyramidStep> steps = DepthPyramidSteps(depth_->Desc().width, depth_->Desc().height);
  if (constants_stale_) {
    for (std::uint32_t i = 0; i < steps.size(); ++i) {
      if (!constants_[i]) continue;
      shader::HizReduce record{};
      record.src_index = i == 0 ? slots_.depth_read : slots_.mip_read[i - 1];
      record.dst_index = slots_.mip_write[i];
      record.src_width = steps[i].src_width;
      record.src_height = steps[i].src_height;
      record.dst_width = steps[i].dst_width;
      record.dst_height = steps[i].dst_height;
      list.WriteBuffer(constants_[i], Bytes(record), 0);
      list.SetBufferState(constants_[i], ResourceStates::ConstantBuffer);
    }
    constants_stale_ = false;
  }
  list.SetTextureState(depth_, krhi::kAllSubresources, ResourceStates::ShaderResource);
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    const krhi::TextureSubresourceSet mip{i, 1, 0, 1};
    list.SetTextureState(pyramid_, mip, ResourceStates::UnorderedAccess);
    krhi::ComputeState state;
    state.pipeline = pipeline_;
    state.descriptors = bindless;
    list.SetComputeState(state);
    const PassPush push{frame_constants, 0, constants_read_[i], 0};
    list.SetPushConstants(Bytes(push));
    list.Dispatch(steps[i].groups_x, steps[i].groups_y, 1);
    list.SetTextureState(pyramid_, mip, ResourceStates::ShaderResource);
  }
  // The late phase draws into the depth target again.
  list.SetTextureState(depth_, krhi::kAllSubresources, ResourceStates::DepthWrite);
  list.CommitBarriers();
}

// ---- meshlet scene ----

void MeshletScenePass::Push(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene) {
  const PassPush push{frame_constants, 0, scene, 0};
  list.SetPushConstants(Bytes(push));
}

void MeshletScenePass::SetBuffer(krhi::ICommandList& list, const krhi::BufferHandle& buffer,
                                 krhi::ResourceStates state) {
  if (buffer) list.SetBufferState(buffer, state);
}

void MeshletScenePass::CullInstances(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                                     std::uint32_t instance_slots, const SceneBreadcrumb& breadcrumb) {
  if (!pipelines_.instance_test || !pipelines_.task_list || !buffers_.static_tasks_args ||
      !buffers_.static_tasks_in_view)
    return;
  list.WriteBuffer(buffers_.static_tasks_args, Bytes(kStaticArgsReset), 0);
  list.WriteBuffer(buffers_.static_tasks_in_view, Bytes(std::uint32_t{0}), 0);
  for (const krhi::BufferHandle* buffer :
       {&buffers_.static_tasks_args, &buffers_.static_tasks_in_view, &buffers_.instance_visibility,
        &buffers_.instances_listed, &buffers_.instance_group_tasks})
    SetBuffer(list, *buffer, ResourceStates::UnorderedAccess);
  Mark(breadcrumb, "instance cull");
  const std::uint32_t groups = InstanceCullGroups(instance_slots);
  krhi::ComputeState state;
  state.pipeline = pipelines_.instance_test;
  state.descriptors = bindless_;
  list.SetComputeState(state);
  Push(list, frame_constants, scene);
  if (groups > 0) list.Dispatch(groups, 1, 1);
  // The task-list builder reads what the instance test wrote.
  SetBuffer(list, buffers_.instances_listed, ResourceStates::UnorderedAccess);
  SetBuffer(list, buffers_.instance_group_tasks, ResourceStates::UnorderedAccess);
  state.pipeline = pipelines_.task_list;
  list.SetComputeState(state);
  Push(list, frame_constants, scene);
  if (groups > 0) list.Dispatch(groups, 1, 1);
  SetBuffer(list, buffers_.static_tasks_args, ResourceStates::IndirectArgument);
  SetBuffer(list, buffers_.static_tasks_in_view, ResourceStates::ShaderResource);
  list.CommitBarriers();
}

void MeshletScenePass::DrawMeshletScene(krhi::ICommandList& list, std::uint32_t frame_constants, std::uint32_t scene,
                                        MeshletDrawKind kind, std::uint32_t task_count,
                                        const MeshletSceneTarget& target, const SceneBreadcrumb& breadcrumb) {
  if (kind != MeshletDrawKind::Assemblies && task_count == 0) return;
  if (!pipelines_.meshlet) {
    CullAndDrawMeshlets(list, frame_constants, scene, pipelines_.meshlet_draw, kind, task_count, target, breadcrumb);
    return;
  }
  krhi::MeshletState state;
  state.pipeline = pipelines_.meshlet;
  state.descriptors = bindless_;
  state.targets = target.targets;
  state.viewport = ViewportOf(target);
  switch (kind) {
    case MeshletDrawKind::InView:
      if (!buffers_.static_tasks_args) return;
      Mark(breadcrumb, "meshlet scene, instances in view (mesh shaders)");
      state.indirect_params = buffers_.static_tasks_args;
      list.SetMeshletState(state);
      Push(list, frame_constants, scene);
      list.DispatchMeshIndirect(0, 1);
      break;
    case MeshletDrawKind::AllStatic:
      Mark(breadcrumb, "meshlet scene (mesh shaders)");
      list.SetMeshletState(state);
      Push(list, frame_constants, scene);
      list.DispatchMesh(MeshletTaskGroups(task_count), 1, 1);
      break;
    case MeshletDrawKind::Assemblies:
      if (!buffers_.assembly_args) return;
      Mark(breadcrumb, "meshlet scene, assemblies (mesh shaders)");
      state.indirect_params = buffers_.assembly_args;
      list.SetMeshletState(state);
      Push(list, frame_constants, scene);
      list.DispatchMeshIndirect(kAssemblyTaskArgsOffset, 1);
      break;
  }
}

void MeshletScenePass::CullAndDrawMeshlets(krhi::ICommandList& list, std::uint32_t frame_constants,
                                           std::uint32_t scene, const krhi::GraphicsPipelineHandle& draw,
                                           MeshletDrawKind kind, std::uint32_t task_count,
                                           const MeshletSceneTarget& target, const SceneBreadcrumb& breadcrumb) {
  if (!draw || !pipelines_.meshlet_cull || !buffers_.draw_args || !buffers_.draw_tasks) return;
  const krhi::BufferHandle& indirect =
      kind == MeshletDrawKind::InView ? buffers_.static_tasks_args : buffers_.assembly_args;
  if (kind != MeshletDrawKind::AllStatic && !indirect) return;
  list.WriteBuffer(buffers_.draw_args, Bytes(kDrawArgsReset), 0);
  SetBuffer(list, buffers_.draw_args, ResourceStates::UnorderedAccess);
  SetBuffer(list, buffers_.draw_tasks, ResourceStates::UnorderedAccess);
  const bool sway = inside_pass_ && buffers_.sway_table && buffers_.sway_cache;
  if (sway) {
    SetBuffer(list, buffers_.sway_table, ResourceStates::UnorderedAccess);
    SetBuffer(list, buffers_.sway_cache, ResourceStates::UnorderedAccess);
  }
  krhi::ComputeState cull;
  cull.pipeline = pipelines_.meshlet_cull;
  cull.descriptors = bindless_;
  switch (kind) {
    case MeshletDrawKind::InView:
      Mark(breadcrumb, "meshlet cull, instances in view");
      cull.indirect_params = indirect;
      list.SetComputeState(cull);
      Push(list, frame_constants, scene);
      list.DispatchIndirect(0);
      break;
    case MeshletDrawKind::Assemblies:
      Mark(breadcrumb, "meshlet cull, assemblies");
      cull.indirect_params = indirect;
      list.SetComputeState(cull);
      Push(list, frame_constants, scene);
      list.DispatchIndirect(kAssemblyTaskArgsOffset);
      break;
    case MeshletDrawKind::AllStatic:
      Mark(breadcrumb, "meshlet cull");
      list.SetComputeState(cull);
      Push(list, frame_constants, scene);
      if (task_count > 0) list.Dispatch(MeshletTaskGroups(task_count), 1, 1);
      break;
  }
  SetBuffer(list, buffers_.draw_args, ResourceStates::IndirectArgument);
  SetBuffer(list, buffers_.draw_tasks, ResourceStates::ShaderResource);
  if (sway) {
    SetBuffer(list, buffers_.sway_table, ResourceStates::ShaderResource);
    SetBuffer(list, buffers_.sway_cache, ResourceStates::ShaderResource);
  }
  Mark(breadcrumb, "meshlet draw (indirect)");
  krhi::GraphicsState state;
  state.pipeline = draw;
  state.descriptors = bindless_;
  state.targets = target.targets;
  state.viewport = ViewportOf(target);
  state.indirect_params = buffers_.draw_args;
  list.SetGraphicsState(state);
  Push(list, frame_constants, scene);
  list.DrawIndirect(0, 1);
}

void MeshletScenePass::DrawShadowCasters(krhi::ICommandList& list, std::uint32_t frame_constants,
                                         std::uint32_t scene, std::uint32_t instance_slots,
                                         const krhi::MeshletPipelineHandle& mesh_casters,
                                         const krhi::GraphicsPipelineHandle& vertex_casters,
                                         const MeshletSceneTarget& target, const SceneBreadcrumb& breadcrumb) {
  if (!mesh_casters && !vertex_casters) return;
  CullInstances(list, frame_constants, scene, instance_slots, breadcrumb);
  SetBuffer(list, buffers_.stream_requests, ResourceStates::UnorderedAccess);
  if (mesh_casters) {
    if (buffers_.static_tasks_args) {
      krhi::MeshletState state;
      state.pipeline = mesh_casters;
      state.descriptors = bindless_;
      state.targets = target.targets;
      state.viewport = ViewportOf(target);
      state.indirect_params = buffers_.static_tasks_args;
      list.SetMeshletState(state);
      Push(list, frame_constants, scene);
      list.DispatchMeshIndirect(0, 1);
    }
  } else {
    // The task count only sizes the all-tasks launch, which casters never use.
    CullAndDrawMeshlets(list, frame_constants, scene, vertex_casters, MeshletDrawKind::InView, 1, target, breadcrumb);
  }
  SetBuffer(list, buffers_.stream_requests, ResourceStates::ShaderResource);
  list.CommitBarriers();
}

void MeshletScenePass::Record(krhi::ICommandList& list, const MeshletSceneFrame& frame, DepthPyramid* pyramid,
                              const SceneBreadcrumb& breadcrumb) {
  if (frame.task_count == 0 && !frame.assemblies) return;
  inside_pass_ = true;
  if (buffers_.scene_stats) {
    const std::array<std::uint32_t, 4> zero{};
    list.WriteBuffer(buffers_.scene_stats, Bytes(zero), 0);
    list.SetBufferState(buffers_.scene_stats, ResourceStates::UnorderedAccess);
  }
  if (buffers_.sway_table) {
    list.ClearBufferUInt(buffers_.sway_table, 0);
    SetBuffer(list, buffers_.sway_table, ResourceStates::UnorderedAccess);
    SetBuffer(list, buffers_.sway_cache, ResourceStates::UnorderedAccess);
  }
  SetBuffer(list, buffers_.meshlet_visibility, ResourceStates::UnorderedAccess);
  SetBuffer(list, buffers_.stream_requests, ResourceStates::UnorderedAccess);
  list.CommitBarriers();
  if (frame.assemblies && frame.cull_assemblies) frame.cull_assemblies(list);

  const std::uint32_t fc = frame.frame_constants;
  const bool statics = frame.task_count > 0;
  if (frame.occlusion_culling && pyramid != nullptr && pyramid->Ready()) {
    if (statics) CullInstances(list, fc, frame.scene_early, frame.instance_slots, breadcrumb);
    DrawMeshletScene(list, fc, frame.scene_early, MeshletDrawKind::InView, frame.task_count, frame.target,
                     breadcrumb);
    Mark(breadcrumb, "hi-z build");
    pyramid->Record(list, bindless_, fc);
    SetBuffer(list, buffers_.meshlet_visibility, ResourceStates::UnorderedAccess);
    SetBuffer(list, buffers_.stream_requests, ResourceStates::UnorderedAccess);
    if (statics) CullInstances(list, fc, frame.scene_late, frame.instance_slots, breadcrumb);
    DrawMeshletScene(list, fc, frame.scene_late, MeshletDrawKind::InView, frame.task_count, frame.target,
                     breadcrumb);
    if (frame.assemblies) {
      SetBuffer(list, buffers_.stream_requests, ResourceStates::UnorderedAccess);
      DrawMeshletScene(list, fc, frame.scene_assemblies_late, MeshletDrawKind::Assemblies, frame.task_count,
                       frame.target, breadcrumb);
    }
  } else {
    if (statics) CullInstances(list, fc, frame.scene, frame.instance_slots, breadcrumb);
    DrawMeshletScene(list, fc, frame.scene, MeshletDrawKind::InView, frame.task_count, frame.target, breadcrumb);
    if (frame.assemblies)
      DrawMeshletScene(list, fc, frame.scene_assemblies, MeshletDrawKind::Assemblies, frame.task_count,
                       frame.target, breadcrumb);
  }

  for (const krhi::BufferHandle* buffer : {&buffers_.scene_stats, &buffers_.meshlet_visibility, &buffers_.sway_table,
                                           &buffers_.sway_cache, &buffers_.stream_requests})
    SetBuffer(list, *buffer, ResourceStates::ShaderResource);
  list.CommitBarriers();
  inside_pass_ = false;
}

}  // namespace kemlin::render
