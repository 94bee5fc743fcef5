#include "engine/render/internal/meshlet_scene.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "engine/render/api/scene_records.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/internal/meshlet_scene_recorders.h"
#include "engine/render/internal/renderer_core.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kSceneBufferBytes = 512;
constexpr std::uint32_t kSmallConstantBytes = 256;

template <class T>
std::span<const std::byte> BytesOf(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

blocks::uvec2 Handle(std::uint32_t index) { return blocks::uvec2{index, 0}; }

ShaderBlobs Registered(std::string_view package, std::string_view name) {
  std::string full(package);
  full += name;
  return FindShader(full);
}

}  // namespace

MeshletScene::MeshletScene(RendererCore& core)
    : core_(core),
      layout_(PlanSceneLayout(core.SettingsCopy())),
      mesh_shaders_(core.DeviceInfo().mesh_shaders),
      ray_tracing_(core.DeviceInfo().ray_tracing),
      sway_(core.SettingsCopy().sway_capacity),
      lod_error_pixels_(core.SettingsCopy().lod_error_pixels),
      part_pixels_(core.SettingsCopy().assembly_part_pixels) {
  // The lowered dynamic capacity is the one every later reader of the settings sees.
  core.SettingsCopy().dynamic_task_capacity = layout_.dynamic_tasks;
  RayTracingSetup rt;
  rt.enabled = ray_tracing_;
  rt.software_device = core.DeviceInfo().backend == kBackendWarp;
  rt.instance_capacity = layout_.instances;
  rt.vertex_capacity = layout_.vertices;
  rt_ = std::make_unique<SceneRayTracing>(core_.Resources(), rt, core_.SceneTlas(),
                                          [this](std::string_view mark) { core_.Breadcrumb(mark, 0); });
  rt_->SetInstancesEnabled(core_.SettingsCopy().ray_tracing);
  CreateSceneBuffers();

  SceneTableBuffers tables;
  tables.geometry = {buffers_.meshlets, buffers_.lods,     buffers_.vertex_indices,   buffers_.triangles,
                     buffers_.vertices, buffers_.attributes, buffers_.meshlet_materials};
  tables.instances = {buffers_.instances, buffers_.instance_materials, buffers_.instance_fades,
                      buffers_.tasks,     buffers_.instance_cull,      buffers_.instance_visibility};
  tables.assemblies = {buffers_.assemblies, buffers_.assembly_parts, buffers_.assembly_instances};
  tables.rt_instances = buffers_.rt_instances;
  SceneLayout table_layout = layout_;
  // Without the assembly buffers (one failed to be made) the tables keep assemblies off.
  if (buffers_.assemblies == 0) table_layout.assemblies = false;
  tables_ = std::make_unique<SceneTables>(core_.Resources(), table_layout, tables,
                                          [this](const WorldSphere& sphere) {
                                            ShadowInvalidationSink(core_.RenderWorld())(sphere);
                                          });
  // Whole meshes get their structures at upload; meshes the tables drop release them.
  rt_->Attach(tables_->RayTracing(), buffers_.vertices);
  tables_->Geometry().SetMeshUploaded([this](MeshRange range, const MeshData& mesh) {
    rt_->BuildMeshBlas(mesh, range.first_meshlet, range.vertex_base);
  });
  // Without its shader a capture clears its targets and resolves nothing.
  capture_ = std::make_unique<SceneCapture>(core_);
  capture_->CreateCaptureResources(Registered(kSceneShaderPackage, "meshlet_capture"));
}

MeshletScene::~MeshletScene() = default;

std::uint32_t MeshletScene::ConstantBuffer(std::uint32_t bytes, std::string_view name,
                                           std::span<const std::byte> initial) {
  BufferDesc desc;
  desc.byte_size = bytes;
  desc.name = name;
  const std::uint32_t buffer = core_.Resources().CreateBuffer(desc);
  core_.Resources().UploadBuffer(buffer, initial, 0);
  return buffer;
}

