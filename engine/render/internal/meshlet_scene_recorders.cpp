#include "engine/render/internal/meshlet_scene_recorders.h"

#include <span>
#include <string>
#include <string_view>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/internal/renderer_pipelines.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/frame_fences.h"
#include "engine/render/internal/scene_assembly_cull.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

std::uint32_t Compute(RendererCore& core, std::string_view package, std::string_view name) {
  std::string full(package);
  full += name;
  const ShaderBlobs blobs = FindShader(full);
  if (blobs.spirv.empty() && blobs.dxil.empty()) return 0;
  return core.Pipelines().CreateComputePipeline(blobs);
}

bool SameSlots(const DepthPyramid::Slots& a, const DepthPyramid::Slots& b) {
  return a.depth_read == b.depth_read && a.mip_read == b.mip_read && a.mip_write == b.mip_write;
}

}  // namespace

ScenePassUnits::ScenePassUnits(MeshletScene& scene, RendererCore& core)
    : core_(core),
      levels_(*core.Device(), core.Resources(), core.Pipelines()),
      shadows_(core.Resources(), levels_) {
  levels_.CreateShadowLevels(scene.MeshShaders(), FindShadowCasterShaders(FindShader));
  instance_test_ = Compute(core, kSceneShaderPackage, "meshlet_instances");
  task_list_ = Compute(core, kSceneShaderPackage, "meshlet_instances_list");
  hiz_ = Compute(core, kCoreShaderPackage, "hiz_cs");
  for (std::uint32_t& constants : hiz_constants_) {
    BufferDesc desc;
    desc.byte_size = 256;
    desc.name = "hiz pass";
    constants = core.Resources().CreateBuffer(desc);
  }
}

// The core may be gone by now: the buffers stay with it, as the scene's own do.
ScenePassUnits::~ScenePassUnits() = default;

void ScenePassUnits::MakeScenePass(MeshletScene& scene) {
  GpuResources& r = core_.Resources();
  const ScenePipelineIds& ids = scene.Pipelines();
  MeshletScenePipelines pipelines;
  pipelines.instance_test = core_.PipelineInfo(instance_test_).compute;
  pipelines.task_list = core_.PipelineInfo(task_list_).compute;
  pipelines.meshlet_cull = core_.PipelineInfo(ids.meshlet_cull).compute;
  // The draw pipelines have fixed state, which the pipeline description leaves out.
  PipelineView view;
  if (core_.Pipeline(ids.meshlet, view)) pipelines.meshlet = view.meshlet;
  if (core_.Pipeline(ids.meshlet_draw, view)) pipelines.meshlet_draw = view.graphics;
  const SceneBufferHandles& b = scene.Buffers();
  MeshletSceneBuffers buffers;
  buffers.static_tasks_args = r.Buffer(b.static_args);
  buffers.static_tasks_in_view = r.Buffer(b.static_tasks);
  buffers.instance_visibility = r.Buffer(b.instance_visibility);
  buffers.instances_listed = r.Buffer(b.instances_listed);
  buffers.instance_group_tasks = r.Buffer(b.instance_group_tasks);
  buffers.draw_args = r.Buffer(b.draw_args);
  buffers.draw_tasks = r.Buffer(b.draw_tasks);
  buffers.assembly_args = r.Buffer(b.assembly_args);
  buffers.scene_stats = r.Buffer(b.stats);
  buffers.meshlet_visibility = r.Buffer(b.meshlet_visibility);
  scene_pass_.emplace(std::move(pipelines), std::move(buffers), core_.GlobalTable());

  std::array<krhi::BufferHandle, DepthPyramid::kMaxMips> constants;
  std::array<std::uint32_t, DepthPyramid::kMaxMips> constants_read{};
  for (std::uint32_t i = 0; i < DepthPyramid::kMaxMips; ++i) {
    constants[i] = r.Buffer(hiz_constants_[i]);
    constants_read[i] = r.BufferReadIndex(hiz_constants_[i]);
  }
  pyramid_.emplace(core_.PipelineInfo(hiz_).compute, constants, constants_read);
}

DepthPyramid* ScenePassUnits::FitPyramid() {
  const FrameTargets& targets = core_.Targets();
  if (!targets.depth || targets.size.width == 0 || targets.size.height == 0) return nullptr;
  GpuResources& r = core_.Resources();
  bool changed = false;
  if (targets.depth != pyramid_depth_ || !pyramid_texture_) {
    // The old pyramid may still be read by a frame in flight.
    if (pyramid_texture_) r.Fences().QueueRelease(DeferredRelease{pyramid_texture_, nullptr});
    pyramid_texture_ = core_.Device()->CreateTexture(DepthPyramid::TextureFor(targets.size.width, targets.size.height));
    pyramid_depth_ = targets.depth;
    changed = true;
  }
  if (!pyramid_texture_) return nullptr;
  // Asked every frame: the view cache drops views a few frames unused, and a view made
  // again may land in another slot.
  DepthPyramid::Slots slots;
  slots.depth_read = r.TextureViewReadIndex(targets.depth);
  const std::uint32_t mips = pyramid_texture_->Desc().mip_levels;
  for (std::uint32_t i = 0; i < mips && i < DepthPyramid::kMaxMips; ++i) {
    slots.mip_read[i] = r.TextureMipReadIndex(pyramid_texture_, i);
    slots.mip_write[i] = r.TextureMipWriteIndex(pyramid_texture_, i);
  }
  if (changed || !SameSlots(slots, pyramid_slots_)) {
    pyramid_slots_ = slots;
    pyramid_->Resize(targets.depth, pyramid_texture_, slots);
  }
  return pyramid_.operator->();
}

