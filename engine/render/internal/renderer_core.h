#pragma once

// Everything the GPU renderer keeps over its GPU context, booted in a fixed order with its
// boot lines: the device facts, the compile queue, the frame command list, the transient
// pool and graph, the breadcrumbs, the global bindings with the bindless table and the
// samplers, the resource tables, the frame targets and the pipeline table. The interface
// object over it (NvrhiRenderer) comes with the frame driver.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "engine/jobs/api/worker_thread.h"
#include "engine/render/api/frame_constants.h"
#include "engine/render/api/kernel_renderer.h"
#include "engine/render/api/low_latency.h"
#include "engine/render/api/records.h"
#include "engine/render/api/settings.h"
#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/internal/bound_pipeline.h"
#include "engine/render/internal/breadcrumbs.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/frame_execution.h"
#include "engine/render/internal/gpu_timers.h"
#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/pass_probe.h"
#include "engine/render/internal/readbacks.h"
#include "engine/render/internal/renderer_pipelines.h"
#include "engine/render/internal/task_pool.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render {

// How the core gets its context: CreateGpuContext in the product, a test context in tests.
using RendererContextFactory =
    std::function<std::unique_ptr<GpuContext>(const Settings& settings, std::uint8_t& backend_used, std::string* error)>;

// The task capacity the meshlet scene can address.
inline constexpr std::uint32_t kMaxStaticTasks = 4194303;

// The three frame targets (re-created when the render size changes), their slots and the
// two target sets drawn into.
struct FrameTargets {
  krhi::TextureHandle color;       // "hdr", RGBA16_FLOAT
  krhi::TextureHandle depth;       // "depth", D32
  krhi::TextureHandle visibility;  // "visibility", R32_UINT
  std::uint32_t color_read = 0;
  std::uint32_t color_write = 0;
  std::uint32_t visibility_read = 0;
  krhi::RenderTargets color_targets;       // scene colour with scene depth
  krhi::RenderTargets visibility_targets;  // visibility with scene depth
  SizeU32 size;
  std::uint32_t created_frame = 0;
  bool created = false;
};

// What `BeginFrame` takes from the render world: its RenderResolution when there is one
// (size and sub-pixel offset).
struct FrameInputs {
  bool resolution = false;
  SizeU32 size;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
};
// The world's RenderResolution as frame inputs (none when the world has no such singleton).
FrameInputs ReadFrameInputs(const kecs::world& world);

// The render size: the override when both sides, read as signed, are at least 1; else the
// back buffer scaled by the resolution scale clamped to 0.25..1 (rounded), each side at
// least 1.
SizeU32 RenderSizeFor(SizeU32 back_buffer, float resolution_scale, SizeU32 override_size);

// It lends the draw commands what they need (`DrawCommandHost`).
class RendererCore final : public DrawCommandHost {
 public:
  // Boots the core; null with `error` set when a step fails. Prints the boot lines;
  // `create_scene` (when given) runs right after "creating scene", over the core as made so far.
  static std::unique_ptr<RendererCore> Boot(const Settings& settings, const RendererContextFactory& factory,
                                            std::string* error,
                                            const std::function<void(RendererCore&)>& create_scene = {});
  ~RendererCore() override;
  RendererCore(const RendererCore&) = delete;
  RendererCore& operator=(const RendererCore&) = delete;

  // (Re)creates the frame targets at the render size (see `RenderSizeFor`); old slots go
  // straight back when the last targets were made this same frame, else behind the fence.
  void CreateFrameTargets();
  // The override size `BeginFrame` copies from the render world (0 x 0: none).
  void SetRenderSizeOverride(SizeU32 size) { render_size_override_ = size; }
  SizeU32 RenderSize() const;
  // The render size as the frame driver answers it between frames: the render world's
  // RenderResolution when it names one, else the scaled back buffer.
  SizeU32 WorldRenderSize();

