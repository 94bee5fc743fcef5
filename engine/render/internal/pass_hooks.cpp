// The hooks around each pass the graph records, the GPU timers and what they hand over.

#include "engine/jobs/api/wait.h"
#include "engine/render/api/timing.h"
#include "engine/render/internal/renderer_core.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

void RendererCore::InstallPassHooks() {
  hook_timing_ = probe_ != nullptr || timers_enabled_;
  hooks_ = {};
  hooks_.beforePass = [this](const std::string& name, std::uint64_t entity, krhi::ICommandList* list) {
    resources_->SetThreadCommandList(list);
    if (pass_labels_) context_->SetThreadPassName(name);
    if (!hook_timing_) return;
    timers_->Begin(name, entity, list, frame_index_, frame_index_at_begin_);
    if (probe_ != nullptr && list != nullptr) probe_->BeginPass(list, name);
  };
  hooks_.afterPass = [this](const std::string& name, std::uint64_t, krhi::ICommandList* list) {
    if (hook_timing_) {
      if (probe_ != nullptr && list != nullptr) probe_->EndPass(list);
      timers_->End(name, list);
    }
    if (pass_labels_) context_->SetThreadPassName({});
    resources_->SetThreadCommandList(nullptr);
  };
  if (pass_labels_) {
    hooks_.allocationLabel = [this](const std::string& label) { context_->SetThreadPassName(label); };
  }
}

PassStatisticsConsumer RendererCore::ProbeConsumer() {
  return [this](std::uint32_t frame, const std::string& pass, const std::string& scope,
                const PassStatistics& statistics) {
    if (diagnostics_.on_pass) diagnostics_.on_pass(pass, frame, statistics);
    if (!scope.empty() && diagnostics_.on_scope) diagnostics_.on_scope(pass, scope, frame, statistics);
  };
}

void RendererCore::CollectPassResults(bool wait) {
  if (DeviceLost()) return;
  if (probe_ != nullptr) probe_->CollectResults(ProbeConsumer(), wait);
  if (wait) timers_->DrainPending();
}

void RendererCore::SetDiagnosticsCallbacks(DiagnosticsCallbacks callbacks) {
  WaitRenderThread();
  diagnostics_ = std::move(callbacks);
  timers_->SetOnTimer(diagnostics_.on_timer);
  const bool statistics = static_cast<bool>(diagnostics_.on_pass);
  const bool probing = probe_ != nullptr && probe_->Enabled();
  if (DeviceLost() || statistics == probing) return;
  jobs::NoteFrameWait("render::WaitIdle");
  resources_->WaitGpuIdle(info_.async_compute);
  readbacks_->CompleteReadbacks();
  CollectPassResults(true);
  probe_ = context_->CreatePassProbe(statistics);
  InstallPassHooks();
}

void RendererCore::PublishPassTimings(double build_ms, double execute_ms) {
  const std::vector<GpuTimerSample> samples = timers_->TakeSamples(frame_index_);
  render::PublishPassTimings(RenderWorld(), samples, build_ms, execute_ms);
  timers_->ResetAfterPublish();
}

void RendererCore::PublishFrameTiming() {
  FrameTimingSample sample;
  sample.frames = frames_rendered_;
  sample.frame_gpu_ms = timers_->FrameGpuMs();
  sample.frame_cpu_ms = frame_cpu_ms_;
  sample.render_wait_ms = TakeRenderThreadWaits();
  sample.frame_cpu_valid = frame_cpu_valid_ ? 1 : 0;
  sample.begin_wait_ms = begin_wait_ms_;
  sample.submit_ms = timeline_.submit_ms;
  sample.present_ms = present_ms_;
  render::PublishFrameTiming(RenderWorld(), sample);
  frame_cpu_valid_ = false;
}

}  // namespace kemlin::render
