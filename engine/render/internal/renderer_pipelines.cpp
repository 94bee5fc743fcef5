#include "engine/render/internal/renderer_pipelines.h"

#include <algorithm>
#include <utility>

#include "engine/log/api/log.h"
#include "engine/render/internal/bound_pipeline.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/shader_scan.h"
#include "engine/render/internal/task_pool.h"

namespace kemlin::render {
namespace {

bool Empty(const ShaderBlobPair& pair) { return pair.spirv.empty() && pair.dxil.empty(); }

krhi::RenderState FixedState() {
  krhi::RenderState state;
  state.cull = krhi::CullMode::Back;
  state.depth_test = true;
  state.depth_write = true;
  state.depth_func = krhi::ComparisonFunc::Greater;
  return state;
}

// Shadow casters write depth into their atlas themselves: no depth test, no colour, no
// culling, and depth clamped rather than clipped so casters behind the near plane still land.
krhi::RenderState ShadowCasterState() {
  krhi::RenderState state;
  state.cull = krhi::CullMode::None;
  state.depth_test = false;
  state.depth_write = false;
  state.color_write_mask = 0;
  state.depth_clip = false;
  return state;
}

krhi::RenderState DrawRenderState(const DrawState& draw) {
  krhi::RenderState state;
  state.blend = draw.blend >= 1 && draw.blend <= 3;
  state.cull = draw.cull == 1 ? krhi::CullMode::Back : krhi::CullMode::None;
  switch (draw.depth) {
    case 0:
      state.depth_test = false;
      state.depth_write = false;
      break;
    case 1:
      state.depth_test = true;
      state.depth_write = false;
      state.depth_func = krhi::ComparisonFunc::GreaterOrEqual;
      break;
    case 2:
      state.depth_test = true;
      state.depth_write = true;
      state.depth_func = krhi::ComparisonFunc::Greater;
      break;
    default:
      state.depth_test = true;
      state.depth_write = true;
      state.depth_func = krhi::ComparisonFunc::Less;
      break;
  }
  return state;
}

}  // namespace

RendererPipelines::RendererPipelines(PipelineContext context) : context_(std::move(context)), records_(1) {
  lighting_views_.reserve(kMaxLightingMembers);
}

const PipelineRecord* RendererPipelines::Record(std::uint32_t id) const {
  if (id == 0 || id >= records_.size()) return nullptr;
  return &records_[id];
}

std::uint32_t RendererPipelines::Append(PipelineRecord record) {
  records_.push_back(std::move(record));
  return static_cast<std::uint32_t>(records_.size() - 1);
}

krhi::ShaderHandle RendererPipelines::CreateShader(krhi::ShaderType stage, const ShaderBlobPair& code) {
  const std::span<const std::byte> bytes = context_.backend == 1 ? code.dxil : code.spirv;
  if (bytes.empty() || context_.device == nullptr) return nullptr;
  krhi::ShaderDesc desc;
  desc.type = stage;
  desc.entry_name = "main";
  return context_.device->CreateShader(desc, bytes);
}

std::uint32_t RendererPipelines::AddComputePipeline(krhi::ShaderHandle shader) {
  if (!shader) return 0;
  PipelineRecord record;
  record.kind = PipelineKind::Compute;
  if (context_.compile_queue != nullptr) {
    auto pending = std::make_shared<PendingCompute>();
    pending->device = context_.device;
    pending->shader = std::move(shader);
    pending->layout = context_.layout;
    context_.compile_queue->Submit([pending] {
      pending->result = pending->device->CreateComputePipeline({pending->shader, pending->layout});
    });
    record.pending = std::move(pending);
    has_pending_ = true;
    return Append(std::move(record));
  }
  record.compute = context_.device->CreateComputePipeline({shader, context_.layout});
  if (!record.compute) return 0;
  return Append(std::move(record));
}

std::uint32_t RendererPipelines::NoteLightingReads(std::uint32_t id, const ShaderBlobPair& a,
                                                   const ShaderBlobPair& b, const ShaderBlobPair& c) {
  if (id == 0 || id >= records_.size()) return id;
  std::uint64_t mask = 0;
  for (const ShaderBlobPair* pair : {&a, &b, &c}) {
    ScanStructMemberReads(pair->spirv, "FrameLighting", [&](std::string_view name) {
      auto found = std::find(lighting_views_.begin(), lighting_views_.end(), name);
      if (found == lighting_views_.end()) {
        if (lighting_views_.size() >= kMaxLightingMembers) return;
        lighting_views_.push_back(lighting_members_.emplace_back(name));
        found = lighting_views_.end() - 1;
      }
      mask |= 1ull << (found - lighting_views_.begin());
    });
  }
  records_[id].lighting_reads |= mask;
  return id;
}

void RendererPipelines::ResolvePending() {
  if (!has_pending_) return;
  if (context_.compile_queue != nullptr) context_.compile_queue->WaitAll();
  for (std::size_t id = 1; id < records_.size(); ++id) {
    PipelineRecord& record = records_[id];
    if (!record.pending) continue;
    record.compute = std::move(record.pending->result);
    record.pending.reset();
    if (!record.compute) {
      KEMLIN_LOG_ERROR("render: compute pipeline {} failed to compile; its dispatches are skipped", id);
    }
  }
  has_pending_ = false;
}

std::uint32_t RendererPipelines::CreateComputePipeline(const ShaderBlobPair& compute) {
  const std::uint32_t id = AddComputePipeline(CreateShader(krhi::ShaderType::Compute, compute));
  return NoteLightingReads(id, compute, {}, {});
}

krhi::FramebufferLayout RendererPipelines::TargetLayout(TargetChoice choice) const {
  krhi::FramebufferLayout layout;
  switch (choice) {
    case TargetChoice::SceneColor:
      layout.color_formats = {krhi::Format::RGBA16_FLOAT};
      layout.depth_format = krhi::Format::D32;
      break;
    case TargetChoice::Visibility:
      layout.color_formats = {krhi::Format::R32_UINT};
      layout.depth_format = krhi::Format::D32;
      break;
    case TargetChoice::ShadowCaster:
      // Only sets the rasterised area: the casters write their atlas as storage.
      layout.color_formats = {krhi::Format::R8_UNORM};
      break;
  }
  return layout;
}

std::uint32_t RendererPipelines::FixedPipeline(PipelineKind kind, TargetChoice targets,
                                               krhi::ShaderHandle amplification, krhi::ShaderHandle mesh,
                                               krhi::ShaderHandle vertex, krhi::ShaderHandle pixel) {
  PipelineRecord record;
  record.kind = kind;
  record.targets = targets;
  if (kind == PipelineKind::FixedMeshlet) {
    krhi::MeshletPipelineDesc desc{amplification, mesh, pixel, context_.layout, FixedState(), TargetLayout(targets)};
    record.meshlet = context_.device->CreateMeshletPipeline(desc);
    if (!record.meshlet) return 0;
  } else {
    krhi::GraphicsPipelineDesc desc;
    desc.vs = vertex;
    desc.ps = pixel;
    desc.layout = context_.layout;
    desc.render_state = FixedState();
    desc.targets = TargetLayout(targets);
    record.graphics = context_.device->CreateGraphicsPipeline(desc);
    if (!record.graphics) return 0;
  }
  return Append(std::move(record));
}

std::uint32_t RendererPipelines::CreateMeshPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                                    const ShaderBlobPair& pixel, bool visibility) {
  if (!context_.mesh_shaders) return 0;
  krhi::ShaderHandle as = CreateShader(krhi::ShaderType::Amplification, amplification);
  krhi::ShaderHandle ms = CreateShader(krhi::ShaderType::Mesh, mesh);
  krhi::ShaderHandle ps = CreateShader(krhi::ShaderType::Pixel, pixel);
  if (!ms || !ps) return 0;
  return FixedPipeline(PipelineKind::FixedMeshlet, visibility ? TargetChoice::Visibility : TargetChoice::SceneColor,
                       as, ms, nullptr, ps);
}

