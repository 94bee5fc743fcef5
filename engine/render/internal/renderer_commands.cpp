// What the core lends the draw commands and the pass recorders.

#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {

void RendererCore::SetFrameOpen(krhi::ICommandList* list) {
  frame_list_open_ = list;
  frame_open_ = list != nullptr;
  resources_->SetFrameCommandList(list);
  breadcrumbs_.SetFrameOpen(frame_open_);
  if (frame_open_) breadcrumbs_.NextGeneration();
}

bool RendererCore::Pipeline(std::uint32_t id, PipelineView& out) {
  const PipelineRecord* record = pipelines_->Record(id);
  if (record == nullptr) return false;
  out = {};
  out.kind = static_cast<std::uint8_t>(record->kind);
  out.pending = record->pending != nullptr;
  out.compute = record->compute;
  out.meshlet = record->meshlet;
  out.graphics = record->graphics;
  out.framebuffer = record->targets == TargetChoice::Visibility ? 1 : 0;
  out.override_only = record->targets == TargetChoice::ShadowCaster;
  out.bound = record->bound.get();
  return true;
}

krhi::RenderTargets RendererCore::Framebuffer(std::uint8_t choice) {
  return choice == 1 ? targets_.visibility_targets : targets_.color_targets;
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

}  // namespace kemlin::render
