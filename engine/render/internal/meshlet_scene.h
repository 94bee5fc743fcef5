#pragma once

// The meshlet scene the GPU renderer holds: the scene buffers, constant blocks and
// pipelines made at boot over the core, the CPU tables behind the `GpuScene` and
// `GeometryStreaming` slots, the `Scene` constants rewritten when something they hold
// changed, the ray-tracing structures and the scene capture, and the scene passes of the
// render world. What the passes record each frame comes from the recorders handed in
// (`SetPassRecorders`).

#include <cstdint>
#include <deque>
#include <string>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/render/internal/renderer_scene.h"
#include "engine/render/internal/scene_assembly_cull.h"
#include "engine/render/internal/scene_capture.h"
#include "engine/render/internal/scene_material_pass.h"
#include "engine/render/internal/scene_layout.h"
#include "engine/render/internal/scene_resolvers.h"
#include "engine/render/internal/scene_rt_meshes.h"
#include "engine/render/internal/scene_sway.h"
#include "engine/render/internal/scene_tables.h"
#include "engine/render/shaders/scene_blocks.h"

namespace kemlin::render {

class RendererCore;
namespace graph {
struct PassContext;
}

// The buffers of the scene, as resource handles (0 when not made).
struct SceneBufferHandles {
  // Geometry and instances, in creation order.
  std::uint32_t meshlets = 0;
  std::uint32_t lods = 0;
  std::uint32_t vertex_indices = 0;
  std::uint32_t triangles = 0;
  std::uint32_t vertices = 0;
  std::uint32_t instances = 0;
  std::uint32_t attributes = 0;
  std::uint32_t meshlet_materials = 0;
  std::uint32_t instance_materials = 0;
  std::uint32_t instance_fades = 0;
  std::uint32_t tasks = 0;
  // Constants.
  std::uint32_t scene = 0;          // phase 0
  std::uint32_t scene_resolve = 0;  // written by the material resolve
  std::uint32_t scene_early = 0;    // phase 1
  std::uint32_t scene_late = 0;     // phase 2
  std::uint32_t material_classify = 0;
  std::uint32_t material_rate = 0;
  // Instance culling and occlusion.
  std::uint32_t instance_cull = 0;
  std::uint32_t static_tasks = 0;  // "static tasks in view"
  std::uint32_t instance_visibility = 0;
  std::uint32_t instances_listed = 0;
  std::uint32_t instance_group_tasks = 0;
  std::uint32_t static_args = 0;
  std::uint32_t meshlet_visibility = 0;
  std::uint32_t stats = 0;
  // The vertex path (no mesh shaders).
  std::uint32_t draw_args = 0;
  std::uint32_t draw_tasks = 0;
  // Assemblies.
  std::uint32_t assemblies = 0;
  std::uint32_t assembly_parts = 0;
  std::uint32_t assembly_instances = 0;
  std::uint32_t assembly_visible = 0;
  std::uint32_t assembly_args = 0;
  std::uint32_t assembly_counters = 0;
  std::uint32_t assembly_expansion = 0;
  std::uint32_t scene_assemblies = 0;       // phase 0, dynamic
  std::uint32_t scene_assemblies_late = 0;  // phase 2, dynamic
  // Ray tracing.
  std::uint32_t rt_instances = 0;
};

// Pipeline ids (0: its shader is not registered, or the path does not use it).
struct ScenePipelineIds {
  std::uint32_t meshlet_resolve = 0;
  std::uint32_t material_count = 0;
  std::uint32_t material_offsets = 0;
  std::uint32_t material_scatter = 0;
  std::uint32_t material_rate = 0;
  std::uint32_t meshlet_resolve_guides = 0;
  std::uint32_t meshlet = 0;  // task + mesh + pixel, with mesh shaders
  std::uint32_t meshlet_cull = 0;  // without mesh shaders
  std::uint32_t meshlet_draw = 0;  // vertex + pixel, without mesh shaders
  std::uint32_t assembly_cull = 0;
  std::uint32_t assembly_clamp = 0;
  std::uint32_t assembly_parts = 0;
  std::uint32_t assembly_finalize = 0;
};

class MeshletScene;
// What one scene pass records in a frame; called with the scene and the graph's context.
using ScenePassRecorder = std::function<void(MeshletScene& scene, const graph::PassContext& context)>;
struct ScenePassRecorders {
  ScenePassRecorder meshlet_scene;
  ScenePassRecorder material_resolve;
  ScenePassRecorder shadow_casters;
  ScenePassRecorder local_shadow_casters;
};

// The registry names the pipelines are built from.
inline constexpr std::string_view kCoreShaderPackage = "engine/render/shaders:";
inline constexpr std::string_view kSceneShaderPackage = "engine/render/shaders/scene:";

class MeshletScene final : public RendererScene {
 public:
  // Makes the buffers, constants and pipelines (`CreateSceneBuffers`, then
  // `CreateAssemblyBuffers`) and the tables over them.
  explicit MeshletScene(RendererCore& core);
  ~MeshletScene() override;