std::uint32_t RendererPipelines::CreateVertexPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                                      bool visibility) {
  krhi::ShaderHandle vs = CreateShader(krhi::ShaderType::Vertex, vertex);
  krhi::ShaderHandle ps = CreateShader(krhi::ShaderType::Pixel, pixel);
  if (!vs || !ps) return 0;
  return FixedPipeline(PipelineKind::FixedGraphics, visibility ? TargetChoice::Visibility : TargetChoice::SceneColor,
                       nullptr, nullptr, vs, ps);
}

std::uint32_t RendererPipelines::CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc,
                                                     BoundConstantsList& constants) {
  if (context_.device == nullptr) return 0;
  std::shared_ptr<BoundPipeline> bound =
      BoundPipeline::Create(*context_.device, context_.backend, code, desc, constants);
  if (!bound) return 0;
  PipelineRecord record;
  record.kind = PipelineKind::Bound;
  record.compute = bound->Pipeline();
  record.bound = std::move(bound);
  return Append(std::move(record));
}

std::uint32_t RendererPipelines::CreateMeshShadowPipeline(const ShaderBlobPair& amplification,
                                                          const ShaderBlobPair& mesh) {
  if (!context_.mesh_shaders) return 0;
  krhi::ShaderHandle ms = CreateShader(krhi::ShaderType::Mesh, mesh);
  krhi::ShaderHandle as = CreateShader(krhi::ShaderType::Amplification, amplification);
  return CreateShadowCasterPipeline(PipelineKind::FixedMeshlet, std::move(as), std::move(ms), nullptr);
}

std::uint32_t RendererPipelines::CreateShadowPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel) {
  krhi::ShaderHandle vs = CreateShader(krhi::ShaderType::Vertex, vertex);
  krhi::ShaderHandle ps = CreateShader(krhi::ShaderType::Pixel, pixel);
  return CreateShadowCasterPipeline(PipelineKind::FixedGraphics, std::move(vs), nullptr, std::move(ps));
}

