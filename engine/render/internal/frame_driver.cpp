// Opening and closing the renderer's frames.

#include <cstring>

#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {
namespace {

bool SameDisplay(const DisplayInfo& a, const DisplayInfo& b) {
  return a.hdr == b.hdr && a.paper_white == b.paper_white && a.peak == b.peak && a.black == b.black;
}

}  // namespace

bool RendererCore::BeginFrame(const FrameConstants& frame, const FrameInputs& inputs) {
  WaitRenderThread();
  const bool async = info_.async_compute;
  if (resources_->SubmitImmediate() && !DeviceLost()) resources_->Fences().SignalFrameFence(async);
  resources_->Fences().Retire(DeviceLost());
  readbacks_->CompleteReadbacks();
  if (!DeviceLost()) context_->WaitForFrameLatency();
  if (DeviceLost() || !context_->StartFrame()) return false;

  // The display: a new description, or an HDR output whose linear target does not match
  // the back buffer, re-makes the linear target.
  display_changed_ = false;
  const DisplayInfo display = context_->DisplayState();
  const IntSize back = context_->BackBufferSize();
  const bool linear_in_order =
      !display.hdr || (display_linear_ && static_cast<std::int64_t>(display_linear_->Desc().width) == back.width &&
                       static_cast<std::int64_t>(display_linear_->Desc().height) == back.height);
  if (!SameDisplay(display, display_) || !linear_in_order) {
    const bool hdr_changed = display.hdr != display_.hdr;
    display_ = display;
    display_changed_ = true;
    if (display_linear_) {
      std::lock_guard lock(resource_mutex_);
      std::erase_if(framebuffers_, [&](const auto& e) { return e.first.first == display_linear_.get(); });
    }
    resources_->Fences().QueueRelease({std::move(display_linear_), nullptr, 0, 0, 0});
    display_linear_.reset();
    if (display.hdr) {
      krhi::TextureDesc desc;
      desc.width = static_cast<std::uint32_t>(std::max(back.width, 1));
      desc.height = static_cast<std::uint32_t>(std::max(back.height, 1));
      desc.format = krhi::Format::RGBA16_FLOAT;
      desc.debug_name = "display linear";
      desc.is_render_target = true;
      desc.is_uav = true;
      desc.initial_state = krhi::ResourceStates::ShaderResource;
      desc.keep_initial_state = true;
      display_linear_ = device_->CreateTexture(desc);
    }
    if (hdr_changed) {
      for (std::size_t failed = pipelines_->RebuildOutputPipelines().size(); failed > 0; --failed) {
        PrintLine("render: could not rebuild a back buffer pipeline for the display");
      }
    }
  }

  // The render size: the world's resolution when it names one, else the scaled back buffer.
  render_size_override_ = inputs.resolution && inputs.size.width != 0 && inputs.size.height != 0 ? inputs.size
                                                                                                  : SizeU32{};
  if (!targets_.created || RenderSize() != targets_.size) CreateFrameTargets();
  pipelines_->ResolvePending();
  bound_constants_.BeginFrame();

  frame_list_->Open();
  SetFrameOpen(frame_list_.get());
  frame_index_at_begin_ = frame_index_;

  FrameConstants constants;
  ApplyPreviousView(constants, frame, previous_frame_);
  previous_frame_ = frame;
  if (inputs.resolution && inputs.size.width != 0 && inputs.size.height != 0) {
    ApplyJitter(constants, inputs.jitter_x, inputs.jitter_y);
  }
  constants.frame_index = frame_index_;
  SetFrameIndex(frame_index_ + 1);
  const SizeU32 size = RenderSize();
  constants.viewport_size[0] = static_cast<float>(size.width);
  constants.viewport_size[1] = static_cast<float>(size.height);
  constants.inv_viewport_size[0] = 1.0f / constants.viewport_size[0];
  constants.inv_viewport_size[1] = 1.0f / constants.viewport_size[1];
  constants.sky_lighting[0] = resources_->BufferReadIndex(sky_lighting_);
  constants.sky_lighting[1] = 0;
  constants.lighting[0] = 0;  // the frame lighting buffer comes with the shadow levels
  constants.lighting[1] = 0;
  frame_constants_copy_ = constants;
  resources_->UploadBuffer(frame_constants_, std::as_bytes(std::span<const FrameConstants, 1>(&constants, 1)), 0);
  return true;
}

void RendererCore::EndFrame() {
  WaitRenderThread();
  if (!frame_open_) return;
  RunRenderWork([this] { ExecuteFrame(); });
}

void RendererCore::ExecuteFrame() {
  if (DeviceLost()) {
    frame_list_->Close();
    SetFrameOpen(nullptr);
    return;
  }
  pipelines_->ResolvePending();
  breadcrumbs_.NextGeneration();
  breadcrumbs_.Mark(frame_list_.get(), "end of frame", static_cast<std::int64_t>(frame_index_) - 1);
  frame_list_->Close();
  SetFrameOpen(nullptr);
  const krhi::CommandListHandle lists[] = {frame_list_};
  device_->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
  readbacks_->FenceReadbacks();
  resources_->Fences().SignalFrameFence(info_.async_compute);
  ++frames_rendered_;
  context_->SetPresentId(0);
  context_->Present();
  transient_pool_->EndFrame(3);
  resources_->Views().Evict(frame_index_);
  EvictFramebuffers(frame_index_);
  device_->RunGarbageCollection();
}

}  // namespace kemlin::render