std::uint32_t MeshletScene::ComputePipeline(std::string_view package, std::string_view name) {
  const ShaderBlobs blobs = Registered(package, name);
  if (blobs.spirv.empty() && blobs.dxil.empty()) return 0;
  return core_.Pipelines().CreateComputePipeline(blobs);
}

void MeshletScene::CreateSceneBuffers() {
  GpuResources& r = core_.Resources();
  const SceneLayout& l = layout_;
  std::uint32_t* const geometry[] = {&buffers_.meshlets,          &buffers_.lods,
                                     &buffers_.vertex_indices,    &buffers_.triangles,
                                     &buffers_.vertices,          &buffers_.instances,
                                     &buffers_.attributes,        &buffers_.meshlet_materials,
                                     &buffers_.instance_materials, &buffers_.instance_fades,
                                     &buffers_.tasks};
  const std::vector<SceneBufferSpec> specs = SceneBufferSpecs(l, ray_tracing_);
  for (std::size_t i = 0; i < specs.size() && i < std::size(geometry); ++i) {
    const SceneBufferSpec& s = specs[i];
    *geometry[i] = r.CreateSceneBuffer(s.count, s.stride, s.name, s.writable, s.build_input);
  }

  const blocks::Scene zero{};
  buffers_.scene = ConstantBuffer(kSceneBufferBytes, "scene", BytesOf(zero));
  buffers_.scene_resolve = ConstantBuffer(kSceneBufferBytes, "scene resolve", BytesOf(zero));

  // The culling records and lists, the two phase copies, and what the occlusion phases keep
  // from frame to frame.
  const std::uint32_t instances = std::max(l.instances, 1u);
  buffers_.instance_cull = r.CreateSceneBuffer(instances, sizeof(InstanceCull), "instance cull", false, false);
  buffers_.static_tasks = r.CreateSceneBuffer(l.static_tasks + 1, 4, "static tasks in view", true, false);
  buffers_.instance_visibility = r.CreateSceneBuffer(instances, 4, "instance visibility", true, false);
  buffers_.instances_listed = r.CreateSceneBuffer(instances, 4, "instances listed", true, false);
  // One word per 64 slots, as bytes rounded down to whole words.
  const std::uint32_t group_bytes = std::max((instances + 63) / 16 / 4 * 4, 4u);
  buffers_.instance_group_tasks = r.CreateSceneBuffer(group_bytes / 4, 4, "instance group tasks", true, false);
  {
    BufferDesc args;
    args.byte_size = 16;
    args.stride = 16;
    args.writable = true;
    args.indirect_arguments = true;
    args.name = "static tasks args";
    buffers_.static_args = r.CreateBuffer(args);
  }
  // The occlusion phases' copies start blank: one pixel of error, no virtual textures.
  blocks::Scene blank{};
  blank.lod_error_pixels = 1.0f;
  blank.virtual_textures.tile_shift = 3;
  buffers_.scene_early = ConstantBuffer(kSceneBufferBytes, "scene early", BytesOf(blank));
  buffers_.scene_late = ConstantBuffer(kSceneBufferBytes, "scene late", BytesOf(blank));
  buffers_.meshlet_visibility = r.CreateSceneBuffer(std::max(l.static_tasks, 1u), 4, "meshlet visibility", true, false);
  buffers_.stats = r.CreateSceneBuffer(4, 4, "scene stats", true, false);
  // The visibility words are kept from frame to frame, so they start cleared.
  if (krhi::ICommandList* list = r.RecordingTarget(); list != nullptr && !r.DeviceLost()) {
    for (std::uint32_t buffer : {buffers_.instance_visibility, buffers_.meshlet_visibility, buffers_.stats}) {
      if (krhi::BufferHandle live = r.Buffer(buffer)) list->ClearBufferUInt(live, 0);
    }
  }

  pipelines_.meshlet_resolve = ComputePipeline(kSceneShaderPackage, "meshlet_resolve");
  pipelines_.material_count = ComputePipeline(kCoreShaderPackage, "material_count");
  pipelines_.material_offsets = ComputePipeline(kCoreShaderPackage, "material_offsets");
  pipelines_.material_scatter = ComputePipeline(kCoreShaderPackage, "material_scatter");
  pipelines_.material_rate = ComputePipeline(kCoreShaderPackage, "material_rate");
  const blocks::MaterialTileClassify classify{};
  buffers_.material_classify = ConstantBuffer(kSmallConstantBytes, "material classify", BytesOf(classify));
  buffers_.material_rate = ConstantBuffer(kSmallConstantBytes, "material rate", BytesOf(classify));
  pipelines_.meshlet_resolve_guides = ComputePipeline(kSceneShaderPackage, "meshlet_resolve_guides");

  if (mesh_shaders_) {
    const ShaderBlobs as = Registered(kSceneShaderPackage, "meshlet_as");
    const ShaderBlobs ms = Registered(kSceneShaderPackage, "meshlet_ms");
    const ShaderBlobs ps = Registered(kSceneShaderPackage, "meshlet_ps");
    if (!ms.spirv.empty() && !ps.spirv.empty()) {
      pipelines_.meshlet = core_.Pipelines().CreateMeshPipeline(as, ms, ps, true);
    }
  } else {
    buffers_.draw_args = r.CreateRawBuffer(16, "meshlet draw args", true, true);
    const std::uint32_t draw_tasks = std::max({l.static_tasks, l.dynamic_tasks, 1u});
    buffers_.draw_tasks = r.CreateRawBuffer(std::uint64_t{draw_tasks} * 4, "meshlet draw tasks", true, false);
    pipelines_.meshlet_cull = ComputePipeline(kSceneShaderPackage, "meshlet_cull");
    const ShaderBlobs vs = Registered(kSceneShaderPackage, "meshlet_vs");
    const ShaderBlobs ps = Registered(kSceneShaderPackage, "meshlet_ps_vertex");
    if (!vs.spirv.empty() && !ps.spirv.empty()) {
      pipelines_.meshlet_draw = core_.Pipelines().CreateVertexPipeline(vs, ps, true);
    }
  }

  rt_->Init();
  buffers_.rt_instances = rt_->InstancesBuffer();
  CreateAssemblyBuffers();
}

