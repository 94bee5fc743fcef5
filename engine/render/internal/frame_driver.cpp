// Opening and closing the renderer's frames.

#include <chrono>
#include <cstring>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/platform/api/startup_clock.h"
#include "engine/render/internal/pass_registration.h"
#include "engine/render/internal/renderer_settings.h"
#include "engine/render/api/frame_inputs.h"
#include "engine/render/api/low_latency.h"
#include "libs/kecs/api/kecs.h"

#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MsSince(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

bool SameDisplay(const DisplayInfo& a, const DisplayInfo& b) {
  return a.hdr == b.hdr && a.paper_white == b.paper_white && a.peak == b.peak && a.black == b.black;
}

}  // namespace

FrameInputs ReadFrameInputs(const kecs::world& world) {
  FrameInputs inputs;
  if (const auto* resolution = world.get<RenderResolution>()) {
    inputs.resolution = true;
    inputs.size = {static_cast<std::uint32_t>(resolution->render_size[0]),
                   static_cast<std::uint32_t>(resolution->render_size[1])};
    inputs.jitter_x = resolution->jitter_clip[0];
    inputs.jitter_y = resolution->jitter_clip[1];
  }
  return inputs;
}

void RendererCore::MarkLatency(LatencyMarker marker) {
  if (latency_ != nullptr && latency_frame_ != 0) latency_->Mark(latency_frame_, marker);
}

void RendererCore::SetLatencyReducer(LowLatency* reducer) {
  WaitRenderThread();  // the frame in flight still marks the reducer it began with
  latency_ = reducer;
  latency_frame_ = 0;
}

bool RendererCore::BeginFrame(const FrameConstants& frame) { return OpenFrame(frame, nullptr); }

bool RendererCore::BeginFrame(const FrameConstants& frame, const FrameInputs& inputs) {
  return OpenFrame(frame, &inputs);
}

SizeU32 RendererCore::WorldRenderSize() {
  const FrameInputs inputs = ReadFrameInputs(RenderWorld());
  const IntSize back = context_->BackBufferSize();
  return RenderSizeFor({static_cast<std::uint32_t>(std::max(back.width, 0)),
                        static_cast<std::uint32_t>(std::max(back.height, 0))},
                       settings_.resolution_scale, inputs.resolution ? inputs.size : SizeU32{});
}

bool RendererCore::FollowDisplay() {
  // A new description, or an HDR output whose linear target does not match the back
  // buffer, re-makes the linear target.
  const DisplayInfo display = context_->DisplayState();
  const IntSize back = context_->BackBufferSize();
  const bool linear_in_order =
      !display.hdr || (display_linear_ && static_cast<std::int64_t>(display_linear_->Desc().width) == back.width &&
                       static_cast<std::int64_t>(display_linear_->Desc().height) == back.height);
  if (SameDisplay(display, display_) && linear_in_order) return false;
  const bool hdr_changed = display.hdr != display_.hdr;
  display_ = display;
  // Tone mapping follows the display through the render world.
  RenderWorld().set(DisplayOutput{display.hdr, display.paper_white, display.peak, display.black});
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
  // The imports changed under the same passes: the next execution treats the plan as new.
  graph_->MarkOrderChanged();
  return true;
}

