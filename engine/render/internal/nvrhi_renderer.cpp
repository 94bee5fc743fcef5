// The renderer object: construction over a booted core, teardown, the render world and
// the frame driver, the diagnostics, the pass backend and the CPU timeline.

#include "engine/render/internal/nvrhi_renderer.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "engine/render/internal/meshlet_scene.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

NvrhiRenderer::NvrhiRenderer(std::unique_ptr<RendererCore> core, std::unique_ptr<RendererScene> scene)
    : core_(std::move(core)), scene_(std::move(scene)) {
  // The private world the core makes on first need carries the renderer's passes; a world
  // handed to the core before the renderer existed gets the passes that need it.
  core_->SetPassRegistration([this](kecs::world& world) { RegisterPasses(world, Registration()); });
  if (core_->HasRenderWorld()) RegisterCorePasses(core_->RenderWorld(), Registration());
  if (scene_) core_->SetFrameImports([scene = scene_.get()](graph::RenderGraph& graph) { scene->ImportFrameResources(graph); });
}

NvrhiRenderer::~NvrhiRenderer() {
  // The worker finishes its frame and goes before anything it could touch.
  core_->SetPipelined(false);
  const FrameCpuTimelineRecord& timeline = core_->Timeline();
  if (timeline.pipelines_at_first_frame >= 0) {
    if (const std::optional<std::uint64_t> created = core_->Context().PipelinesCreated()) {
      const auto first = static_cast<std::uint64_t>(timeline.pipelines_at_first_frame);
      PrintLine(fmt::format("pipelines created after the first frame: {} ({} in all, {} frames)", *created - first,
                            *created, core_->FrameIndex()));
    }
  }
  core_->ClearDeviceLostHook();
  core_->FinishGpuWork();
  core_->CollectPassResults(true);
  // The scene's buffers and tables go first, then the core with its private world.
  scene_.reset();
  core_->SetRenderWorld(nullptr);  // a handed-over world may be gone already
  core_->SetPassRegistration({});
  core_.reset();
}

PassRegistration NvrhiRenderer::Registration() {
  PassRegistration registration;
  registration.renderer = this;
  registration.shaders = this;
  const DisplayInfo display = core_->Context().DisplayState();
  registration.display = {display.hdr, display.paper_white, display.peak, display.black};
  if (scene_) {
    RendererScene* scene = scene_.get();
    registration.register_scene_pass = [scene](kecs::world& world) { scene->RegisterScenePass(world); };
    registration.register_lighting_passes = [scene](kecs::world& world) { scene->RegisterLightingPasses(world); };
    if (core_->DeviceInfo().ray_tracing) {
      registration.create_scene_tlas_pass = [scene](kecs::world& world) { scene->CreateSceneTlasPass(world); };
    }
  }
  RendererCore* core = core_.get();
  registration.breadcrumb = [core](std::string_view label) { core->Breadcrumb(label, -1); };
  return registration;
}

void NvrhiRenderer::SettingsChanged() {
  if (scene_) scene_->SettingsChanged();
}

// FrameDriver

SizeU32 NvrhiRenderer::BackBufferSize() {
  Wait();
  return core_->BackBufferSize();
}

void NvrhiRenderer::Resize(SizeU32 size) {
  Wait();
  core_->Resize(size);
}

void NvrhiRenderer::SetResolutionScale(float scale) {
  Wait();
  core_->SettingsCopy().resolution_scale = scale;
  SettingsChanged();
}

void NvrhiRenderer::SetOcclusionCulling(bool on) {
  Wait();
  core_->SettingsCopy().occlusion_culling = on;
  SettingsChanged();
}

void NvrhiRenderer::SetRayTracing(bool on) {
  Wait();
  core_->SettingsCopy().ray_tracing = on;
  SettingsChanged();
}

void NvrhiRenderer::SetLodErrorPixels(float pixels) {
  Wait();
  core_->SettingsCopy().lod_error_pixels = pixels;
  SettingsChanged();
}

void NvrhiRenderer::SetAssemblyPartPixels(float pixels) {
  Wait();
  core_->SettingsCopy().assembly_part_pixels = pixels;
  SettingsChanged();
}

SizeU32 NvrhiRenderer::RenderSize() {
  Wait();
  return core_->WorldRenderSize();
}

void NvrhiRenderer::SetRenderWorld(kecs::world* world) {
  Wait();
  core_->SetRenderWorld(world);
  if (world != nullptr) RegisterPasses(*world, Registration());
}

kecs::world* NvrhiRenderer::RenderWorld() {
  Wait();
  return &core_->RenderWorld();
}