void MeshletScene::CreateAssemblyBuffers() {
  if (!layout_.assemblies) return;
  GpuResources& r = core_.Resources();
  const SceneLayout& l = layout_;
  buffers_.assemblies = r.CreateSceneBuffer(l.max_assemblies, sizeof(blocks::AssemblyGpu), "assemblies", false, false);
  buffers_.assembly_parts =
      r.CreateSceneBuffer(l.max_assembly_parts, sizeof(blocks::AssemblyPartGpu), "assembly parts", false, false);
  buffers_.assembly_instances = r.CreateSceneBuffer(l.max_assembly_instances, sizeof(blocks::AssemblyInstanceGpu),
                                                    "assembly instances", false, false);
  buffers_.assembly_visible = r.CreateSceneBuffer(l.max_assembly_instances, 4, "assembly visible", true, false);
  {
    BufferDesc args;
    args.byte_size = 8 * 4;
    args.stride = 4;
    args.writable = true;
    args.indirect_arguments = true;
    args.name = "assembly args";
    buffers_.assembly_args = r.CreateBuffer(args);
  }
  buffers_.assembly_counters = r.CreateSceneBuffer(8, 4, "assembly counters", true, false);

  blocks::AssemblyConstants expansion{};
  expansion.lod_error_pixels = 1.0f;
  buffers_.assembly_expansion = ConstantBuffer(kSmallConstantBytes, "assembly expansion", BytesOf(expansion));
  const blocks::Scene zero{};
  buffers_.scene_assemblies = ConstantBuffer(kSceneBufferBytes, "scene assemblies", BytesOf(zero));
  buffers_.scene_assemblies_late = ConstantBuffer(kSceneBufferBytes, "scene assemblies late", BytesOf(zero));
  pipelines_.assembly_cull = ComputePipeline(kCoreShaderPackage, "assembly_cull");
  pipelines_.assembly_clamp = ComputePipeline(kCoreShaderPackage, "assembly_clamp");
  pipelines_.assembly_parts = ComputePipeline(kCoreShaderPackage, "assembly_parts");
  pipelines_.assembly_finalize = ComputePipeline(kCoreShaderPackage, "assembly_finalize");
}