bool RendererCore::OpenFrame(const FrameConstants& frame, const FrameInputs* given) {
  WaitRenderThread();
  latency_frame_ = latency_ != nullptr ? latency_->CurrentFrame() : 0;
  MarkLatency(LatencyMarker::SimulationEnd);
  const bool async = info_.async_compute;
  if (resources_->SubmitImmediate() && !DeviceLost()) resources_->Fences().SignalFrameFence(async);
  resources_->Fences().Retire(DeviceLost());
  readbacks_->CompleteReadbacks();
  CollectPassResults(false);
  if (timers_enabled_ && !DeviceLost()) PublishFrameTiming();

  // The swap chain paces the frame unless the latency reducer does.
  const std::int64_t t0 = NowNs();
  if (latency_ == nullptr && !DeviceLost()) context_->WaitForFrameLatency();
  if (DeviceLost() || !context_->StartFrame()) return false;
  display_changed_ = FollowDisplay();
  if (timers_enabled_) begin_wait_ms_ = MsSince(t0, NowNs());
  kecs::world& world = RenderWorld();
  const FrameInputs inputs = given != nullptr ? *given : ReadFrameInputs(world);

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
  if (probe_ != nullptr) probe_->StartProbeFrame(frame_list_.get(), frame_index_at_begin_, ProbeConsumer());
  if (timers_enabled_) {
    begin_ns_ = NowNs();
    timers_->Begin(kFrameTimerName, 0, frame_list_.get(), frame_index_, frame_index_at_begin_);
  }
  const SizeU32 size = RenderSize();
  constants.viewport_size[0] = static_cast<float>(size.width);
  constants.viewport_size[1] = static_cast<float>(size.height);
  constants.inv_viewport_size[0] = 1.0f / constants.viewport_size[0];
  constants.inv_viewport_size[1] = 1.0f / constants.viewport_size[1];
  constants.sky_lighting[0] = resources_->BufferReadIndex(sky_lighting_);
  constants.sky_lighting[1] = 0;
  constants.lighting[0] = resources_->BufferReadIndex(frame_lighting_);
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

kecs::world& RendererCore::RenderWorld() {
  if (render_world_ == nullptr) {
    private_world_ = std::make_unique<kecs::world>();
    if (pass_registration_) {
      pass_registration_(*private_world_);
    } else {
      RegisterPasses(*private_world_, PassRegistration{});
    }
    render_world_ = private_world_.get();
  }
  return *render_world_;
}

void RendererCore::ExecuteFrame() {
  if (DeviceLost()) {
    frame_list_->Close();
    SetFrameOpen(nullptr);
    return;
  }
  MarkLatency(LatencyMarker::RenderSubmitStart);
  pipelines_->ResolvePending();
  kecs::world& world = RenderWorld();

  // The executor follows the parallel switch and the world's job pool.
  const bool parallel = RecordInParallel(settings_);
  jobs::Scheduler* pool = nullptr;
  if (parallel) {
    if (const auto* jobs = world.get<jobs::Jobs>()) pool = jobs->scheduler;
  }
  const bool executor = pool != nullptr;
  if (executor != executor_set_ || pool != executor_pool_) {
    executor_set_ = executor;
    executor_pool_ = pool;
    if (executor) {
      graph_->SetParallelFor(
          [pool](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
            jobs::ParallelFor(pool, count, body);
          },
          settings_.record_group_width);
    } else {
      graph_->SetParallelFor({}, 8);
    }
  }

  // The renderer's own resources, imported again every frame (an execution forgets them).
  krhi::ITexture* back = context_->CurrentBackBuffer();
  const krhi::TextureHandle back_buffer(krhi::TextureHandle{}, back);
  if (display_linear_) {
    graph_->ImportTexture("Backbuffer", display_linear_);
    graph_->ImportTexture("Display", back_buffer);
  } else {
    graph_->ImportTexture("Backbuffer", back_buffer);
  }
  graph_->ImportTexture("HDR", targets_.color);
  graph_->ImportTexture("SceneDepth", targets_.depth);
  graph_->ImportTexture("Visibility", targets_.visibility);
  if (frame_imports_) frame_imports_(*graph_);
  PublishFrameInputs(*graph_, world, resources_->Buffer(frame_lighting_), resources_->Buffer(sky_lighting_),
                     CameraFromSplit(frame_constants_copy_.camera_pos_hi, frame_constants_copy_.camera_pos_lo));

  std::uint8_t tier = 0;
  if (tier_reader_) tier = std::min<std::uint8_t>(tier_reader_(world).value_or(0), 3);

  const std::int64_t t0 = NowNs();
  const graph::BuildReport& report = graph_->Build(world, tier, info_.async_compute ? 1u : 0u);
  const std::int64_t t1 = NowNs();
  if (report.build != last_build_) {
    last_build_ = report.build;
    LogWhenNew(last_build_text_, BuildLogText(report));
  }
  graph_->Execute(frame_list_.get(), &hooks_);
  resources_->SetThreadCommandList(nullptr);
  const std::int64_t t2 = NowNs();
  timeline_.build_ms = MsSince(t0, t1);
  timeline_.execute_ms = MsSince(t1, t2);
  if (timers_enabled_) PublishPassTimings(timeline_.build_ms, timeline_.execute_ms);
  if (frame_index_ == 1) {
    if (const auto created = context_->PipelinesCreated()) {
      timeline_.pipelines_at_first_frame = static_cast<std::int64_t>(*created);
    }
  }

  breadcrumbs_.NextGeneration();
  breadcrumbs_.Mark(frame_list_.get(), "end of frame", static_cast<std::int64_t>(frame_index_) - 1);
  if (timers_enabled_) timers_->End(kFrameTimerName, frame_list_.get());
  if (probe_ != nullptr) probe_->ResolveFrame(frame_list_.get());
  frame_list_->Close();
  SetFrameOpen(nullptr);
  const std::int64_t t3 = NowNs();
  const krhi::CommandListHandle lists[] = {frame_list_};
  device_->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
  MarkLatency(LatencyMarker::RenderSubmitEnd);
  if (probe_ != nullptr) probe_->EndProbeFrame();
  readbacks_->FenceReadbacks();
  if (!DeviceLost()) resources_->Fences().SignalFrameFence(info_.async_compute);
  const std::int64_t t4 = NowNs();
  timeline_.submit_ms = MsSince(t3, t4);
  ++frames_rendered_;
  timeline_.frames = frames_rendered_;
  if (timeline_.pipelines_at_first_frame >= 0) {
    if (const auto created = context_->PipelinesCreated()) {
      timeline_.pipelines_since_first_frame =
          static_cast<std::int64_t>(*created) - timeline_.pipelines_at_first_frame;
    }
  }
  if (const auto second = context_->PeakDeviceMemory()) {
    timeline_.second_pipeline_statistic = static_cast<std::int64_t>(*second);
  }

  MarkLatency(LatencyMarker::PresentStart);
  context_->SetPresentId(latency_frame_);
  context_->Present();
  platform::MarkMilestone(platform::Milestone::FirstFrame);  // only the first one counts
  MarkLatency(LatencyMarker::PresentEnd);
  if (timers_enabled_) {
    present_ms_ = MsSince(t4, NowNs());
    frame_cpu_ms_ = MsSince(begin_ns_, t3);
    frame_cpu_valid_ = true;
  }

  transient_pool_->EndFrame(3);
  const graph::TransientStatistics& transients = transient_pool_->Statistics();
  if (transients.acquisitions > 0) LogWhenNew(last_transient_text_, TransientMemoryText(transients, tier));
  resources_->Views().Evict(frame_index_);
  EvictFramebuffers(frame_index_);
  device_->RunGarbageCollection();
}

}  // namespace kemlin::render
