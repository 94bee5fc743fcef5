#pragma once

// The renderer's pipeline table: shader blob pairs become pipeline ids (0 = none). Compute
// pipelines compile on the background compile queue and are installed when pipelines are
// resolved; draw pipelines keep their shaders so a display change can rebuild them; every
// record notes which FrameLighting members its shaders read.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class TaskPool;
class BoundPipeline;
class BoundConstantsList;
struct BoundPipelineDesc;

// One background compile, shared by its record and its task.
struct PendingCompute {
  krhi::IDevice* device = nullptr;
  krhi::ShaderHandle shader;
  krhi::BindingLayoutHandle layout;
  krhi::ComputePipelineHandle result;  // none until the compile ran (or when it failed)
};

enum class PipelineKind : std::uint8_t { Compute = 0, FixedMeshlet = 1, FixedGraphics = 2, Draw = 3, Bound = 4 };

// Which targets a fixed-state pipeline draws into.
enum class TargetChoice : std::uint8_t { SceneColor = 0, Visibility = 1, ShadowCaster = 2 };

struct PipelineRecord {
  PipelineKind kind = PipelineKind::Compute;
  krhi::ComputePipelineHandle compute;
  krhi::MeshletPipelineHandle meshlet;
  krhi::GraphicsPipelineHandle graphics;
  krhi::ShaderHandle amplification, mesh, vertex, pixel;
  TargetChoice targets = TargetChoice::SceneColor;
  bool depth_attachment = false;
  DrawState state;
  std::shared_ptr<PendingCompute> pending;
  std::shared_ptr<BoundPipeline> bound;  // kind 4
  std::uint64_t lighting_reads = 0;
};

struct PipelineContext {
  krhi::IDevice* device = nullptr;
  std::uint8_t backend = 2;  // 1 d3d12 takes the DXIL code, others SPIR-V
  bool mesh_shaders = false;
  krhi::BindingLayoutHandle layout;  // the global bindings every pipeline uses
  TaskPool* compile_queue = nullptr;  // null: compute pipelines are built at once
  // The back buffer's format (Unknown: no back buffer) and the linear display target's
  // (Unknown: none).
  std::function<krhi::Format()> back_buffer_format;
  std::function<krhi::Format()> display_format;
};

class RendererPipelines {
 public:
  static constexpr std::size_t kMaxLightingMembers = 64;

  explicit RendererPipelines(PipelineContext context);

  std::uint32_t CreateComputePipeline(const ShaderBlobPair& compute);
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                   const ShaderBlobPair& pixel, bool visibility);
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel, bool visibility);
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel, const DrawState& state);
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                          const ShaderBlobPair& pixel, const DrawState& state);
  // A compute pipeline that binds named textures and constants itself (kind 4); its
  // constants and samplers are shared through `constants`.
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc,
                                    BoundConstantsList& constants);
  // Shadow casters with the shared caster state: the meshlet kind draws with the kept mesh
  // caster pixel shader, the graphics kind with `pixel` or else the kept caster pixel shader.
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh);
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel);
  // The caster pixel shaders every shadow-caster pipeline shares, replacing the ones kept
  // before (a null one leaves that slot empty).
  void KeepShadowCasterShaders(krhi::ShaderHandle pixel, krhi::ShaderHandle mesh_pixel);
  const krhi::ShaderHandle& ShadowCasterPixel() const { return caster_pixel_; }
  const krhi::ShaderHandle& ShadowCasterMeshPixel() const { return caster_mesh_pixel_; }
  // A shadow-caster entry: `kind` FixedMeshlet takes `first` as the amplification shader
  // (may be null) and needs `mesh`; FixedGraphics takes `first` as the vertex shader and
  // `pixel` (null: the kept one). 0 when the mesh (meshlet) or vertex (graphics) shader is
  // missing; a pipeline the device refuses still gets its entry, without a pipeline.
  std::uint32_t CreateShadowCasterPipeline(PipelineKind kind, krhi::ShaderHandle first, krhi::ShaderHandle mesh,
                                           krhi::ShaderHandle pixel);

  // The backend's code of the pair as a shader of that stage with entry "main"; null for
  // empty code.
  krhi::ShaderHandle CreateShader(krhi::ShaderType stage, const ShaderBlobPair& code);
  std::uint32_t AddComputePipeline(krhi::ShaderHandle shader);
  // Notes the FrameLighting members the three pairs read on the record; returns `id`.
  std::uint32_t NoteLightingReads(std::uint32_t id, const ShaderBlobPair& a, const ShaderBlobPair& b,
                                  const ShaderBlobPair& c);
  // Builds (or rebuilds) a draw record's pipeline from its state; false leaves it without.
  bool BuildDrawPipeline(PipelineRecord& record);
  // After a display change: rebuilds the draw records that draw into the output or the
  // back buffer; answers the ids whose rebuild failed.
  std::vector<std::uint32_t> RebuildOutputPipelines();
  // Waits for the compile queue and installs every finished compile; a compile that made
  // nothing logs the error "render: compute pipeline <id> failed to compile; its dispatches
  // are skipped" once. Returns at once when nothing was posted since the last call.
  void ResolvePending();
  bool HasPending() const { return has_pending_; }

  // The record of an id (null for 0 or past the table).
  const PipelineRecord* Record(std::uint32_t id) const;
  std::size_t Size() const { return records_.size(); }
  // The FrameLighting members in order of first sight; the views stay valid for the
  // renderer's life (at most 64, room made up front).
  const std::vector<std::string_view>& LightingMembers() const { return lighting_views_; }

 private:
  krhi::FramebufferLayout TargetLayout(TargetChoice choice) const;
  std::uint32_t FixedPipeline(PipelineKind kind, TargetChoice targets, krhi::ShaderHandle amplification,
                              krhi::ShaderHandle mesh, krhi::ShaderHandle vertex, krhi::ShaderHandle pixel);
  std::uint32_t Append(PipelineRecord record);

  PipelineContext context_;
  std::vector<PipelineRecord> records_;
  std::deque<std::string> lighting_members_;
  std::vector<std::string_view> lighting_views_;
  bool has_pending_ = false;
  krhi::ShaderHandle caster_pixel_;
  krhi::ShaderHandle caster_mesh_pixel_;
};

}  // namespace kemlin::render