void MeshletScene::FillCullConstants(blocks::Scene& block) const {
  const GpuResources& r = core_.Resources();
  block.instance_cull = Handle(r.BufferReadIndex(buffers_.instance_cull));
  block.static_tasks_rw = Handle(r.BufferWriteIndex(buffers_.static_tasks));
  block.static_tasks = Handle(r.BufferReadIndex(buffers_.static_tasks));
  block.static_args = Handle(r.BufferWriteIndex(buffers_.static_args));
  block.instance_slots = tables_->Instances().InstanceSlots();
  block.static_culled = 1;
  block.instance_visibility = Handle(r.BufferWriteIndex(buffers_.instance_visibility));
  block.instance_listed = Handle(r.BufferWriteIndex(buffers_.instances_listed));
  block.instance_group_tasks = Handle(r.BufferWriteIndex(buffers_.instance_group_tasks));
}

blocks::Scene MeshletScene::BuildBlock() const {
  GpuResources& r = core_.Resources();
  blocks::Scene b{};
  b.lod_error_pixels = 1.0f;
  b.virtual_textures.tile_shift = 3;
  b.meshlets = Handle(r.BufferReadIndex(buffers_.meshlets));
  b.vertex_indices = Handle(r.BufferReadIndex(buffers_.vertex_indices));
  b.triangles = Handle(r.BufferReadIndex(buffers_.triangles));
  b.vertices = Handle(r.BufferReadIndex(buffers_.vertices));
  b.instances = Handle(r.BufferReadIndex(buffers_.instances));
  b.tasks = Handle(r.BufferReadIndex(buffers_.tasks));
  b.lods = Handle(r.BufferReadIndex(buffers_.lods));
  b.attributes = Handle(r.BufferReadIndex(buffers_.attributes));
  b.meshlet_materials = Handle(r.BufferReadIndex(buffers_.meshlet_materials));
  b.instance_materials = Handle(r.BufferReadIndex(buffers_.instance_materials));
  b.instance_fades = Handle(r.BufferReadIndex(buffers_.instance_fades));
  b.task_count = tables_->Instances().TaskCount();
  b.draw_args = Handle(r.BufferWriteIndex(buffers_.draw_args));
  b.draw_tasks_rw = Handle(r.BufferWriteIndex(buffers_.draw_tasks));
  b.draw_tasks = Handle(r.BufferReadIndex(buffers_.draw_tasks));
  b.lod_error_pixels = lod_error_pixels_;
  b.visibility = Handle(r.BufferWriteIndex(buffers_.meshlet_visibility));
  b.stats = Handle(r.BufferWriteIndex(buffers_.stats));
  b.materials = blocks::uvec2{static_cast<std::uint32_t>(materials_), static_cast<std::uint32_t>(materials_ >> 32)};
  b.material_shading = material_shading_;
  const FrameTargets& targets = core_.Targets();
  b.vis_buffer = Handle(r.Heap().Index(targets.visibility_read));
  b.hdr_out = Handle(r.Heap().Index(targets.color_write));
  b.virtual_textures = std::bit_cast<blocks::VtContext>(virtual_textures_.Context());
  if (stream_buffer_ != 0) {
    b.stream_requests = Handle(r.BufferWriteIndex(stream_buffer_));
    b.stream_pages = stream_pages_;
    b.stream_max_requests = stream_max_;
  }
  b.assembly_counters = Handle(r.BufferWriteIndex(buffers_.assembly_counters));
  b.dynamic_task_base = layout_.static_tasks;
  b.dynamic_task_capacity = layout_.dynamic_tasks;
  b.fade_instances = layout_.instances;
  if (sway_.Exists()) {
    b.sway_table_rw = Handle(r.BufferWriteIndex(sway_.Table()));
    b.sway_cache_rw = Handle(r.BufferWriteIndex(sway_.Cache()));
    b.sway_table = Handle(r.BufferReadIndex(sway_.Table()));
    b.sway_cache = Handle(r.BufferReadIndex(sway_.Cache()));
    b.sway_capacity = sway_.Capacity();
    b.sway_table_mask = sway_.Mask();
  }
  return b;
}