void ScenePassUnits::RecordMeshletScene(MeshletScene& scene, const graph::PassContext& context) {
  if (context.commandList == nullptr) return;
  std::lock_guard lock(scene_pass_mutex_);
  if (!scene_pass_) MakeScenePass(scene);
  GpuResources& r = core_.Resources();
  const SceneBufferHandles& b = scene.Buffers();
  // The sway table and the stream requests come and go after boot.
  MeshletSceneBuffers& buffers = scene_pass_->Buffers();
  buffers.sway_table = scene.Sway().Exists() ? r.Buffer(scene.Sway().Table()) : nullptr;
  buffers.sway_cache = scene.Sway().Exists() ? r.Buffer(scene.Sway().Cache()) : nullptr;
  buffers.stream_requests = scene.StreamRequests() != 0 ? r.Buffer(scene.StreamRequests()) : nullptr;

  const SceneBreadcrumb breadcrumb = [this](std::string_view label) { core_.Breadcrumb(label, 0); };
  MeshletSceneFrame frame;
  frame.frame_constants = r.BufferReadIndex(core_.FrameConstantsBuffer());
  frame.scene = r.BufferReadIndex(b.scene);
  frame.scene_early = r.BufferReadIndex(b.scene_early);
  frame.scene_late = r.BufferReadIndex(b.scene_late);
  frame.scene_assemblies = r.BufferReadIndex(b.scene_assemblies);
  frame.scene_assemblies_late = r.BufferReadIndex(b.scene_assemblies_late);
  frame.task_count = scene.Tables().Instances().TaskCount();
  frame.instance_slots = scene.Tables().Instances().InstanceSlots();
  frame.occlusion_culling = core_.SettingsCopy().occlusion_culling;
  const FrameTargets& targets = core_.Targets();
  frame.target.targets = targets.visibility_targets;
  frame.target.width = targets.size.width;
  frame.target.height = targets.size.height;
  if (scene.HasAssemblies()) {
    const blocks::AssemblyConstants expansion = scene.AssemblyExpansion();
    frame.assemblies = expansion.instance_count > 0;
    if (frame.assemblies) {
      frame.cull_assemblies = [this, &scene, &b, expansion, frame_constants = frame.frame_constants](
                                  krhi::ICommandList& list) {
        GpuResources& res = core_.Resources();
        RecordAssemblyCull(list, scene.AssemblyResources(), expansion, frame_constants,
                           res.BufferReadIndex(b.assembly_expansion),
                           [this](std::string_view label, std::int64_t value) { core_.Breadcrumb(label, value); });
        scene.RequestAssemblyCounters();
      };
    }
  }
  scene_pass_->Record(*context.commandList, frame, frame.occlusion_culling ? FitPyramid() : nullptr, breadcrumb);
}

void ScenePassUnits::RecordMaterialResolve(MeshletScene& scene, const graph::PassContext& context) {
  if (context.commandList == nullptr || context.resources == nullptr) return;
  GpuResources& r = core_.Resources();
  const SceneBufferHandles& b = scene.Buffers();
  // The kinds marked on the scene only ever add up.
  const std::uint32_t coarse = scene.MaterialTilesPass().CoarseKinds();
  for (std::uint32_t kind = 0; kind < 8; ++kind) {
    if ((coarse >> kind & 1u) != 0) resolve_.Tiles().MarkVrs(kind);
  }
  const TextureIndex index = [&r](krhi::ITexture* texture, bool write) -> std::uint32_t {
    // The graph keeps the pass's targets alive while it records; the views only borrow them.
    const krhi::TextureHandle borrowed = krhi::Borrow(texture);
    return write ? r.TextureViewWriteIndex(borrowed) : r.TextureViewReadIndex(borrowed);
  };
  const VisibilityInputs sized = GatherVisibilityInputs(*context.resources, index, 0);
  const std::uint32_t tiles = resolve_.EnsureTiles(r, scene.MaterialTiles(), sized.width, sized.height);
  scene.SetMaterialTiles(tiles);
  const VisibilityInputs inputs = GatherVisibilityInputs(*context.resources, index, r.BufferReadIndex(tiles));

  SceneResolveResources resources;
  resources.material = scene.MaterialResources();
  resources.resolve = core_.PipelineInfo(scene.Pipelines().meshlet_resolve).compute;
  resources.resolve_guides = core_.PipelineInfo(scene.Pipelines().meshlet_resolve_guides).compute;
  resources.scene_resolve = r.Buffer(b.scene_resolve);
  const SceneVirtualTextures& virtual_textures = scene.VirtualTextures();
  if (virtual_textures.FeedbackBuffer() != 0) resources.feedback = r.Buffer(virtual_textures.FeedbackBuffer());

  SceneResolveFrame frame;
  frame.material.width = inputs.width;
  frame.material.height = inputs.height;
  frame.material.frame_index = r.FrameIndex();
  frame.material.device_lost = r.DeviceLost();
  frame.material.frame_constants = r.BufferReadIndex(core_.FrameConstantsBuffer());
  frame.material.classify_index = r.BufferReadIndex(b.material_classify);
  frame.material.rate_index = r.BufferReadIndex(b.material_rate);
  frame.material.visibility = static_cast<std::uint32_t>(inputs.vis_buffer);
  frame.material.tiles_write = r.BufferWriteIndex(tiles);
  frame.material.hdr_write = static_cast<std::uint32_t>(inputs.hdr_out);
  frame.has_geometry = scene.Tables().Instances().TaskCount() > 0 ||
                       (scene.HasAssemblies() && scene.AssemblyExpansion().instance_count > 0);
  frame.scene_resolve_index = r.BufferReadIndex(b.scene_resolve);
  frame.scene = scene.SceneBlock();
  frame.virtual_textures = virtual_textures.Context();
  frame.readbacks = &core_.Reads();
  frame.world = core_.HasRenderWorld() ? &core_.RenderWorld() : nullptr;
  frame.tiles_buffer = tiles;
  resolve_.Record(*context.commandList, resources, frame, inputs, scene.Resolvers(),
                  [this](std::string_view label, std::int64_t value) { core_.Breadcrumb(label, value); });
}