void RendererPipelines::KeepShadowCasterShaders(krhi::ShaderHandle pixel, krhi::ShaderHandle mesh_pixel) {
  caster_pixel_ = std::move(pixel);
  caster_mesh_pixel_ = std::move(mesh_pixel);
}

std::uint32_t RendererPipelines::CreateShadowCasterPipeline(PipelineKind kind, krhi::ShaderHandle first,
                                                            krhi::ShaderHandle mesh, krhi::ShaderHandle pixel) {
  if (context_.device == nullptr) return 0;
  PipelineRecord record;
  record.targets = TargetChoice::ShadowCaster;
  if (kind == PipelineKind::FixedMeshlet) {
    if (!mesh) return 0;
    record.kind = kind;
    record.amplification = std::move(first);
    record.mesh = std::move(mesh);
    record.pixel = caster_mesh_pixel_;
    record.meshlet = context_.device->CreateMeshletPipeline({record.amplification, record.mesh, record.pixel,
                                                             context_.layout, ShadowCasterState(),
                                                             TargetLayout(TargetChoice::ShadowCaster)});
  } else {
    if (!first) return 0;
    record.kind = PipelineKind::FixedGraphics;
    record.vertex = std::move(first);
    record.pixel = pixel ? std::move(pixel) : caster_pixel_;
    krhi::GraphicsPipelineDesc desc;
    desc.vs = record.vertex;
    desc.ps = record.pixel;
    desc.layout = context_.layout;
    desc.render_state = ShadowCasterState();
    desc.targets = TargetLayout(TargetChoice::ShadowCaster);
    record.graphics = context_.device->CreateGraphicsPipeline(desc);
  }
  return Append(std::move(record));
}

bool RendererPipelines::BuildDrawPipeline(PipelineRecord& record) {
  krhi::Format format = krhi::Format::Unknown;
  if (record.state.back_buffer == 1) {
    format = context_.back_buffer_format ? context_.back_buffer_format() : krhi::Format::Unknown;
  } else if (record.state.output_target == 1) {
    format = context_.display_format ? context_.display_format() : krhi::Format::Unknown;
    if (format == krhi::Format::Unknown && context_.back_buffer_format) format = context_.back_buffer_format();
  } else if (record.state.color_format <= 17) {
    format = LibraryFormat(static_cast<TextureFormat>(record.state.color_format));
  }
  record.meshlet.reset();
  record.graphics.reset();
  if (format == krhi::Format::Unknown) return false;
  record.depth_attachment = record.state.depth != 0;
  krhi::FramebufferLayout targets;
  targets.color_formats = {format};
  if (record.depth_attachment) targets.depth_format = krhi::Format::D32;
  const krhi::RenderState state = DrawRenderState(record.state);
  if (record.mesh) {
    record.meshlet = context_.device->CreateMeshletPipeline(
        {record.amplification, record.mesh, record.pixel, context_.layout, state, targets});
    return record.meshlet != nullptr;
  }
  krhi::GraphicsPipelineDesc desc;
  desc.vs = record.vertex;
  desc.ps = record.pixel;
  desc.layout = context_.layout;
  desc.render_state = state;
  desc.targets = targets;
  record.graphics = context_.device->CreateGraphicsPipeline(desc);
  return record.graphics != nullptr;
}

std::uint32_t RendererPipelines::CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                                    const DrawState& state) {
  PipelineRecord record;
  record.kind = PipelineKind::Draw;
  record.vertex = CreateShader(krhi::ShaderType::Vertex, vertex);
  record.pixel = CreateShader(krhi::ShaderType::Pixel, pixel);
  record.state = state;
  if (!record.vertex || !record.pixel || !BuildDrawPipeline(record)) return 0;
  return NoteLightingReads(Append(std::move(record)), vertex, pixel, {});
}

std::uint32_t RendererPipelines::CreateMeshletDrawPipeline(const ShaderBlobPair& amplification,
                                                           const ShaderBlobPair& mesh, const ShaderBlobPair& pixel,
                                                           const DrawState& state) {
  if (!context_.mesh_shaders) return 0;
  PipelineRecord record;
  record.kind = PipelineKind::Draw;
  if (!Empty(amplification)) record.amplification = CreateShader(krhi::ShaderType::Amplification, amplification);
  record.mesh = CreateShader(krhi::ShaderType::Mesh, mesh);
  record.pixel = CreateShader(krhi::ShaderType::Pixel, pixel);
  record.state = state;
  if (!record.mesh || !record.pixel || !BuildDrawPipeline(record)) return 0;
  return NoteLightingReads(Append(std::move(record)), amplification, mesh, pixel);
}

std::vector<std::uint32_t> RendererPipelines::RebuildOutputPipelines() {
  std::vector<std::uint32_t> failed;
  for (std::size_t id = 1; id < records_.size(); ++id) {
    PipelineRecord& record = records_[id];
    if (record.kind != PipelineKind::Draw) continue;
    if (record.state.output_target != 1 && record.state.back_buffer != 1) continue;
    if (!BuildDrawPipeline(record)) failed.push_back(static_cast<std::uint32_t>(id));
  }
  return failed;
}

}  // namespace kemlin::render