void MeshletScene::UploadBlocks() {
  GpuResources& r = core_.Resources();
  block_ = BuildBlock();
  blocks::Scene copy = block_;
  FillCullConstants(copy);
  const std::uint32_t phases[] = {buffers_.scene, buffers_.scene_early, buffers_.scene_late};
  for (std::uint32_t phase = 0; phase < 3; ++phase) {
    copy.phase = phase;
    r.UploadBuffer(phases[phase], BytesOf(copy), 0);
  }
  if (buffers_.scene_assemblies != 0) {
    copy.dynamic = 1;
    copy.static_culled = 0;
    copy.phase = 0;
    r.UploadBuffer(buffers_.scene_assemblies, BytesOf(copy), 0);
    copy.phase = 2;
    r.UploadBuffer(buffers_.scene_assemblies_late, BytesOf(copy), 0);
  }
}

void MeshletScene::ImportFrameResources(graph::RenderGraph& graph) {
  GpuResources& gpu = core_.Resources();
  const std::pair<std::string_view, std::uint32_t> imports[] = {
      {"SceneVertices", buffers_.vertices}, {"SceneMeshlets", buffers_.meshlets}, {"SceneLods", buffers_.lods}};
  for (const auto& [name, handle] : imports) {
    if (krhi::BufferHandle buffer = gpu.Buffer(handle)) graph.ImportBuffer(name, std::move(buffer));
  }
}

void MeshletScene::BeginFrame(krhi::ICommandList&) {
  // Sway data is published in the render world (the core's current one: a world handed
  // over may be gone once another, or none, replaced it).
  const bool sway_published = core_.RenderWorld().has<SwayPublished>();
  if (sway_.Ensure(core_.Resources(), sway_published)) dirty_ = true;
  if (tables_->Instances().TakeConstantsDirty()) dirty_ = true;
  // New frame targets (a resize, a new render size) have new views.
  const FrameTargets& targets = core_.Targets();
  const DescriptorHeap& heap = core_.Resources().Heap();
  if (heap.Index(targets.visibility_read) != block_.vis_buffer.x || heap.Index(targets.color_write) != block_.hdr_out.x)
    dirty_ = true;
  if (!dirty_) return;
  dirty_ = false;
  UploadBlocks();
}

void MeshletScene::SettingsChanged() {
  const Settings& settings = core_.SettingsCopy();
  if (settings.lod_error_pixels != lod_error_pixels_) {
    lod_error_pixels_ = settings.lod_error_pixels;
    dirty_ = true;
  }
  part_pixels_ = settings.assembly_part_pixels;
  rt_->SetInstancesEnabled(settings.ray_tracing);
}

std::unique_ptr<RendererScene> CreateMeshletScene(RendererCore& core) {
  auto scene = std::make_unique<MeshletScene>(core);
  InstallScenePassRecorders(*scene, core);
  return scene;
}

}  // namespace kemlin::render
