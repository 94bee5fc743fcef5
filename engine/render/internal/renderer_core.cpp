#include "engine/render/internal/renderer_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/jobs/api/wait.h"
#include "engine/platform/api/startup_clock.h"
#include "engine/render/api/frame_constants.h"
#include "engine/render/internal/renderer_settings.h"
#include "engine/render/internal/vk_diagnostics.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

// The core whose handler sits in the process-wide device-lost slot: a core going away
// clears the slot only when the handler there is its own.
std::atomic<RendererCore*> g_hook_owner{nullptr};

void BootLine(std::string_view what) { PrintLine(fmt::format("render: {} (boot {:.0f} ms)", what, platform::BootMs())); }

krhi::SamplerHandle MakeSampler(krhi::IDevice* device, krhi::SamplerFilter filter, krhi::SamplerAddress address,
                                float anisotropy) {
  krhi::SamplerDesc desc;
  desc.filter = filter;
  desc.address = address;
  desc.max_anisotropy = anisotropy;
  return device->CreateSampler(desc);
}

}  // namespace

SizeU32 RenderSizeFor(SizeU32 back_buffer, float resolution_scale, SizeU32 override_size) {
  // Sides read as signed: a non-zero side below 1 is no size at all, not four billion.
  const auto side_ok = [](std::uint32_t side) { return static_cast<std::int32_t>(side) >= 1; };
  if (side_ok(override_size.width) && side_ok(override_size.height)) return override_size;
  const float scale = std::clamp(resolution_scale, 0.25f, 1.0f);
  auto side = [scale](std::uint32_t length) {
    const auto scaled = static_cast<std::uint32_t>(static_cast<float>(length) * scale + 0.5f);
    return std::max(scaled, 1u);
  };
  return {side(back_buffer.width), side(back_buffer.height)};
}

RendererCore::RendererCore(const Settings& settings) : settings_(settings) {}

RendererCore::~RendererCore() {
  // The worker finishes its frame and goes before anything it could touch.
  jobs::WorkerThread::Stop(worker_);
  ClearDeviceLostHook();
  if (device_ != nullptr) FinishGpuWork();
}

void RendererCore::ClearDeviceLostHook() {
  RendererCore* self = this;
  if (hook_installed_ && g_hook_owner.compare_exchange_strong(self, nullptr)) SetDeviceLostHook({});
  hook_installed_ = false;
}

void RendererCore::SetPipelined(bool on) {
  WaitRenderThread();
  if (!on) {
    jobs::WorkerThread::Stop(worker_);
  } else if (!worker_) {
    jobs::WorkerThread::Start(worker_);
  }
}

double RendererCore::WaitRenderThread() {
  const double waited = worker_ ? worker_->WaitPosted() : 0.0;
  if (waited > 0.0) render_thread_waits_ += waited;
  return waited;
}

double RendererCore::TakeRenderThreadWaits() {
  const double total = render_thread_waits_;
  render_thread_waits_ = 0.0;
  return total;
}

SizeU32 RendererCore::BackBufferSize() {
  WaitRenderThread();
  const IntSize size = context_->BackBufferSize();
  return {static_cast<std::uint32_t>(std::max(size.width, 0)), static_cast<std::uint32_t>(std::max(size.height, 0))};
}

void RendererCore::Resize(SizeU32 size) {
  WaitRenderThread();
  jobs::NoteFrameWait("render::WaitIdle");
  resources_->WaitGpuIdle(info_.async_compute);
  readbacks_->CompleteReadbacks();
  CollectPassResults(true);
  context_->Resize({static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)});
  CreateFrameTargets();
}

bool RendererCore::SetFrameLatency(std::uint32_t frames) {
  WaitRenderThread();
  return context_->SetSyncInterval(frames);
}

void RendererCore::NativeInfo(NativeHandles& out) {
  WaitRenderThread();
  out = context_->GetNativeHandles();
}

void RendererCore::RunRenderWork(std::function<void()> work) {
  if (worker_) {
    worker_->Post(std::move(work));
  } else {
    work();
  }
}

void RendererCore::OnDeviceLost() { breadcrumbs_.OnDeviceLost(info_.backend == kBackendD3d12 ? "D3D12" : "Vulkan"); }

void RendererCore::SetFrameIndex(std::uint32_t frame) {
  frame_index_ = frame;
  if (resources_) resources_->SetFrameIndex(frame);
}