bool NvrhiRenderer::BeginFrame(const FrameConstants& constants) {
  Wait();
  // The core reads the world's render resolution and mirrors a changed display into it.
  if (!core_->BeginFrame(constants)) return false;
  if (scene_) scene_->BeginFrame(*core_->FrameCommandList());
  return true;
}

void NvrhiRenderer::EndFrame() {
  Wait();
  core_->EndFrame();
}

void NvrhiRenderer::SetPipelined(bool on) {
  Wait();
  core_->SetPipelined(on);
}

bool NvrhiRenderer::IsPipelined() const { return core_->IsPipelined(); }

double NvrhiRenderer::WaitRenderThread() { return core_->WaitRenderThread(); }

bool NvrhiRenderer::SetFrameLatency(std::uint32_t frames) { return core_->SetFrameLatency(frames); }

void NvrhiRenderer::NativeInfo(NativeHandles& out) {
  Wait();
  core_->NativeInfo(out);
}

void NvrhiRenderer::SetLatencyReducer(LowLatency* reducer) {
  Wait();
  core_->SetLatencyReducer(reducer);
}

// GpuDiagnostics (the scene's three are with the scene slots)

std::vector<std::byte> NvrhiRenderer::ReadbackBackBuffer() {
  Wait();
  return core_->ReadbackBackBuffer();
}

std::vector<std::byte> NvrhiRenderer::ReadbackBuffer(std::uint32_t buffer) {
  Wait();
  return core_->ReadbackBuffer(buffer);
}

CountTable NvrhiRenderer::CommandCounters() {
  Wait();
  return core_->CommandCounters();
}

CountTable NvrhiRenderer::CommandCallCounts() {
  Wait();
  return core_->CommandCallCounts();
}

void NvrhiRenderer::ReadbackBufferAsync(std::uint32_t buffer, ByteReceiver callback, std::uint64_t byte_offset,
                                        std::uint64_t byte_count) {
  Wait();
  core_->Reads().RequestAsync(buffer, std::move(callback), byte_offset, byte_count);
}

void NvrhiRenderer::SetDiagnosticsCallbacks(DiagnosticsCallback timer, DiagnosticsCallback pass,
                                            DiagnosticsCallback statistics) {
  Wait();
  RendererCore::DiagnosticsCallbacks typed;
  if (timer) {
    typed.on_timer = [timer = std::move(timer)](std::string_view name, std::uint32_t frame, double gpu_ms) {
      const TimerReading reading{name, frame, gpu_ms};
      timer(&reading);
    };
  }
  if (pass) {
    typed.on_pass = [pass = std::move(pass)](std::string_view name, std::uint32_t frame, const PassStatistics& s) {
      const PassStatisticsReading reading{name, {}, frame, s};
      pass(&reading);
    };
  }
  if (statistics) {
    typed.on_scope = [statistics = std::move(statistics)](std::string_view name, std::string_view scope,
                                                          std::uint32_t frame, const PassStatistics& s) {
      const PassStatisticsReading reading{name, scope, frame, s};
      statistics(&reading);
    };
  }
  core_->SetDiagnosticsCallbacks(std::move(typed));
}

// PassBackend: asked by the recording threads during the render frame, so no wait (the
// scene view, with the scene slots, is the one that waits).

bool NvrhiRenderer::IsFrameOpen() { return core_->FrameOpen(); }

PipelineDescription NvrhiRenderer::PipelineInfo(std::uint32_t pipeline) { return core_->PipelineInfo(pipeline); }

GlobalBindingSets NvrhiRenderer::GlobalBindings() { return core_->GlobalBindings(); }

void NvrhiRenderer::SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) {
  core_->SetPassConstants(list, buffer);
}

krhi::RenderTargets NvrhiRenderer::Framebuffer(krhi::ITexture* color, krhi::ITexture* depth) {
  return core_->Framebuffer(Borrow(color), Borrow(depth));
}

void NvrhiRenderer::Breadcrumb(std::string_view label, std::int64_t value) { core_->Breadcrumb(label, value); }

FrameCpuTimelineRecord NvrhiRenderer::Timeline() {
  Wait();
  return core_->Timeline();
}

std::unique_ptr<NvrhiRenderer> BootNvrhiRenderer(const Settings& settings, const RendererContextFactory& factory,
                                                 std::string& error) {
  // The scene's buffers come right after the core's own, before ray tracing and lighting.
  std::unique_ptr<RendererScene> scene;
  std::unique_ptr<RendererCore> core =
      RendererCore::Boot(settings, factory, &error, [&scene](RendererCore& made) { scene = CreateMeshletScene(made); });
  if (core == nullptr) return nullptr;
  return std::make_unique<NvrhiRenderer>(std::move(core), std::move(scene));
}

}  // namespace kemlin::render