void ScenePassUnits::RecordShadowCasters(MeshletScene& scene, const graph::PassContext& context, bool local) {
  if (context.commandList == nullptr) return;
  {
    std::lock_guard lock(scene_pass_mutex_);
    if (!scene_pass_) MakeScenePass(scene);
  }
  kecs::world* world = core_.HasRenderWorld() ? &core_.RenderWorld() : nullptr;
  GpuResources& r = core_.Resources();
  PipelineView casters;
  core_.Pipeline(levels_.CasterPipeline(), casters);
  const std::function<void(std::string_view, std::int64_t)> breadcrumb = [this](std::string_view label,
                                                                                std::int64_t value) {
    core_.Breadcrumb(label, value);
  };
  ShadowPassFrame frame;
  frame.resources = context.resources;
  frame.frame = &core_.FrameConstantsCopy();
  frame.scene_has_tasks = scene.Tables().Instances().TaskCount() > 0;
  frame.casters = scene.ShadowCasters();
  frame.breadcrumb = breadcrumb;
  frame.draw_scene = [&](std::uint32_t scene_block, float texel_m) {
    blocks::Scene block = scene.SceneBlock();
    scene.FillCullConstants(block);
    block.phase = 3;
    block.shadow_texel_m = texel_m;
    r.UploadBuffer(scene_block, std::as_bytes(std::span<const blocks::Scene, 1>(&block, 1)), 0);
    // The view the shadow pass made current on this thread.
    const SceneViewOverride& view = ThreadSceneViewOverride();
    krhi::ICommandList* list = r.RecordingTarget();
    if (list == nullptr) return;
    std::lock_guard lock(scene_pass_mutex_);
    MeshletSceneTarget target;
    target.targets = view.framebuffer;
    target.width = view.width;
    target.height = view.height;
    scene_pass_->DrawShadowCasters(*list, r.BufferReadIndex(view.frame_constants), r.BufferReadIndex(scene_block),
                                   scene.Tables().Instances().InstanceSlots(), casters.meshlet, casters.graphics,
                                   target, [&breadcrumb](std::string_view label) { breadcrumb(label, 0); });
  };
  PassContext caster_context{context.commandList, {}};
  if (local) {
    shadows_.RecordLocalShadowCasters(world != nullptr ? world->get<LocalShadowViews>() : nullptr, frame,
                                      caster_context);
  } else {
    shadows_.RecordShadowCasters(world != nullptr ? world->get<ShadowCasterViews>() : nullptr, frame, caster_context);
  }
}

std::shared_ptr<ScenePassUnits> InstallScenePassRecorders(MeshletScene& scene, RendererCore& core) {
  auto units = std::make_shared<ScenePassUnits>(scene, core);
  ScenePassRecorders recorders;
  recorders.meshlet_scene = [units](MeshletScene& s, const graph::PassContext& context) {
    units->RecordMeshletScene(s, context);
  };
  recorders.material_resolve = [units](MeshletScene& s, const graph::PassContext& context) {
    units->RecordMaterialResolve(s, context);
  };
  recorders.shadow_casters = [units](MeshletScene& s, const graph::PassContext& context) {
    units->RecordShadowCasters(s, context, false);
  };
  recorders.local_shadow_casters = [units](MeshletScene& s, const graph::PassContext& context) {
    units->RecordShadowCasters(s, context, true);
  };
  scene.SetPassRecorders(std::move(recorders));
  return units;
}

}  // namespace kemlin::render