std::unique_ptr<RendererCore> RendererCore::Boot(const Settings& settings, const RendererContextFactory& factory,
                                                 std::string* error,
                                                 const std::function<void(RendererCore&)>& create_scene) {
  std::unique_ptr<RendererCore> core(new RendererCore(settings));
  BootLine("creating the GPU context");
  std::uint8_t backend_used = 0;
  std::string context_error;
  core->context_ = factory(settings, backend_used, &context_error);
  if (!core->context_) {
    if (error != nullptr) *error = context_error;
    return nullptr;
  }
  GpuContext& context = *core->context_;
  core->device_ = context.Device();
  GpuDeviceInfo& info = core->info_;
  info.backend = backend_used;
  info.mesh_shaders = settings.mesh_shaders && context.HasMeshShaders();
  info.async_compute = UseAsyncCompute(settings, context.HasAsyncCompute());
  info.work_graphs_tier = context.WorkGraphsTier();
  info.ray_tracing = UseRayTracing(settings, context.HasRayTracing());
  info.discrete = context.IsDiscreteGpu();
  info.video_memory = context.DedicatedVideoMemory();
  info.gpu_name = context.AdapterName();
  info.adapter_text = context.DriverVersion();
  core->pass_labels_ = settings.gpu_timing;

  core->compile_queue_ = std::make_unique<TaskPool>(6);
  core->frame_list_ = core->device_->CreateCommandList({});
  graph::TransientPoolOptions pool;
  pool.aliasing = UseMemoryAliasing(settings);
  pool.renderTargetsOnly = !context.HeapsMixResources();
  pool.poisonTransients = PoisonTransients();
  core->transient_pool_ = std::make_unique<graph::TransientPool>(core->device_, pool);
  core->graph_ = std::make_unique<graph::RenderGraph>();
  core->graph_->SetTransientPool(core->transient_pool_.get());
  if (core->breadcrumbs_.Create(core->device_)) {
    RendererCore* raw = core.get();
    SetDeviceLostHook([raw] { raw->OnDeviceLost(); });
    g_hook_owner = raw;
    core->hook_installed_ = true;
  }

  PrintLine(fmt::format("render: {} context ready; creating heaps (boot {:.0f} ms)", GpuBackendName(info.backend),
                        platform::BootMs()));
  if (!core->CreateGlobalBindings()) {
    if (error != nullptr) *error = "render: failed to create the bindless descriptor heaps";
    return nullptr;
  }
  core->settings_.static_task_capacity = std::min(core->settings_.static_task_capacity, kMaxStaticTasks);
  core->CreateFrameTargets();

  BootLine("creating passes");
  FrameConstants initial;
  BufferDesc constants;
  constants.byte_size = 512;
  constants.name = "frame constants";
  core->frame_constants_ = core->resources_->CreateBuffer(constants);
  core->resources_->UploadBuffer(core->frame_constants_,
                                 std::as_bytes(std::span<const FrameConstants, 1>(&initial, 1)), 0);
  core->sky_lighting_ = core->resources_->CreateSceneBuffer(1, 208, "sky lighting", true, false);

  BootLine("creating scene");
  if (create_scene) create_scene(*core);
  BootLine("creating ray tracing");
  BootLine("creating lighting");
  // The frame lighting block comes first of the shadow levels' buffers.
  const FrameLighting lighting{};
  BufferDesc lighting_desc;
  lighting_desc.byte_size = 512;
  lighting_desc.name = "frame lighting";
  core->frame_lighting_ = core->resources_->CreateBuffer(lighting_desc);
  core->resources_->UploadBuffer(core->frame_lighting_, std::as_bytes(std::span<const FrameLighting, 1>(&lighting, 1)),
                                 0);
  core->timers_enabled_ = info.gpu_name.find("llvmpipe") == std::string::npos;
  core->probe_ = context.CreatePassProbe(false);
  core->timers_ = std::make_unique<GpuTimers>(core->device_, core->timers_enabled_);
  core->InstallPassHooks();
  platform::MarkMilestone(platform::Milestone::Renderer);
  return core;
}

bool RendererCore::CreateGlobalBindings() {
  const std::uint32_t capacity = settings_.descriptor_capacity;
  if (info_.ray_tracing) {
    krhi::AccelStructDesc tlas;
    tlas.is_top_level = true;
    tlas.top_level_max_instances = static_cast<std::uint64_t>(settings_.instance_capacity) + 8;
    tlas.debug_name = "scene TLAS";
    scene_tlas_ = device_->CreateAccelStruct(tlas);
    if (!scene_tlas_) return false;
  }
  global_layout_ = device_->CreateBindingLayout({16, 0});
  bindless_layout_ = device_->CreateBindingLayout({16, capacity});
  if (!global_layout_ || !bindless_layout_) return false;
  descriptor_table_ = device_->CreateDescriptorTable(bindless_layout_);
  if (!descriptor_table_) return false;
  device_->ResizeDescriptorTable(descriptor_table_, capacity, false);

  using krhi::SamplerAddress;
  using krhi::SamplerFilter;
  samplers_ = {MakeSampler(device_, SamplerFilter::Linear, SamplerAddress::Clamp, 1.0f),
               MakeSampler(device_, SamplerFilter::Linear, SamplerAddress::Wrap, 1.0f),
               MakeSampler(device_, SamplerFilter::Point, SamplerAddress::Clamp, 1.0f),
               MakeSampler(device_, SamplerFilter::Linear, SamplerAddress::Wrap, 16.0f)};
  if (std::any_of(samplers_.begin(), samplers_.end(), [](const auto& s) { return !s; })) return false;

  GpuResourcesDesc resources;
  resources.device = device_;
  resources.table = descriptor_table_;
  resources.descriptor_capacity = capacity;
  resources.device_lost = &breadcrumbs_.DeviceLostFlag();
  resources_ = std::make_unique<GpuResources>(resources);
  readbacks_ = std::make_unique<Readbacks>(*resources_);
  resources_->SetImmediateSubmitted([this] { readbacks_->FenceReadbacks(); });

  PipelineContext pipelines;
  pipelines.device = device_;
  pipelines.backend = info_.backend;
  pipelines.mesh_shaders = info_.mesh_shaders;
  pipelines.layout = bindless_layout_;
  pipelines.compile_queue = compile_queue_.get();
  pipelines.back_buffer_format = [this] {
    return context_->CurrentBackBuffer() != nullptr ? context_->BackBufferFormat() : krhi::Format::Unknown;
  };
  pipelines.display_format = [] { return krhi::Format::Unknown; };
  pipelines_ = std::make_unique<RendererPipelines>(std::move(pipelines));
  commands_ = std::make_unique<DrawCommands>(*device_, *this);
  return true;
}

