// The draw and dispatch commands modules record with the renderer's own pipelines.

#include <array>
#include <cstring>

#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {
namespace {

std::span<const std::byte> Bytes(const std::array<std::uint32_t, 4>& words) { return std::as_bytes(std::span(words)); }

}  // namespace

void RendererCore::SetFrameOpen(krhi::ICommandList* list) {
  frame_list_open_ = list;
  frame_open_ = list != nullptr;
  resources_->SetFrameCommandList(list);
  breadcrumbs_.SetFrameOpen(frame_open_);
  if (frame_open_) breadcrumbs_.NextGeneration();
}

std::array<std::uint32_t, 4> RendererCore::PassPush(std::uint32_t constants) const {
  return {resources_->BufferReadIndex(frame_constants_), 0, resources_->BufferReadIndex(constants), 0};
}

bool RendererCore::DrawTargets(const PipelineRecord& record, krhi::RenderTargets& targets,
                               krhi::Viewport& viewport) const {
  const FrameTargets& t = targets_;
  switch (record.targets) {
    case TargetChoice::SceneColor: targets = t.color_targets; break;
    case TargetChoice::Visibility: targets = t.visibility_targets; break;
    case TargetChoice::ShadowCaster: return false;  // only inside a shadow or scene view
  }
  const SizeU32 size = RenderSize();
  viewport = {0.0f, static_cast<float>(size.width), 0.0f, static_cast<float>(size.height), 0.0f, 1.0f};
  return true;
}

void RendererCore::Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                            std::uint32_t z) {
  WaitRenderThread();
  const PipelineRecord* record = pipelines_->Record(pipeline);
  if (record == nullptr || !frame_open_ || x == 0 || y == 0 || z == 0) return;
  if (record->kind != PipelineKind::Compute) return;
  if (record->pending) {
    pipelines_->ResolvePending();
    record = pipelines_->Record(pipeline);
  }
  if (!record->compute) return;
  krhi::ICommandList* list = resources_->RecordingTarget();
  breadcrumbs_.Mark(list, "dispatch, pipeline", pipeline);
  list->SetComputeState({record->compute, descriptor_table_, nullptr});
  list->SetPushConstants(Bytes(PassPush(constants)));
  list->Dispatch(x, y, z);
}

void RendererCore::DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                                std::uint32_t z) {
  WaitRenderThread();
  const PipelineRecord* record = pipelines_->Record(pipeline);
  if (record == nullptr || !frame_open_ || record->kind != PipelineKind::FixedMeshlet) return;
  krhi::ICommandList* list = resources_->RecordingTarget();
  breadcrumbs_.Mark(list, "mesh dispatch, pipeline", pipeline);
  krhi::MeshletState state;
  if (!record->meshlet || !DrawTargets(*record, state.targets, state.viewport)) return;
  state.pipeline = record->meshlet;
  state.descriptors = descriptor_table_;
  list->SetMeshletState(state);
  list->SetPushConstants(Bytes(PassPush(constants)));
  list->DispatchMesh(x, y, z);
}

void RendererCore::DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                                std::uint64_t byte_offset) {
  WaitRenderThread();
  const PipelineRecord* record = pipelines_->Record(pipeline);
  if (record == nullptr || !frame_open_ || record->kind != PipelineKind::FixedGraphics) return;
  krhi::ICommandList* list = resources_->RecordingTarget();
  breadcrumbs_.Mark(list, "draw indirect, pipeline", pipeline);
  krhi::GraphicsState state;
  state.indirect_params = resources_->Buffer(arguments);
  if (!state.indirect_params || !record->graphics || !DrawTargets(*record, state.targets, state.viewport)) return;
  state.pipeline = record->graphics;
  state.descriptors = descriptor_table_;
  list->SetGraphicsState(state);
  list->SetPushConstants(Bytes(PassPush(constants)));
  list->DrawIndirect(byte_offset, 1);
}

PipelineDescription RendererCore::PipelineInfo(std::uint32_t pipeline) {
  PipelineDescription description;
  const PipelineRecord* record = pipelines_->Record(pipeline);
  if (record == nullptr) return description;
  if (record->pending) {
    pipelines_->ResolvePending();
    record = pipelines_->Record(pipeline);
  }
  description.lightingReads = record->lighting_reads;
  description.lightingNames = pipelines_->LightingMembers().data();
  description.lightingNameCount = static_cast<std::uint32_t>(pipelines_->LightingMembers().size());
  if (record->kind == PipelineKind::Draw) {
    description.kind = record->meshlet ? 3 : 2;
    description.graphics = record->graphics;
    description.meshlet = record->meshlet;
    description.depth = record->depth_attachment;
  } else if (record->kind == PipelineKind::Compute) {
    description.kind = 1;
    description.compute = record->compute;
  }
  return description;
}

void RendererCore::SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) {
  if (list != nullptr) list->SetPushConstants(Bytes(PassPush(buffer)));
}

krhi::RenderTargets RendererCore::Framebuffer(const krhi::TextureHandle& color, const krhi::TextureHandle& depth) {
  std::lock_guard lock(resource_mutex_);
  CachedTargets& entry = framebuffers_[{color.get(), depth.get()}];
  if (entry.targets.colors.empty() && color) entry.targets = {{color}, depth};
  entry.frame = frame_index_;
  return entry.targets;
}

void RendererCore::EvictFramebuffers(std::uint32_t frame) {
  std::lock_guard lock(resource_mutex_);
  std::erase_if(framebuffers_, [frame](const auto& entry) { return frame - entry.second.frame >= kViewIdleFrames; });
}

std::size_t RendererCore::FramebufferCount() const {
  std::lock_guard lock(resource_mutex_);
  return framebuffers_.size();
}

void RendererCore::Breadcrumb(std::string_view label, std::int64_t value) {
  if (frame_open_) breadcrumbs_.Mark(resources_->RecordingTarget(), label, value);
}

void RendererCore::RequireTextureState(std::uint32_t texture, std::uint8_t access) {
  WaitRenderThread();
  const krhi::TextureHandle object = resources_->Texture(texture);
  if (!object || DeviceLost()) return;
  resources_->RecordingTarget()->SetTextureState(object, krhi::kAllSubresources, StateOfAccess(access));
}

}  // namespace kemlin::render