  // GpuScene.
  std::uint32_t AddVisibilityResolverReading(VisibilityResolver resolver,
                                             std::span<const std::string_view> reads) override;
  std::uint32_t AddVisibilityResolver(VisibilityResolver resolver) override;
  void DispatchVisibilityTiles(std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) override;
  void MarkMaterialVrs(std::uint8_t kind) override;
  void AddShadowCasterCallback(ShadowCasterCallback callback) override;
  MeshRange UploadMesh(const MeshData& mesh) override;
  std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc& instance) override;
  void FreeMesh(MeshRange mesh) override;
  void RemoveInstances(std::span<const std::uint32_t> instances) override;
  void RemoveInstance(std::uint32_t instance) override;
  void SetMaterials(std::uint64_t materials) override;
  void SetMaterialShading(std::uint32_t shading) override;
  void SetVirtualTextures(const VirtualTextureDesc& desc, std::uint32_t buffer) override;
  void UpdateInstance(std::uint32_t instance, const InstanceDesc& desc) override;
  std::uint32_t CreateAssembly(const AssemblyDesc& desc) override;
  void DestroyAssembly(std::uint32_t assembly) override;
  std::uint32_t AddAssemblyInstance(std::uint32_t assembly, const AssemblyTransform& transform) override;
  void MoveAssemblyInstance(std::uint32_t instance, const AssemblyTransform& transform) override;
  void RemoveAssemblyInstance(std::uint32_t instance) override;
  RayTracingInfoRecord RayTracingInfo() override;
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest& request) override;
  void UpdateRayTracingGeometry(std::uint32_t geometry, std::uint32_t vertex_count, std::uint32_t triangle_count,
                                const double position[3]) override;
  void BuildRayTracingMesh(std::uint64_t mesh_key, const MeshData& mesh) override;

  // GeometryStreaming.
  MeshRange AllocateMeshlets(std::uint32_t count) override;
  void UpdateMeshletBounds(MeshRange mesh, std::span<const Meshlet> meshlets,
                           std::span<const MeshletLod> lods) override;
  GeometryAllocation UploadPayload(const GeometryPayload& payload) override;
  void FreePayload(const GeometryAllocation& allocation) override;
  void WriteMeshlets(MeshRange mesh, std::uint32_t first, std::span<const Meshlet> meshlets,
                     std::span<const MeshletLod> lods, std::span<const std::uint32_t> materials) override;
  void SetStreamRequests(std::uint32_t buffer, std::uint32_t page_count, std::uint32_t maximum) override;
  GeometryOccupancyRecord GeometryOccupancy() override;

  // RendererScene.
  void SettingsChanged() override;
  void BeginFrame(krhi::ICommandList& frame_list) override;
  void ImportFrameResources(graph::RenderGraph& graph) override;
  void RegisterScenePass(kecs::world& world) override;
  void RegisterLightingPasses(kecs::world& world) override;
  void CreateSceneTlasPass(kecs::world& world) override;
  SceneStats ReadSceneStats() override;
  AssemblyStats ReadAssemblyStats() override;
  ScreenCensus LatestScreenCensus() override;
  void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                       krhi::ITexture* normal, krhi::ITexture* emissive) override;

  // What the pass recorders read.
  void SetPassRecorders(ScenePassRecorders recorders) { recorders_ = std::move(recorders); }
  const SceneLayout& Layout() const { return layout_; }
  const SceneBufferHandles& Buffers() const { return buffers_; }
  const ScenePipelineIds& Pipelines() const { return pipelines_; }
  // The block last uploaded (phase 0); the recorders copy it for the resolve and shadow views.
  const blocks::Scene& SceneBlock() const { return block_; }
  // The culling members (instance_cull .. instance_group_tasks) of a block.
  void FillCullConstants(blocks::Scene& block) const;
  bool MeshShaders() const { return mesh_shaders_; }
  // The geometry-streaming requests buffer accepted last (0: none).
  std::uint32_t StreamRequests() const { return stream_buffer_; }
  bool HasAssemblies() const { return buffers_.assemblies != 0; }
  SceneTables& Tables() { return *tables_; }
  // The ray-tracing structures (inert without ray tracing).
  SceneRayTracing& RayTracing() { return *rt_; }
  // The captures' resources and recording (`RenderSceneView` forwards to it).
  SceneCapture& Capture() { return *capture_; }
  SceneSway& Sway() { return sway_; }
  VisibilityResolvers& Resolvers() { return resolvers_; }
  SceneVirtualTextures& VirtualTextures() { return virtual_textures_; }
  const std::vector<ShadowCasterCallback>& ShadowCasters() const { return shadow_casters_; }
  // The material tiles' recording state (work-list capacity, measured grid, the kinds
  // marked for variable-rate shading).
  MaterialTilePass& MaterialTilesPass() { return material_pass_; }
  // The material tiles buffer of the current output size (0: none yet); the material
  // tiles step sets it.
  void SetMaterialTiles(std::uint32_t buffer);
  std::uint32_t MaterialTiles() const { return material_tiles_; }
  // The assembly part-pixels threshold the cull hands the shaders.
  float AssemblyPartPixels() const { return part_pixels_; }
  // What the material tiles' and the assembly cull's recording take from the scene (call
  // while recording: pending pipeline compiles are resolved first). The scene colour is the
  // core's frame target.
  MaterialPassResources MaterialResources();
  AssemblyCullResources AssemblyResources();
  AssemblyCullIndices AssemblyIndices() const;
  // The expansion constants for this frame's cull.
  blocks::AssemblyConstants AssemblyExpansion() const;
  // Requests this frame's copy of "assembly counters"; `ReadAssemblyStats` answers from the
  // latest one that arrived.
  void RequestAssemblyCounters();
  // Rewrites every copy of the scene constants at the next `BeginFrame`.
  void MarkConstantsDirty() { dirty_ = true; }

 private:
  void CreateSceneBuffers();
  void CreateAssemblyBuffers();
  std::uint32_t ConstantBuffer(std::uint32_t bytes, std::string_view name, std::span<const std::byte> initial);
  std::uint32_t ComputePipeline(std::string_view package, std::string_view name);
  blocks::Scene BuildBlock() const;
  void UploadBlocks();

  RendererCore& core_;
  SceneLayout layout_;
  bool mesh_shaders_ = false;
  bool ray_tracing_ = false;
  SceneBufferHandles buffers_;
  ScenePipelineIds pipelines_;
  std::unique_ptr<SceneTables> tables_;
  SceneSway sway_;
  VisibilityResolvers resolvers_;
  SceneVirtualTextures virtual_textures_;
  std::unique_ptr<SceneRayTracing> rt_;
  std::unique_ptr<SceneCapture> capture_;
  std::vector<ShadowCasterCallback> shadow_casters_;
  // The reads resolvers added to "MaterialResolve", kept so a render world handed over
  // later gets them too (stable storage: the pass lists keep views).
  std::deque<std::string> resolver_reads_;
  ScenePassRecorders recorders_;
  blocks::Scene block_{};
  bool dirty_ = true;
  std::uint64_t materials_ = 0;
  std::uint64_t last_materials_ = 0;  // as given, for the ray-tracing record
  std::mutex counters_mutex_;
  std::vector<std::byte> assembly_counters_;  // the latest readback
  std::uint32_t material_shading_ = 0;
  std::uint32_t stream_buffer_ = 0;
  std::uint32_t stream_pages_ = 0;
  std::uint32_t stream_max_ = 0;
  float lod_error_pixels_ = 1.0f;
  float part_pixels_ = 0.0f;
  MaterialTilePass material_pass_;
  std::uint32_t material_tiles_ = 0;
};

// The scene the renderer makes at boot over its core.
std::unique_ptr<RendererScene> CreateMeshletScene(RendererCore& core);

}  // namespace kemlin::render