SizeU32 RendererCore::RenderSize() const {
  const IntSize back = context_->BackBufferSize();
  return RenderSizeFor({static_cast<std::uint32_t>(std::max(back.width, 0)),
                        static_cast<std::uint32_t>(std::max(back.height, 0))},
                       settings_.resolution_scale, render_size_override_);
}

void RendererCore::CreateFrameTargets() {
  FrameTargets& t = targets_;
  DescriptorHeap& heap = resources_->Heap();
  if (t.created && t.created_frame == frame_index_) {
    // Made this same frame: no command list has seen the old slots yet.
    heap.Free(t.color_read);
    heap.Free(t.color_write);
    heap.Free(t.visibility_read);
  } else if (t.created) {
    FrameFences& fences = resources_->Fences();
    fences.QueueRelease({t.color, nullptr, t.color_read, t.color_write, 0});
    fences.QueueRelease({t.visibility, nullptr, t.visibility_read, 0, 0});
    fences.QueueRelease({t.depth, nullptr, 0, 0, 0});
  }
  t = FrameTargets{};
  t.created = true;
  t.created_frame = frame_index_;
  t.size = RenderSize();

  auto make = [&](krhi::Format format, krhi::ResourceStates state, const char* name, bool uav, bool target) {
    krhi::TextureDesc desc;
    desc.width = t.size.width;
    desc.height = t.size.height;
    desc.format = format;
    desc.debug_name = name;
    desc.is_uav = uav;
    desc.is_render_target = target;
    desc.initial_state = state;
    desc.keep_initial_state = true;
    return device_->CreateTexture(desc);
  };
  t.color = make(krhi::Format::RGBA16_FLOAT, krhi::ResourceStates::NonPixelShaderResource, "hdr", true, true);
  t.depth = make(krhi::Format::D32, krhi::ResourceStates::DepthWrite, "depth", false, true);
  t.visibility = make(krhi::Format::R32_UINT, krhi::ResourceStates::ShaderResource, "visibility", false, true);

  auto view = [&](const krhi::TextureHandle& texture, krhi::DescriptorKind kind, krhi::TextureSubresourceSet set) {
    if (!texture) return 0u;
    const std::uint32_t slot = heap.Allocate();
    heap.Write(slot, {slot, kind, texture, krhi::Format::Unknown, set});
    return slot;
  };
  t.color_read = view(t.color, krhi::DescriptorKind::TextureSrv, krhi::kAllSubresources);
  t.color_write = view(t.color, krhi::DescriptorKind::TextureUav, {0, 1, 0, krhi::TextureSubresourceSet::kAll});
  t.visibility_read = view(t.visibility, krhi::DescriptorKind::TextureSrv, krhi::kAllSubresources);
  t.color_targets = {{t.color}, t.depth};
  t.visibility_targets = {{t.visibility}, t.depth};
}

void RendererCore::WaitIdle() {
  if (DeviceLost()) return;
  jobs::NoteFrameWait("render::WaitIdle");
  resources_->WaitGpuIdle(info_.async_compute);
  readbacks_->CompleteReadbacks();
  CollectPassResults(true);
}

void RendererCore::WaitForReadback() {
  jobs::NoteFrameWait("render::WaitIdle");
  resources_->WaitGpuIdle(info_.async_compute);
  readbacks_->CompleteReadbacks();
  CollectPassResults(true);
}

std::vector<std::byte> RendererCore::ReadbackBuffer(std::uint32_t buffer) {
  return readbacks_->ReadbackBuffer(buffer, [this] { WaitForReadback(); });
}

std::vector<std::byte> RendererCore::ReadbackBackBuffer() {
  krhi::ITexture* back = context_->CurrentBackBuffer();
  if (back == nullptr || DeviceLost()) return {};
  // The context owns its back buffers; the copy only borrows this one.
  return readbacks_->ReadbackTexture(krhi::TextureHandle(krhi::TextureHandle{}, back), [this] { WaitForReadback(); });
}

void RendererCore::FinishGpuWork() {
  if (resources_) resources_->SubmitImmediate();
  device_->WaitForIdle();
  if (resources_) resources_->Fences().WaitAll();
  if (!DeviceLost()) device_->RunGarbageCollection();
}

}  // namespace kemlin::render