  // The teardown's GPU wait: submits the immediate list unless the device is lost, waits
  // for the device, collects the library's garbage unless lost.
  void FinishGpuWork();
  // The device's full wait for callers outside a frame: unless the device is lost, notes
  // the blocking wait, submits and waits for the GPU, frees what waited for fences and
  // completes the finished readbacks.
  void WaitIdle();
  // A whole buffer read back now (empty for an invalid handle or a lost device).
  std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer);
  // The back buffer read back now: width x height x 4 bytes, rows packed (empty without a
  // back buffer, on a lost device or when the staging copy cannot be mapped).
  std::vector<std::byte> ReadbackBackBuffer();
  Readbacks& Reads() { return *readbacks_; }
  // The context's two tables about the commands it recorded: the counters
  // ("command_buffers", "draws", ...) and the per-category figures.
  std::map<std::string, std::uint64_t> CommandCounters() { return context_->CommandStatistics(); }
  std::map<std::string, std::uint64_t> CommandCallCounts() { return context_->MemoryByCategory(); }

  // The render worker: pipelined mode hands each render frame to it. Switching off waits
  // for the frame in flight and ends the worker; on starts one when there is none.
  void SetPipelined(bool on);
  bool IsPipelined() const { return worker_ != nullptr; }
  // The wait rule every waiting entry point runs first: the thread that posted the frame in
  // flight waits for it (answering the milliseconds waited); any other thread, the worker
  // and recording job workers included, goes straight on (0).
  double WaitRenderThread();
  // The waits of `WaitRenderThread` summed since the last call (ms).
  double TakeRenderThreadWaits();
  // Hands `work` to the worker (after the previous one finished), or runs it inline when
  // not pipelined.
  void RunRenderWork(std::function<void()> work);

  // Opens a frame: takes the latency reducer's frame id, submits the immediate list,
  // retires what the GPU has passed, completes readbacks, begins the context's frame,
  // follows the display (mirrored into the render world's DisplayOutput, the graph's plan
  // marked new), fixes the render size from the render world's RenderResolution, installs
  // finished compiles, opens the frame list and uploads the completed frame constants.
  // False (nothing open) when the device is lost or the context refuses.
  bool BeginFrame(const FrameConstants& frame);
  // The same with the render resolution given instead of read from the render world.
  bool BeginFrame(const FrameConstants& frame, const FrameInputs& inputs);
  // Hands the open frame to the render frame, inline or on the worker; nothing without
  // an open frame.
  void EndFrame();
  // The render frame: closes and submits the frame list behind the end-of-frame mark,
  // fences readbacks and releases, presents, and ages the transients, views and target
  // pairs. (The graph's build and execution join it with the pass hooks.)
  void ExecuteFrame();
  std::uint64_t FramesRendered() const { return frames_rendered_; }
  // The latency reducer whose markers the frames set (not owned; null: none). Setting it
  // clears the frame id; each BeginFrame takes the reducer's current frame as this
  // frame's id (0 without a reducer).
  void SetLatencyReducer(LowLatency* reducer);
  std::uint64_t LatencyFrame() const { return latency_frame_; }
  // The render frame's CPU figures (the caller applies the wait rule).
  const FrameCpuTimelineRecord& Timeline() const { return timeline_; }

  // The world whose pass entities the render frame builds (not owned); without one the
  // first need creates a private world with the graph's components and the built-in passes.
  void SetRenderWorld(kecs::world* world) { render_world_ = world; }
  kecs::world& RenderWorld();
  bool HasRenderWorld() const { return render_world_ != nullptr; }
  // What the private world is registered with (the renderer, its shader library and pass
  // callbacks); without it the private world gets the graph's components and the scene
  // clear only.
  void SetPassRegistration(std::function<void(kecs::world&)> registration) {
    pass_registration_ = std::move(registration);
  }
  // What the render frame imports besides the core's own targets, every frame before the
  // graph is built (the scene's buffers).
  void SetFrameImports(std::function<void(graph::RenderGraph&)> imports) { frame_imports_ = std::move(imports); }
  // The quality tier the graph builds for (0 to 3), read from the render world; without a
  // reader, or when it answers none, the tier is low.
  using TierReader = std::function<std::optional<std::uint8_t>(kecs::world&)>;
  void SetTierReader(TierReader reader) { tier_reader_ = std::move(reader); }
  // The GPU timers, pass hooks and results. The hooks the render frame hands to the graph:
  // each pass records on its own list (made the thread's list), timed when the probe or
  // the timers are on, labelled for the context with pass labels.
  GpuTimers& Timers() { return *timers_; }
  void InstallPassHooks();
  const graph::PassHooks& Hooks() const { return hooks_; }
  // Finished probe results delivered; with `wait`, every pending timer query drained.
  void CollectPassResults(bool wait);
  // The pass samples to the timing sinks (graph build and execute ms), then the frame
  // sample; called by the render frame and by BeginFrame while the timers are on.
  void PublishPassTimings(double build_ms, double execute_ms);
  void PublishFrameTiming();
  // The diagnostics callbacks: every timer read, and the probe's records per pass and per
  // named scope. The probe gathers statistics exactly while `on_pass` is set: a change
  // waits for the GPU, collects what is pending and replaces the probe.
  struct DiagnosticsCallbacks {
    TimerCallback on_timer;
    std::function<void(std::string_view pass, std::uint32_t frame, const PassStatistics&)> on_pass;
    std::function<void(std::string_view pass, std::string_view scope, std::uint32_t frame, const PassStatistics&)>
        on_scope;
  };
  void SetDiagnosticsCallbacks(DiagnosticsCallbacks callbacks);
  const FrameConstants& FrameConstantsCopy() const { return frame_constants_copy_; }
  // True when the last `BeginFrame` found another display (the caller mirrors it into the
  // render world).
  bool DisplayChanged() const { return display_changed_; }
  const krhi::TextureHandle& DisplayLinear() const { return display_linear_; }

  // The frame's command list while a frame is open (null closes it): commands of the frame
  // go there unless the calling thread records a pass on its own list; breadcrumbs are
  // written only while it is open.
  void SetFrameOpen(krhi::ICommandList* list);
  bool FrameOpen() const override { return frame_open_; }

  // The draw and dispatch commands over this core (the caller applies the wait rule).
  DrawCommands& Commands() { return *commands_; }

  // The commands' view of the core.
  bool Pipeline(std::uint32_t id, PipelineView& out) override;
  void ResolvePipelines() override { pipelines_->ResolvePending(); }
  krhi::ICommandList* RecordingTarget() override { return resources_->RecordingTarget(); }
  krhi::ICommandList* ImmediateCommandList() override { return resources_->ImmediateList(); }
  krhi::DescriptorTableHandle GlobalTable() override { return descriptor_table_; }
  std::uint32_t BufferReadIndex(std::uint32_t handle) override { return resources_->BufferReadIndex(handle); }
  krhi::BufferHandle LiveBuffer(std::uint32_t handle) override { return resources_->Buffer(handle); }
  krhi::TextureHandle LiveTexture(std::uint32_t handle) override { return resources_->Texture(handle); }
  krhi::RenderTargets Framebuffer(std::uint8_t choice) override;
  std::uint32_t RenderWidth() const override { return RenderSize().width; }
  std::uint32_t RenderHeight() const override { return RenderSize().height; }
  // What the pass recorders use while a pass records (safe from recording threads):
  // the pipeline behind an id (a pending compile resolved first; kind 0 for id 0, past
  // the table, fixed-state and bound pipelines), the global bindings, the pass push block
  // on a list, the cached targets of a (colour, depth) pair stamped with the frame, and a
  // breadcrumb on the thread's target.
  PipelineDescription PipelineInfo(std::uint32_t pipeline);
  GlobalBindingSets GlobalBindings() const { return {descriptor_table_}; }
  void SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) {
    if (list != nullptr) commands_->SetPassConstants(*list, buffer);
  }
  krhi::RenderTargets Framebuffer(const krhi::TextureHandle& color, const krhi::TextureHandle& depth);
  // Drops the target pairs no frame has asked for during the last 9 frames.
  void EvictFramebuffers(std::uint32_t frame);
  std::size_t FramebufferCount() const;
  void Breadcrumb(std::string_view label, std::int64_t value) override;

  // The back buffer's size; a resize waits for the GPU, completes the readbacks, resizes
  // the swap chain and re-creates the frame targets.
  SizeU32 BackBufferSize();
  void Resize(SizeU32 size);
  bool SetFrameLatency(std::uint32_t frames);
  void NativeInfo(NativeHandles& out);

  const GpuDeviceInfo& DeviceInfo() const { return info_; }
  const Settings& SettingsCopy() const { return settings_; }
  Settings& SettingsCopy() { return settings_; }
  GpuContext& Context() { return *context_; }
  krhi::IDevice* Device() const { return device_; }
  GpuResources& Resources() { return *resources_; }
  RendererPipelines& Pipelines() { return *pipelines_; }
  BoundConstantsList& BoundConstantsPool() { return bound_constants_; }
  Breadcrumbs& Crumbs() { return breadcrumbs_; }
  TaskPool& CompileQueue() { return *compile_queue_; }
  const FrameTargets& Targets() const { return targets_; }
  const krhi::BindingLayoutHandle& GlobalLayout() const { return global_layout_; }
  const krhi::BindingLayoutHandle& BindlessLayout() const { return bindless_layout_; }
  const std::vector<krhi::SamplerHandle>& Samplers() const { return samplers_; }
  const krhi::AccelStructHandle& SceneTlas() const { return scene_tlas_; }
  const krhi::CommandListHandle& FrameCommandList() const { return frame_list_; }
  graph::TransientPool& Transients() { return *transient_pool_; }
  graph::RenderGraph& Graph() { return *graph_; }
  PassProbe* Probe() { return probe_.get(); }
  bool TimersEnabled() const { return timers_enabled_; }
  bool PassLabels() const { return pass_labels_; }
  std::uint32_t FrameIndex() const { return frame_index_; }
  void SetFrameIndex(std::uint32_t frame);
  std::uint32_t FrameConstantsBuffer() const override { return frame_constants_; }
  std::uint32_t SkyLightingBuffer() const { return sky_lighting_; }
  // "frame lighting": the 512-byte constant buffer of this frame's FrameLighting block.
  std::uint32_t FrameLightingBuffer() const { return frame_lighting_; }
  bool DeviceLost() const override { return breadcrumbs_.DeviceLost(); }
  // The device-lost handler the context calls.
  void OnDeviceLost();
  // Empties the process-wide device-lost slot when the handler there is this core's (the
  // destructor does it too; the renderer does it earlier in its teardown).
  void ClearDeviceLostHook();

 private:
  explicit RendererCore(const Settings& settings);
  bool OpenFrame(const FrameConstants& frame, const FrameInputs* given);
  bool FollowDisplay();
  // The blocking readbacks' GPU wait: submits, waits for idle, completes readbacks and
  // collects the pass results.
  void WaitForReadback();
  // The marker for this frame's latency id (nothing without a reducer or an id).
  void MarkLatency(LatencyMarker marker);
  bool CreateGlobalBindings();
  PassStatisticsConsumer ProbeConsumer();

  // Members go in reverse order: the context last, so no GPU object outlives its device.
  Settings settings_;
  GpuDeviceInfo info_;
  std::unique_ptr<GpuContext> context_;
  krhi::IDevice* device_ = nullptr;
  std::unique_ptr<TaskPool> compile_queue_;
  krhi::BindingLayoutHandle global_layout_;
  krhi::BindingLayoutHandle bindless_layout_;
  krhi::DescriptorTableHandle descriptor_table_;
  std::vector<krhi::SamplerHandle> samplers_;
  krhi::AccelStructHandle scene_tlas_;
  std::unique_ptr<GpuResources> resources_;
  BoundConstantsList bound_constants_;
  std::unique_ptr<RendererPipelines> pipelines_;
  std::unique_ptr<Readbacks> readbacks_;
  std::unique_ptr<DrawCommands> commands_;
  krhi::CommandListHandle frame_list_;
  std::unique_ptr<graph::TransientPool> transient_pool_;
  std::unique_ptr<graph::RenderGraph> graph_;
  FrameTargets targets_;
  SizeU32 render_size_override_;
  std::uint32_t frame_constants_ = 0;
  std::uint32_t sky_lighting_ = 0;
  std::uint32_t frame_lighting_ = 0;
  std::unique_ptr<PassProbe> probe_;
  bool timers_enabled_ = false;
  bool pass_labels_ = false;
  bool hook_installed_ = false;
  std::uint32_t frame_index_ = 0;
  krhi::ICommandList* frame_list_open_ = nullptr;
  struct CachedTargets {
    krhi::RenderTargets targets;
    std::uint32_t frame = 0;
  };
  // The renderer's resource mutex guards the target-pair cache.
  mutable std::mutex resource_mutex_;
  std::map<std::pair<const krhi::ITexture*, const krhi::ITexture*>, CachedTargets> framebuffers_;
  bool frame_open_ = false;
  jobs::WorkerThread::Ptr worker_;
  double render_thread_waits_ = 0.0;
  LowLatency* latency_ = nullptr;
  std::uint64_t latency_frame_ = 0;
  FrameConstants previous_frame_{};
  FrameConstants frame_constants_copy_{};
  DisplayInfo display_{};
  bool display_changed_ = false;
  krhi::TextureHandle display_linear_;
  std::uint32_t frame_index_at_begin_ = 0;
  std::uint64_t frames_rendered_ = 0;
  Breadcrumbs breadcrumbs_;
  std::unique_ptr<GpuTimers> timers_;
  graph::PassHooks hooks_;
  bool hook_timing_ = false;
  DiagnosticsCallbacks diagnostics_;
  FrameCpuTimelineRecord timeline_;
  kecs::world* render_world_ = nullptr;
  std::unique_ptr<kecs::world> private_world_;
  std::function<void(kecs::world&)> pass_registration_;
  std::function<void(graph::RenderGraph&)> frame_imports_;
  TierReader tier_reader_;
  bool executor_set_ = false;
  void* executor_pool_ = nullptr;
  std::uint64_t last_build_ = UINT64_MAX;
  std::string last_build_text_;
  std::string last_transient_text_;
  std::int64_t begin_ns_ = 0;
  double present_ms_ = 0.0;
  double frame_cpu_ms_ = 0.0;
  double begin_wait_ms_ = 0.0;
  bool frame_cpu_valid_ = false;
};

}  // namespace kemlin::render
