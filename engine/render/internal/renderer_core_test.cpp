#include "engine/render/internal/renderer_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "engine/log/api/log.h"
#include "engine/render/api/frame_inputs.h"
#include "engine/render/api/low_latency.h"
#include "engine/render/internal/meshlet_scene.h"
#include "engine/render/internal/pass_registration.h"
#include "engine/render/internal/renderer_settings.h"
#include "engine/render/internal/scene_rt_meshes.h"
#include "engine/render/internal/vk_diagnostics.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/tests/test_core.h"
#include "engine/render/tests/test_gpu_context.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

using test::TestGpuContext;
using test::TestGpuContextDesc;

void Enable(TestGpuContextDesc& desc, krhi::Feature feature) {
  desc.device.features[static_cast<std::size_t>(feature)] = true;
}

struct Booted {
  std::unique_ptr<RendererCore> core;
  TestGpuContext* context = nullptr;
  std::string error;
  std::string output;
};

Booted Boot(const Settings& settings, const TestGpuContextDesc& desc = {}) {
  Booted booted;
  testing::internal::CaptureStderr();
  test::TestCore made = test::BootTestCore(settings, desc);
  booted.core = std::move(made.core);
  booted.context = made.context;
  booted.error = std::move(made.error);
  booted.output = testing::internal::GetCapturedStderr();
  return booted;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RendererBoot, LinesComeInOrderWithTimesThatNeverGoBack) {
  Settings settings;
  settings.static_task_capacity = 5000000;
  settings.mesh_shaders = false;
  TestGpuContextDesc desc;
  desc.mesh_shaders = true;
  desc.video_memory = 1 << 30;
  desc.adapter_name = "Recording GPU";
  const Booted b = Boot(settings, desc);
  ASSERT_TRUE(b.core) << b.error;
  const std::vector<std::string> lines = Lines(b.output);
  const std::vector<std::string> expected{
      "render: creating the GPU context", "render: vulkan context ready; creating heaps", "render: creating passes",
      "render: creating scene",           "render: creating ray tracing",                "render: creating lighting"};
  ASSERT_EQ(lines.size(), expected.size()) << b.output;
  long last = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t boot = line.rfind(" (boot ");
    ASSERT_NE(boot, std::string::npos) << line;
    ASSERT_TRUE(line.ends_with(" ms)")) << line;
    EXPECT_EQ(line.substr(0, boot), expected[i]);
    const std::string number = line.substr(boot + 7, line.size() - boot - 7 - 4);
    ASSERT_FALSE(number.empty());
    ASSERT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) << line;
    const long ms = std::stol(number);
    EXPECT_GE(ms, last);
    last = ms;
  }
  const GpuDeviceInfo& info = b.core->DeviceInfo();
  EXPECT_EQ(info.backend, kBackendVulkan);
  EXPECT_FALSE(info.mesh_shaders);  // the settings said no
  EXPECT_EQ(info.video_memory, 1u << 30);
  EXPECT_EQ(info.gpu_name, "Recording GPU");
  EXPECT_EQ(b.core->SettingsCopy().static_task_capacity, kMaxStaticTasks);
  EXPECT_TRUE(b.core->TimersEnabled());
  EXPECT_EQ(b.core->Samplers().size(), 4u);
  EXPECT_EQ(b.core->Samplers()[3]->Desc().max_anisotropy, 16.0f);
  EXPECT_EQ(b.core->Samplers()[2]->Desc().filter, krhi::SamplerFilter::Point);
  EXPECT_EQ(b.core->SceneTlas(), nullptr);  // no ray tracing on this context
  EXPECT_EQ(b.core->CompileQueue().ThreadCount(), 6u);

  // The built-in buffers: frame constants start with exposure 1.
  GpuResources& r = b.core->Resources();
  EXPECT_EQ(r.Buffer(b.core->FrameConstantsBuffer())->Desc().byte_size, 512u);
  EXPECT_EQ(r.Buffer(b.core->SkyLightingBuffer())->Desc().struct_stride, 208u);
  r.WaitGpuIdle(false);
  const auto bytes = b.context->Recording().BufferContents(r.Buffer(b.core->FrameConstantsBuffer()));
  float exposure = 0;
  std::memcpy(&exposure, bytes.data() + 252, 4);
  EXPECT_EQ(exposure, 1.0f);
}

TEST(RendererBoot, FailuresStopWithTheirText) {
  Settings settings;
  // A context that promises ray tracing on a device without acceleration structures: the
  // scene TLAS, and with it the global bindings, cannot be made.
  TestGpuContextDesc desc;
  desc.ray_tracing = true;
  const Booted heaps = Boot(settings, desc);
  EXPECT_FALSE(heaps.core);
  EXPECT_EQ(heaps.error, "render: failed to create the bindless descriptor heaps");
  EXPECT_EQ(Lines(heaps.output).size(), 2u) << heaps.output;

  std::string error;
  testing::internal::CaptureStderr();
  auto none = RendererCore::Boot(
      settings,
      [](const Settings&, std::uint8_t&, std::string* why) -> std::unique_ptr<GpuContext> {
        *why = "vulkan: no device";
        return nullptr;
      },
      &error);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_EQ(error, "vulkan: no device");

  // With acceleration structures the same context boots with its TLAS.
  Enable(desc, krhi::Feature::RayTracingAccelStruct);
  const Booted traced = Boot(settings, desc);
  ASSERT_TRUE(traced.core) << traced.error;
  EXPECT_TRUE(traced.core->DeviceInfo().ray_tracing);
  ASSERT_NE(traced.core->SceneTlas(), nullptr);
  EXPECT_EQ(traced.core->SceneTlas()->Desc().top_level_max_instances, settings.instance_capacity + 8u);
}

// The ray-tracing structures over the booted core: with ray tracing the first TLAS build
// waits on the immediate list for the first submission; without it nothing is made.
TEST(RendererBoot, RayTracingStartsOverTheCoresTlas) {
  for (const bool traced : {false, true}) {
    Settings settings;
    settings.instance_capacity = 16;
    TestGpuContextDesc desc;
    desc.ray_tracing = traced;
    if (traced) Enable(desc, krhi::Feature::RayTracingAccelStruct);
    Booted b = Boot(settings, desc);
    ASSERT_TRUE(b.core) << b.error;
    ASSERT_EQ(b.core->DeviceInfo().ray_tracing, traced);
    RayTracingSetup setup;
    setup.enabled = b.core->DeviceInfo().ray_tracing;
    setup.software_device = true;
    setup.instance_capacity = settings.instance_capacity;
    setup.vertex_capacity = settings.vertex_capacity;
    std::vector<std::string> marks;
    SceneRayTracing rt(b.core->Resources(), setup, b.core->SceneTlas(),
                       [&](std::string_view m) { marks.emplace_back(m); });
    rt.Init();
    GpuResources& r = b.core->Resources();
    std::string recorded;
    if (r.ImmediateOpen()) recorded = b.context->Recording().CommandsText(*r.ImmediateList());
    EXPECT_EQ(recorded.find("buildTlas") != std::string::npos, traced) << recorded;
    EXPECT_EQ(recorded.find("placeholder BLAS") != std::string::npos, traced) << recorded;
    EXPECT_EQ(rt.InstancesBuffer() != 0, traced);
    EXPECT_EQ(rt.Info(9).materials, traced ? 9u : 0u);
    if (traced) {
      EXPECT_EQ(r.Buffer(rt.InstancesBuffer())->Desc().byte_size, (16u + 8u) * 48u);
    }
    b.core->WaitIdle();
    EXPECT_EQ(b.context->Recording().ErrorCount(), 0u);
  }
}

TEST(RendererBoot, CommandCountersComeFromTheContext) {
  TestGpuContextDesc desc;
  desc.count_commands = true;
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  b.core->WaitIdle();  // submits the boot's uploads
  const auto counters = b.core->CommandCounters();
  EXPECT_EQ(counters.size(), 6u);
  EXPECT_GE(counters.at("command_buffers"), 1u);
  EXPECT_TRUE(b.core->CommandCallCounts().empty());
}

TEST(RendererBoot, TimersAreOffOnLlvmpipe) {
  TestGpuContextDesc desc;
  desc.adapter_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  EXPECT_FALSE(b.core->TimersEnabled());
}

TEST(FrameTargets, FollowTheRenderScaleAndGiveSlotsBackInTheSameFrame) {
  Settings settings;
  settings.resolution_scale = 0.1f;
  TestGpuContextDesc desc;
  desc.size = {1000, 600};
  Booted b = Boot(settings, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  const FrameTargets& t = core.Targets();
  EXPECT_EQ(t.size, (SizeU32{250, 150}));
  EXPECT_EQ(t.color->Desc().format, krhi::Format::RGBA16_FLOAT);
  EXPECT_EQ(t.depth->Desc().initial_state, krhi::ResourceStates::DepthWrite);
  EXPECT_EQ(t.visibility->Desc().initial_state, krhi::ResourceStates::ShaderResource);
  EXPECT_EQ(RenderSizeFor({1000, 600}, 2.0f, {}), (SizeU32{1000, 600}));
  EXPECT_EQ(RenderSizeFor({3, 1}, 0.25f, {}), (SizeU32{1, 1}));
  EXPECT_EQ(RenderSizeFor({1000, 600}, 0.5f, {640, 360}), (SizeU32{640, 360}));
  EXPECT_EQ(RenderSizeFor({1000, 600}, 0.5f, {0, 720}), (SizeU32{500, 300}));
  // Non-zero but negative read as signed: the scaled back buffer, not a huge target.
  EXPECT_EQ(RenderSizeFor({1000, 600}, 1.0f, {0x80000000u, 720}), (SizeU32{1000, 600}));
  EXPECT_EQ(RenderSizeFor({1000, 600}, 1.0f, {1280, 0xFFFFFFFFu}), (SizeU32{1000, 600}));

  // Again within the frame: the three old slots go straight back and are reused, the
  // visibility's first.
  const std::uint32_t color_read = t.color_read, color_write = t.color_write, visibility = t.visibility_read;
  core.CreateFrameTargets();
  EXPECT_EQ(core.Targets().color_read, visibility);
  EXPECT_EQ(core.Targets().color_write, color_write);
  EXPECT_EQ(core.Targets().visibility_read, color_read);
  EXPECT_EQ(core.Resources().Fences().PendingReleases(), 0u);

  // In a later frame the old targets wait for their fence.
  core.SetFrameIndex(1);
  core.SetRenderSizeOverride({64, 32});
  core.CreateFrameTargets();
  EXPECT_EQ(core.Targets().size, (SizeU32{64, 32}));
  EXPECT_EQ(core.Resources().Fences().PendingReleases(), 3u);
  core.Resources().WaitGpuIdle(false);
  EXPECT_EQ(core.Resources().Heap().FreeCount(), 3u);
}

TEST(FrameTargets, AResizeWaitsForTheGpuAndRemakesTheTargets) {
  TestGpuContextDesc desc;
  desc.size = {800, 600};
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  EXPECT_EQ(core.BackBufferSize(), (SizeU32{800, 600}));
  const krhi::TextureHandle old = core.Targets().color;
  core.SetFrameIndex(3);
  core.Resize({1024, 768});
  EXPECT_EQ(core.BackBufferSize(), (SizeU32{1024, 768}));
  EXPECT_EQ(core.Targets().size, (SizeU32{1024, 768}));
  EXPECT_NE(core.Targets().color, old);
  EXPECT_FALSE(core.Resources().ImmediateOpen());  // the boot's uploads went with the wait
  EXPECT_EQ(core.Resources().Fences().PendingReleases(), 3u);  // the old targets, behind a fence
  EXPECT_FALSE(core.SetFrameLatency(2));
  NativeHandles handles;
  core.NativeInfo(handles);
  EXPECT_EQ(handles.api, b.context->GetNativeHandles().api);
  // Serial: no waits to sum.
  EXPECT_EQ(core.WaitRenderThread(), 0.0);
  EXPECT_EQ(core.TakeRenderThreadWaits(), 0.0);
}

TEST(FrameTargets, TheContextsLossReportReachesTheCore) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  // A report armed without the fault extension never touches the device handle.
  const auto device = reinterpret_cast<VkDevice>(std::uintptr_t{0x1000});
  ArmDeviceLossReport(device, false, nullptr);
  testing::internal::CaptureStderr();
  ReportDeviceLoss();
  const std::string text = testing::internal::GetCapturedStderr();
  DisarmDeviceLossReport(device);
  EXPECT_TRUE(b.core->DeviceLost());
  EXPECT_NE(text.find("[gpu] Vulkan device lost\n"), std::string::npos) << text;
  EXPECT_NE(text.find("render: GPU device lost; rendering stopped\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[gpu] breadcrumbs: GPU reached pass 0 of 0 recorded\n"), std::string::npos) << text;
  b.core.reset();
  // The handler went with its core: a later report reaches nothing.
  ArmDeviceLossReport(device, false, nullptr);
  testing::internal::CaptureStderr();
  ReportDeviceLoss();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("render: GPU device lost"), std::string::npos);
  DisarmDeviceLossReport(device);
}

TEST(FrameTargets, ALostDeviceStopsUploads) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  testing::internal::CaptureStderr();
  b.core->OnDeviceLost();
  const std::string lost = testing::internal::GetCapturedStderr();
  EXPECT_NE(lost.find("render: GPU device lost; rendering stopped\n"), std::string::npos);
  EXPECT_TRUE(b.core->DeviceLost());
  GpuResources& r = b.core->Resources();
  r.WaitGpuIdle(false);
  const std::uint32_t buffer = r.CreateBuffer({16, 4, false, false, "after"});
  const std::byte bytes[4] = {};
  r.UploadBuffer(buffer, bytes, 0);
  EXPECT_FALSE(r.ImmediateOpen());
}

TEST(SceneStatistics, TheSceneAnswersWhatTheGpuCountedZeroFirstAndAfterALoss) {
  Settings settings;
  settings.meshlet_capacity = 8;
  settings.vertex_capacity = 16;
  settings.instance_capacity = 4;
  settings.static_task_capacity = 16;
  settings.extra_instance_capacity = 0;  // no assemblies
  Booted b = Boot(settings);
  ASSERT_TRUE(b.core);
  MeshletScene scene(*b.core);
  const std::uint32_t stats = scene.Buffers().stats;
  const krhi::BufferHandle buffer = b.core->Resources().Buffer(stats);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->Desc().byte_size, 16u);
  EXPECT_TRUE(buffer->Desc().can_have_uavs);
  const auto counters = [](const SceneStats& s) {
    return std::vector<std::uint32_t>(std::begin(s.counters), std::end(s.counters));
  };
  EXPECT_EQ(counters(scene.ReadSceneStats()), (std::vector<std::uint32_t>{0, 0, 0, 0}));  // before any pass

  // What a meshlet pass's shaders counted; a read between frames answers it every time.
  const std::uint32_t drawn[4] = {3, 5, 7, 9};
  b.core->Resources().UploadBuffer(stats, std::as_bytes(std::span(drawn)), 0);
  EXPECT_EQ(counters(scene.ReadSceneStats()), (std::vector<std::uint32_t>{3, 5, 7, 9}));
  EXPECT_EQ(counters(scene.ReadSceneStats()), (std::vector<std::uint32_t>{3, 5, 7, 9}));
  EXPECT_FALSE(b.core->Resources().ImmediateOpen());  // the read waited for the GPU

  testing::internal::CaptureStderr();
  b.core->OnDeviceLost();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(counters(scene.ReadSceneStats()), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

ShaderBlobPair Spirv(const ShaderBlobPair& pair) { return {pair.spirv, {}}; }

TEST(Pipelines, ComputePipelinesCompileInTheBackgroundAndNoteTheirLightingReads) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererPipelines& p = b.core->Pipelines();
  const ShaderBlobPair reads = Spirv(scan_testdata::scan_reads());
  const std::uint32_t first = p.CreateComputePipeline(reads);
  const std::uint32_t second = p.CreateComputePipeline(reads);
  const std::uint32_t whole = p.CreateComputePipeline(Spirv(scan_testdata::scan_whole()));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(p.HasPending());
  // Both read a and c: bits by first sight in the member list, shared.
  EXPECT_EQ(p.Record(first)->lighting_reads, 0b11u);
  EXPECT_EQ(p.Record(second)->lighting_reads, 0b11u);
  EXPECT_EQ(p.LightingMembers(), (std::vector<std::string_view>{"a", "c", "sun", "sky", "exposure"}));
  EXPECT_EQ(p.Record(whole)->lighting_reads, 0b11100u);
  // DXIL only: nothing for this backend.
  EXPECT_EQ(p.CreateComputePipeline({{}, reads.spirv}), 0u);

  // A compile that makes nothing keeps its id and is reported when resolved.
  const std::uint32_t broken = p.AddComputePipeline(p.CreateShader(krhi::ShaderType::Vertex, reads));
  EXPECT_NE(broken, 0u);
  testing::internal::CaptureStderr();
  p.ResolvePending();
  p.ResolvePending();  // nothing posted since: no second line
  log::FlushLog();
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string line = "render: compute pipeline 4 failed to compile; its dispatches are skipped";
  ASSERT_NE(logged.find(line), std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;
  EXPECT_FALSE(p.HasPending());
  EXPECT_NE(p.Record(first)->compute, nullptr);
  EXPECT_EQ(p.Record(broken)->compute, nullptr);
  EXPECT_EQ(p.Record(0), nullptr);
}

TEST(Pipelines, DrawPipelinesTakeTheirFormatAndDepthFromTheDrawState) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererPipelines& p = b.core->Pipelines();
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint64_t objects = b.context->Recording().LiveObjectCount();
  EXPECT_EQ(p.CreateMeshletDrawPipeline({}, code, code, {}), 0u);  // no mesh shaders
  EXPECT_EQ(p.CreateMeshPipeline({}, code, code, false), 0u);
  EXPECT_EQ(b.context->Recording().LiveObjectCount(), objects);

  DrawState state;
  state.color_format = static_cast<std::uint8_t>(TextureFormat::R32Float);
  state.back_buffer = 1;
  state.depth = 0;
  const std::uint32_t to_back_buffer = p.CreateDrawPipeline(code, code, state);
  ASSERT_NE(to_back_buffer, 0u);
  const PipelineRecord* record = p.Record(to_back_buffer);
  EXPECT_EQ(record->kind, PipelineKind::Draw);
  EXPECT_FALSE(record->depth_attachment);
  EXPECT_EQ(record->graphics->Desc().targets.color_formats.at(0), krhi::Format::SRGBA8_UNORM);
  EXPECT_EQ(record->graphics->Desc().targets.depth_format, krhi::Format::Unknown);
  EXPECT_FALSE(record->graphics->Desc().render_state.depth_test);

  state.back_buffer = 0;
  state.depth = 2;
  state.cull = 1;
  const std::uint32_t own = p.CreateDrawPipeline(code, code, state);
  ASSERT_NE(own, 0u);
  EXPECT_EQ(p.Record(own)->graphics->Desc().targets.color_formats.at(0), krhi::Format::R32_FLOAT);
  EXPECT_EQ(p.Record(own)->graphics->Desc().targets.depth_format, krhi::Format::D32);
  EXPECT_EQ(p.Record(own)->graphics->Desc().render_state.depth_func, krhi::ComparisonFunc::Greater);
  EXPECT_EQ(p.Record(own)->graphics->Desc().render_state.cull, krhi::CullMode::Back);
  state.color_format = 18;
  EXPECT_EQ(p.CreateDrawPipeline(code, code, state), 0u);

  // A display change rebuilds only the output's pipelines.
  const krhi::GraphicsPipelineHandle kept = p.Record(own)->graphics;
  const krhi::GraphicsPipelineHandle old = p.Record(to_back_buffer)->graphics;
  EXPECT_TRUE(p.RebuildOutputPipelines().empty());
  EXPECT_EQ(p.Record(own)->graphics, kept);
  EXPECT_NE(p.Record(to_back_buffer)->graphics, old);

  // Fixed-state pipelines draw into scene colour or visibility with depth.
  const std::uint32_t visibility = p.CreateVertexPipeline(code, code, true);
  ASSERT_NE(visibility, 0u);
  EXPECT_EQ(p.Record(visibility)->graphics->Desc().targets.color_formats.at(0), krhi::Format::R32_UINT);
  EXPECT_EQ(p.Record(visibility)->graphics->Desc().render_state.depth_func, krhi::ComparisonFunc::Greater);
  EXPECT_EQ(p.CreateVertexPipeline(code, {}, false), 0u);
}

TEST(Pipelines, MeshletPipelinesWithMeshShaders) {
  TestGpuContextDesc desc;
  desc.mesh_shaders = true;
  Enable(desc, krhi::Feature::MeshShaders);
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererPipelines& p = b.core->Pipelines();
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t meshlet = p.CreateMeshletDrawPipeline({}, code, code, {});
  ASSERT_NE(meshlet, 0u);
  EXPECT_EQ(p.Record(meshlet)->amplification, nullptr);
  EXPECT_NE(p.Record(meshlet)->meshlet, nullptr);
  const std::uint32_t shadow = p.CreateMeshShadowPipeline(code, code);
  ASSERT_NE(shadow, 0u);
  EXPECT_EQ(p.Record(shadow)->kind, PipelineKind::FixedMeshlet);
  EXPECT_EQ(p.Record(shadow)->targets, TargetChoice::ShadowCaster);
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

TEST(RenderWorker, OnlyThePosterWaitsForTheFrameInFlight) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  EXPECT_FALSE(core.IsPipelined());
  EXPECT_EQ(core.WaitRenderThread(), 0.0);
  int inline_runs = 0;
  core.RunRenderWork([&] { ++inline_runs; });  // serial: runs here
  EXPECT_EQ(inline_runs, 1);

  core.SetPipelined(true);
  ASSERT_TRUE(core.IsPipelined());
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false, started = false;
  std::atomic<bool> finished{false};
  std::thread::id ran_on;
  double worker_wait = -1;
  core.RunRenderWork([&] {
    ran_on = std::this_thread::get_id();
    worker_wait = core.WaitRenderThread();  // the worker itself never waits
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    finished = true;
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // A job worker's call goes straight through while the frame runs.
  double other_wait = -1;
  std::thread([&] { other_wait = core.WaitRenderThread(); }).join();
  EXPECT_EQ(other_wait, 0.0);
  EXPECT_EQ(worker_wait, 0.0);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // The poster's call waits until the frame has finished.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  });
  core.WaitRenderThread();
  EXPECT_TRUE(finished.load());
  releaser.join();
  EXPECT_EQ(core.WaitRenderThread(), 0.0);

  // Two posts never run two frames at once.
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 2; ++i) {
    core.RunRenderWork([&] {
      most = std::max(most.load(), ++running);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
    });
  }
  core.SetPipelined(false);
  EXPECT_FALSE(core.IsPipelined());
  EXPECT_EQ(most.load(), 1);
}

TEST(Readbacks, AsyncReadbacksCompleteInOrderAndReuseStagingBuffers) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  GpuResources& r = core.Resources();
  Readbacks& reads = core.Reads();
  const std::uint32_t buffer = r.CreateBuffer({1000, 4, false, false, "counts"});
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  r.UploadBuffer(buffer, std::as_bytes(std::span(data)), 0);

  std::vector<std::string> calls;
  b.context->Recording().HoldEventQueries(true);
  reads.RequestAsync(buffer, [&](std::span<const std::byte> bytes) { calls.push_back("a" + std::to_string(bytes.size())); }, 0, 256);
  reads.RequestAsync(buffer, [&](std::span<const std::byte> bytes) {
    calls.push_back("b" + std::to_string(bytes.size()) + ":" + std::to_string(static_cast<int>(bytes[0])));
  }, 100, 0);
  reads.CompleteReadbacks();  // not submitted yet: no fence
  EXPECT_TRUE(calls.empty());
  r.SubmitImmediate();        // fenced now, but the GPU is behind
  reads.CompleteReadbacks();
  EXPECT_TRUE(calls.empty());
  b.context->Recording().HoldEventQueries(false);
  reads.CompleteReadbacks();
  EXPECT_EQ(calls, (std::vector<std::string>{"a256", "b900:100"}));
  EXPECT_EQ(reads.Pending(), 0u);
  EXPECT_EQ(reads.PooledStaging(), 2u);

  // A request of the same size takes the pooled buffer.
  const std::uint64_t objects = b.context->Recording().LiveObjectCount();
  reads.RequestAsync(buffer, [&](std::span<const std::byte>) { calls.push_back("c"); }, 0, 256);
  EXPECT_EQ(reads.PooledStaging(), 1u);
  EXPECT_EQ(b.context->Recording().LiveObjectCount(), objects);
  reads.RequestAsync(buffer, [&](std::span<const std::byte>) { calls.push_back("never"); }, 1000, 0);
  reads.RequestAsync(buffer, {}, 0, 0);
  EXPECT_EQ(reads.Pending(), 1u);
  core.WaitIdle();
  EXPECT_EQ(calls.back(), "c");

  // A loss drops what is pending without calling back.
  reads.RequestAsync(buffer, [&](std::span<const std::byte>) { calls.push_back("lost"); }, 0, 4);
  testing::internal::CaptureStderr();
  core.OnDeviceLost();
  testing::internal::GetCapturedStderr();
  reads.CompleteReadbacks();
  EXPECT_EQ(reads.Pending(), 0u);
  EXPECT_EQ(calls.back(), "c");
  EXPECT_TRUE(core.ReadbackBuffer(buffer).empty());
}

TEST(Readbacks, ABlockingReadbackWaitsForTheGpu) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  GpuResources& r = b.core->Resources();
  const std::uint32_t buffer = r.CreateBuffer({8, 4, true, false, "values"});
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
  r.UploadBuffer(buffer, std::as_bytes(std::span(data)), 0);
  const std::vector<std::byte> bytes = b.core->ReadbackBuffer(buffer);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(std::memcmp(bytes.data(), data.data(), 8), 0);
  EXPECT_TRUE(b.core->ReadbackBuffer(0).empty());
  EXPECT_FALSE(r.ImmediateOpen());

  ScreenCensus census;
  census.frame = 7;
  b.core->Reads().SetScreenCensus(census);
  EXPECT_EQ(b.core->Reads().LatestScreenCensus().frame, 7u);
}

TEST(Readbacks, TheBackBufferReadsBackItsPixels) {
  TestGpuContextDesc desc;
  desc.size = {1280, 720};
  desc.back_buffer_format = krhi::Format::RGBA8_UNORM;
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  const krhi::TextureHandle back(krhi::TextureHandle{}, b.context->CurrentBackBuffer());
  // A cleared image whose first two rows carry a pattern.
  krhi::ICommandList* list = core.Resources().ImmediateList();
  list->ClearTextureFloat(back, krhi::kAllSubresources, {1.0f, 0.0f, 0.0f, 1.0f});
  constexpr std::size_t kRow = 1280 * 4;
  std::vector<std::byte> rows(2 * kRow);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::byte>(i % 251);
  list->WriteTexture(back, 0, 0, rows, kRow);

  const std::vector<std::byte> pixels = core.ReadbackBackBuffer();
  ASSERT_EQ(pixels.size(), 3686400u);
  EXPECT_EQ(std::memcmp(pixels.data(), rows.data(), rows.size()), 0);
  const std::byte red[4] = {std::byte{255}, std::byte{0}, std::byte{0}, std::byte{255}};
  std::size_t cleared = 0;
  for (std::size_t at = rows.size(); at < pixels.size(); at += 4) cleared += std::memcmp(pixels.data() + at, red, 4) == 0;
  EXPECT_EQ(cleared, 1280u * 718u);
  EXPECT_FALSE(core.Resources().ImmediateOpen());  // the wait submitted the copy
  EXPECT_EQ(b.context->Recording().ErrorCount(), 0u);

  // No back buffer, then a lost device: nothing to read.
  b.context->DropBackBuffer();
  EXPECT_TRUE(core.ReadbackBackBuffer().empty());
  b.context->Resize({8, 8});
  EXPECT_EQ(core.ReadbackBackBuffer().size(), 256u);
  testing::internal::CaptureStderr();
  core.OnDeviceLost();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(core.ReadbackBackBuffer().empty());
}

// Each row is its first width x 4 bytes, whatever the pitch of the staging copy.
TEST(Readbacks, RowsOfANarrowFormatStayInsideTheirPitch) {
  TestGpuContextDesc desc;
  desc.size = {6, 2};
  desc.back_buffer_format = krhi::Format::R8_UNORM;
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  const krhi::TextureHandle back(krhi::TextureHandle{}, b.context->CurrentBackBuffer());
  const std::vector<std::uint8_t> texels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  b.core->Resources().ImmediateList()->WriteTexture(back, 0, 0, std::as_bytes(std::span(texels)), 6);
  const std::vector<std::byte> pixels = b.core->ReadbackBackBuffer();
  ASSERT_EQ(pixels.size(), 48u);
  EXPECT_EQ(std::memcmp(pixels.data(), texels.data(), 6), 0);
  EXPECT_EQ(std::memcmp(pixels.data() + 24, texels.data() + 6, 6), 0);
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

struct Frame {
  explicit Frame(Booted& booted) : b(booted) {
    list = b.context->Recording().CreateCommandList({});
    list->Open();
    b.core->SetFrameOpen(list.get());
  }
  ~Frame() { b.core->SetFrameOpen(nullptr); }
  std::vector<krhi::Command> Commands() const { return b.context->Recording().Commands(*list); }
  std::vector<krhi::Op> Ops(std::size_t from) const {
    std::vector<krhi::Op> ops;
    const auto commands = Commands();
    for (std::size_t i = from; i < commands.size(); ++i) ops.push_back(commands[i].op);
    return ops;
  }
  Booted& b;
  krhi::CommandListHandle list;
};

std::array<std::uint32_t, 4> Pushed(const krhi::Command& command) {
  std::array<std::uint32_t, 4> words{};
  EXPECT_EQ(command.data.size(), 16u);
  std::memcpy(words.data(), command.data.data(), std::min<std::size_t>(16, command.data.size()));
  return words;
}

TEST(Commands, DispatchBindsTheGlobalsPushesThePassBlockAndMarksABreadcrumb) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t pipeline = core.Pipelines().CreateComputePipeline(code);
  const std::uint32_t constants = core.Resources().CreateBuffer({256, 0, false, false, "pass constants"});

  core.Commands().Dispatch(pipeline, constants, 8, 4, 1);  // no frame open
  EXPECT_EQ(core.Crumbs().NextPassIndex(), 1u);
  {
    Frame frame(b);
    core.Commands().Dispatch(pipeline, constants, 0, 4, 1);  // a zero group count
    core.Commands().Dispatch(0, constants, 8, 4, 1);
    core.Commands().Dispatch(99, constants, 8, 4, 1);
    EXPECT_EQ(core.Crumbs().NextPassIndex(), 1u);
    EXPECT_EQ(frame.Commands().size(), 1u);  // the open alone

    core.Commands().Dispatch(pipeline, constants, 8, 4, 1);  // still pending: resolved first
    EXPECT_FALSE(core.Pipelines().HasPending());
    EXPECT_EQ(core.Crumbs().Label(1), "dispatch, pipeline 1");
    const auto commands = frame.Commands();
    const auto ops = frame.Ops(1);
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[ops.size() - 3], krhi::Op::SetComputeState);
    EXPECT_EQ(ops[ops.size() - 2], krhi::Op::SetPushConstants);
    EXPECT_EQ(ops.back(), krhi::Op::Dispatch);
    EXPECT_EQ(commands.back().values, (std::vector<std::uint64_t>{8, 4, 1}));
    const std::array<std::uint32_t, 4> push = Pushed(commands[commands.size() - 2]);
    EXPECT_EQ(push[0], core.Resources().BufferReadIndex(core.FrameConstantsBuffer()));
    EXPECT_EQ(push[2], core.Resources().BufferReadIndex(constants));
    EXPECT_NE(push[2], 0u);

    // A stale pass constants handle pushes 0 and still dispatches.
    core.Commands().Dispatch(pipeline, constants + (1u << 20), 1, 1, 1);
    EXPECT_EQ(frame.Commands().back().op, krhi::Op::Dispatch);
    EXPECT_EQ(Pushed(frame.Commands()[frame.Commands().size() - 2])[2], 0u);
  }
}

TEST(Commands, AFailedCompileDispatchesNothingEveryFrame) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  RendererPipelines& p = core.Pipelines();
  const std::uint32_t broken = p.AddComputePipeline(p.CreateShader(krhi::ShaderType::Vertex, code));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    Frame frame(b);
    core.Commands().Dispatch(broken, 0, 1, 1, 1);
    EXPECT_EQ(frame.Commands().size(), 1u);
  }
  log::FlushLog();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(core.Crumbs().NextPassIndex(), 1u);
}

TEST(Commands, DrawsGoToTheirTargetsAndShadowCastersNeedTheirView) {
  TestGpuContextDesc desc;
  desc.mesh_shaders = true;
  Enable(desc, krhi::Feature::MeshShaders);
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  RendererPipelines& p = core.Pipelines();
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t shadow = p.CreateMeshShadowPipeline({}, code);
  const std::uint32_t visibility = p.CreateVertexPipeline(code, code, true);
  const std::uint32_t args = core.Resources().CreateBuffer({16, 4, true, true, "args"});
  Frame frame(b);

  core.Commands().DispatchMesh(shadow, 0, 1, 1, 1);
  EXPECT_EQ(core.Crumbs().Label(1), "mesh dispatch, pipeline 1");
  EXPECT_EQ(frame.Ops(1).back(), krhi::Op::WriteBuffer);  // the mark's write, no draw

  core.Commands().DrawIndirect(visibility, 0, args + (1u << 20), 0);  // stale arguments: the mark alone
  EXPECT_EQ(core.Crumbs().Label(2), "draw indirect, pipeline 2");
  EXPECT_EQ(frame.Ops(1).back(), krhi::Op::WriteBuffer);
  core.Commands().DrawIndirect(shadow, 0, args, 0);  // wrong kind: nothing, not even a mark
  EXPECT_EQ(core.Crumbs().NextPassIndex(), 3u);

  core.Commands().DrawIndirect(visibility, 0, args, 8);
  const auto commands = frame.Commands();
  EXPECT_EQ(commands.back().op, krhi::Op::DrawIndirect);
  EXPECT_EQ(commands.back().values, (std::vector<std::uint64_t>{8, 1}));
  const auto state = std::find_if(commands.rbegin(), commands.rend(),
                                  [](const krhi::Command& c) { return c.op == krhi::Op::SetGraphicsState; });
  ASSERT_NE(state, commands.rend());
  const std::string text = krhi::CommandText(*state);
  EXPECT_NE(text.find("visibility"), std::string::npos) << text;
  EXPECT_NE(text.find("depth"), std::string::npos) << text;
}

TEST(Commands, TextureStatesWaitForTheNextCommit) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  TextureDesc desc;
  desc.width = desc.height = 4;
  desc.writable = true;
  desc.name = "mask";
  const std::uint32_t texture = core.Resources().CreateTexture(desc);
  core.Commands().RequireTextureState(texture, 5);  // outside a frame: the immediate list
  krhi::ICommandList* immediate = core.Resources().RecordingTarget();
  EXPECT_TRUE(core.Resources().ImmediateOpen());
  const std::size_t before = b.context->Recording().Commands(*immediate).size();
  immediate->CommitBarriers();
  const auto commands = b.context->Recording().Commands(*immediate);
  ASSERT_GT(commands.size(), before);
  EXPECT_EQ(commands.back().op, krhi::Op::Barrier);
  EXPECT_EQ(commands.back().after, krhi::ResourceStates::Common);
  core.Commands().RequireTextureState(texture + (1u << 20), 1);  // stale: nothing
  EXPECT_EQ(b.context->Recording().Commands(*immediate).size(), commands.size());
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

TEST(PassBackendFaces, PipelinesBindingsConstantsTargetsAndBreadcrumbs) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  RendererPipelines& p = core.Pipelines();
  const ShaderBlobPair reads = Spirv(scan_testdata::scan_reads());
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t compute = p.CreateComputePipeline(reads);
  DrawState state;
  state.depth = 1;
  const std::uint32_t draw = p.CreateDrawPipeline(code, code, state);
  const std::uint32_t fixed = p.CreateVertexPipeline(code, code, false);

  EXPECT_EQ(core.PipelineInfo(0).kind, 0);
  EXPECT_EQ(core.PipelineInfo(0).lightingReads, 0u);
  EXPECT_EQ(core.PipelineInfo(99).kind, 0);
  const PipelineDescription info = core.PipelineInfo(compute);  // resolves the pending compile
  EXPECT_EQ(info.kind, 1);
  EXPECT_NE(info.compute, nullptr);
  EXPECT_EQ(info.lightingReads, 0b11u);
  ASSERT_EQ(info.lightingNameCount, 2u);
  EXPECT_EQ(info.lightingNames[1], "c");
  EXPECT_EQ(core.PipelineInfo(draw).kind, 2);
  EXPECT_TRUE(core.PipelineInfo(draw).depth);
  EXPECT_NE(core.PipelineInfo(draw).graphics, nullptr);
  EXPECT_EQ(core.PipelineInfo(fixed).kind, 0);
  EXPECT_NE(core.GlobalBindings().descriptors, nullptr);

  // Pass constants: an invalid buffer still pushes the frame constants' index.
  auto list = b.context->Recording().CreateCommandList({});
  list->Open();
  core.SetPassConstants(list.get(), 0);
  const std::array<std::uint32_t, 4> push = Pushed(b.context->Recording().Commands(*list).back());
  EXPECT_EQ(push[0], core.Resources().BufferReadIndex(core.FrameConstantsBuffer()));
  EXPECT_NE(push[0], 0u);
  EXPECT_EQ(push[2], 0u);

  // Target pairs: the same pair gives the same targets; 9 idle frames drop it.
  const krhi::TextureHandle color = core.Targets().color, depth = core.Targets().depth;
  core.SetFrameIndex(10);
  const krhi::RenderTargets first = core.Framebuffer(color, depth);
  const krhi::RenderTargets again = core.Framebuffer(color, depth);
  ASSERT_EQ(first.colors.size(), 1u);
  EXPECT_EQ(again.colors.at(0), color);
  EXPECT_EQ(again.depth, depth);
  core.Framebuffer(color, nullptr);
  EXPECT_EQ(core.FramebufferCount(), 2u);
  core.EvictFramebuffers(18);
  EXPECT_EQ(core.FramebufferCount(), 2u);
  core.EvictFramebuffers(19);
  EXPECT_EQ(core.FramebufferCount(), 0u);

  // Breadcrumbs only while a frame is open, on the thread's target.
  core.Breadcrumb("scene clear", -1);
  EXPECT_EQ(core.Crumbs().NextPassIndex(), 1u);
  {
    Frame frame(b);
    core.Breadcrumb("scene clear", -1);
    core.Breadcrumb("shadow level", 2);
  }
  EXPECT_EQ(core.Crumbs().Label(1), "scene clear");
  EXPECT_EQ(core.Crumbs().Label(2), "shadow level 2");
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

FrameConstants View(double x) {
  CameraPose pose;
  pose.position[0] = x;
  FrameConstants constants;
  BuildCameraView(constants, pose, SunRecord{}, PackRenderSize(1280, 720), 0.5f, 0.25f);
  return constants;
}

FrameConstants Uploaded(Booted& b) {
  FrameConstants constants;
  const auto bytes = b.context->Recording().BufferContents(b.core->Resources().Buffer(b.core->FrameConstantsBuffer()));
  std::memcpy(static_cast<void*>(&constants), bytes.data(), sizeof(constants));
  return constants;
}

TEST(FrameDriver, FramesOpenCloseAndCarryTheirConstants) {
  TestGpuContextDesc desc;
  desc.size = {1000, 500};
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  core.EndFrame();  // nothing open: nothing happens
  EXPECT_EQ(core.FramesRendered(), 0u);

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(core.BeginFrame(View(10.0 + i), {}));
    EXPECT_TRUE(core.FrameOpen());
    EXPECT_EQ(core.FrameConstantsCopy().frame_index, static_cast<std::uint32_t>(i));
    core.EndFrame();
    EXPECT_FALSE(core.FrameOpen());
  }
  EXPECT_EQ(core.FramesRendered(), 3u);
  EXPECT_EQ(b.context->FramesPresented(), 3u);
  const FrameConstants last = Uploaded(b);
  EXPECT_EQ(last.frame_index, 2u);
  EXPECT_EQ(last.viewport_size[0], 1000.0f);
  EXPECT_EQ(last.inv_viewport_size[1], 1.0f / 500.0f);
  EXPECT_EQ(last.sky_lighting[0], core.Resources().BufferReadIndex(core.SkyLightingBuffer()));
  // Re-based on the previous frame's camera, one metre back along x.
  const FrameConstants previous = View(11.0);
  EXPECT_FLOAT_EQ(last.prev_view_proj[12], previous.view_proj[12] + previous.view_proj[0]);
  EXPECT_EQ(core.Crumbs().Label(core.Crumbs().NextPassIndex() - 1), "end of frame 2");

  // The world's resolution wins with its jitter; a zero side falls back.
  FrameInputs inputs;
  inputs.resolution = true;
  inputs.size = {1280, 720};
  inputs.jitter_x = 0.5f;
  ASSERT_TRUE(core.BeginFrame(View(12.0), inputs));
  EXPECT_EQ(core.FrameConstantsCopy().viewport_size[0], 1280.0f);
  EXPECT_EQ(core.Targets().size, (SizeU32{1280, 720}));
  FrameConstants jittered = View(12.0);
  ApplyJitter(jittered, 0.5f, 0.0f);
  EXPECT_EQ(core.FrameConstantsCopy().view_proj[0], jittered.view_proj[0]);
  core.EndFrame();
  inputs.size = {0, 720};
  ASSERT_TRUE(core.BeginFrame(View(12.0), inputs));
  EXPECT_EQ(core.Targets().size, (SizeU32{1000, 500}));
  EXPECT_EQ(core.FrameConstantsCopy().view_proj[0], View(12.0).view_proj[0]);
  core.EndFrame();

  // A context that refuses the frame, then a lost device: nothing opens.
  b.context->SetStartFrameResult(false);
  EXPECT_FALSE(core.BeginFrame(View(0), {}));
  EXPECT_FALSE(core.FrameOpen());
  b.context->SetStartFrameResult(true);
  testing::internal::CaptureStderr();
  core.OnDeviceLost();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(core.BeginFrame(View(0), {}));
}

std::string RunFrames(bool pipelined) {
  Booted b = Boot(Settings{});
  RendererCore& core = *b.core;
  core.SetPipelined(pipelined);
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t pipeline = core.Pipelines().CreateComputePipeline(code);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(core.BeginFrame(View(i), {}));
    core.Commands().Dispatch(pipeline, 0, 4, 1, 1);
    core.EndFrame();
  }
  core.WaitIdle();
  core.SetPipelined(false);
  return b.context->Recording().ExecutedText();
}

TEST(FrameDriver, SerialAndPipelinedFramesRecordTheSameCommands) {
  const std::string serial = RunFrames(false);
  const std::string pipelined = RunFrames(true);
  EXPECT_NE(serial.find("dispatch 4 1 1"), std::string::npos) << serial;
  EXPECT_EQ(serial, pipelined);
}

// A reducer that keeps every marker; the frame hook's Sleep is the test moving `current`.
class RecordingReducer final : public LowLatency {
 public:
  LatencyMode Mode() override { return LatencyMode::Pacing; }
  std::uint64_t Sleep() override { return ++current; }
  std::uint64_t CurrentFrame() override { return current; }
  void Mark(std::uint64_t frame, LatencyMarker marker) override {
    std::lock_guard lock(mutex);
    marks.push_back(std::to_string(frame) + ":" + std::to_string(static_cast<int>(marker)));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(marks, {});
  }
  std::atomic<std::uint64_t> current{0};
  std::mutex mutex;
  std::vector<std::string> marks;
};

struct LatencyRun {
  std::vector<std::string> marks;
  std::vector<std::uint64_t> present_ids;
  std::uint64_t latency_waits = 0;
};

// Two frames without a reducer, three with one (the second of them before its first
// Sleep), then one after the reducer is taken away.
LatencyRun RunLatencyFrames(bool pipelined) {
  Booted b = Boot(Settings{});
  RendererCore& core = *b.core;
  core.SetPipelined(pipelined);
  RecordingReducer reducer;
  LatencyRun run;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(core.BeginFrame(View(i), {}));
    core.EndFrame();
  }
  core.WaitRenderThread();
  const std::uint64_t waits_before = b.context->LatencyWaits();
  core.SetLatencyReducer(&reducer);
  EXPECT_EQ(core.LatencyFrame(), 0u);
  for (int i = 0; i < 3; ++i) {
    if (i != 1) reducer.Sleep();
    EXPECT_TRUE(core.BeginFrame(View(i), {}));
    EXPECT_EQ(core.LatencyFrame(), reducer.current.load());
    core.EndFrame();
  }
  core.WaitRenderThread();
  run.latency_waits = b.context->LatencyWaits() - waits_before;
  core.SetLatencyReducer(nullptr);
  EXPECT_EQ(core.LatencyFrame(), 0u);
  reducer.Sleep();
  EXPECT_TRUE(core.BeginFrame(View(9), {}));
  core.EndFrame();
  core.WaitIdle();
  core.SetPipelined(false);
  run.marks = reducer.Take();
  run.present_ids = b.context->PresentIds();
  EXPECT_EQ(b.context->LatencyWaits() - waits_before, 1u);  // the swap chain paces again
  return run;
}

TEST(FrameDriver, TheLatencyReducerMarksEachFramesStages) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined);
    const LatencyRun run = RunLatencyFrames(pipelined);
    // Frame 1 twice (no Sleep before the second), frame 2 once; 1 at the begin, 2 to 5 in
    // the render frame.
    EXPECT_EQ(run.marks, (std::vector<std::string>{"1:1", "1:2", "1:3", "1:4", "1:5", "1:1", "1:2", "1:3", "1:4",
                                                   "1:5", "2:1", "2:2", "2:3", "2:4", "2:5"}));
    EXPECT_EQ(run.present_ids, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 0}));
    EXPECT_EQ(run.latency_waits, 0u);  // the reducer paces, not the swap chain
  }
}

TEST(FrameDriver, AReducerWithoutAFrameMarksNothing) {
  Booted b = Boot(Settings{});
  RendererCore& core = *b.core;
  RecordingReducer reducer;
  core.SetLatencyReducer(&reducer);
  ASSERT_TRUE(core.BeginFrame(View(0), {}));
  core.EndFrame();
  EXPECT_TRUE(reducer.Take().empty());
  EXPECT_EQ(b.context->PresentIds(), (std::vector<std::uint64_t>{0}));
  // A lost device: the begin still takes the id and marks the simulation's end, and
  // nothing else follows.
  reducer.Sleep();
  testing::internal::CaptureStderr();
  core.OnDeviceLost();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(core.BeginFrame(View(0), {}));
  EXPECT_EQ(reducer.Take(), (std::vector<std::string>{"1:1"}));
}

TEST(FrameDriver, ThePrivateWorldIsMadeOnceWithTheRenderersRegistration) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  std::vector<kecs::world*> registered;
  core.SetPassRegistration([&](kecs::world& world) {
    registered.push_back(&world);
    RegisterPasses(world, PassRegistration{});
  });
  ASSERT_TRUE(core.BeginFrame(View(0)));  // the first need makes it
  core.EndFrame();
  kecs::world& world = core.RenderWorld();
  EXPECT_EQ(registered, (std::vector<kecs::world*>{&world}));
  EXPECT_TRUE(world.lookup("SceneClear").is_alive());
  core.RenderWorld();
  EXPECT_EQ(registered.size(), 1u);
}

TEST(FrameDriver, TheRenderWorldSetsTheRenderSizeAndHearsOfTheDisplay) {
  TestGpuContextDesc desc;
  desc.size = {1000, 500};
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  kecs::world& world = core.RenderWorld();
  EXPECT_EQ(core.WorldRenderSize(), (SizeU32{1000, 500}));

  // The world's resolution with its sub-pixel offset.
  world.set(RenderResolution{{1280, 720}, {0.5f, -0.25f}, {1000, 500}});
  EXPECT_EQ(core.WorldRenderSize(), (SizeU32{1280, 720}));
  ASSERT_TRUE(core.BeginFrame(View(1)));
  EXPECT_EQ(core.Targets().size, (SizeU32{1280, 720}));
  EXPECT_EQ(core.FrameConstantsCopy().viewport_size[0], 1280.0f);
  EXPECT_EQ(core.FrameConstantsCopy().inv_viewport_size[1], 1.0f / 720.0f);
  FrameConstants jittered = View(1);
  ApplyJitter(jittered, 0.5f, -0.25f);
  EXPECT_EQ(std::memcmp(core.FrameConstantsCopy().view_proj, jittered.view_proj, sizeof(jittered.view_proj)), 0);
  EXPECT_EQ(std::memcmp(core.FrameConstantsCopy().inv_view_proj, jittered.inv_view_proj,
                        sizeof(jittered.inv_view_proj)),
            0);
  core.EndFrame();

  // A zero side, a side below 1 read as signed, and no singleton at all: the scaled back
  // buffer, without the offset.
  const RenderResolution fallbacks[] = {{{0, 720}, {0.5f, 0.5f}, {}}, {{-5, 720}, {}, {}}};
  for (const RenderResolution& resolution : fallbacks) {
    world.set(resolution);
    EXPECT_EQ(core.WorldRenderSize(), (SizeU32{1000, 500}));
    ASSERT_TRUE(core.BeginFrame(View(2)));
    EXPECT_EQ(core.Targets().size, (SizeU32{1000, 500}));
    EXPECT_EQ(std::memcmp(core.FrameConstantsCopy().view_proj, View(2).view_proj, sizeof(FrameConstants::view_proj)), 0);
    core.EndFrame();
  }
  world.remove<RenderResolution>();
  ASSERT_TRUE(core.BeginFrame(View(2)));
  EXPECT_EQ(core.Targets().size, (SizeU32{1000, 500}));
  core.EndFrame();

  // An unchanged SDR display leaves DisplayOutput alone; HDR10 reaches the world once and
  // makes the graph record its next frame as a new plan.
  EXPECT_EQ(world.get<DisplayOutput>()->hdr10, false);
  b.context->SetDisplay({true, 203.0f, 1000.0f, 0.01f});
  ASSERT_TRUE(core.BeginFrame(View(3)));
  EXPECT_TRUE(core.DisplayChanged());
  ASSERT_NE(world.get<DisplayOutput>(), nullptr);
  EXPECT_TRUE(world.get<DisplayOutput>()->hdr10);
  EXPECT_EQ(world.get<DisplayOutput>()->paper_white_nits, 203.0f);
  EXPECT_EQ(world.get<DisplayOutput>()->peak_nits, 1000.0f);
  EXPECT_EQ(world.get<DisplayOutput>()->black_nits, 0.01f);
  EXPECT_TRUE(core.Graph().OrderChanged());
  core.EndFrame();
  EXPECT_FALSE(core.Graph().OrderChanged());
  world.set(DisplayOutput{});  // a pass module's own change stays until the display moves
  ASSERT_TRUE(core.BeginFrame(View(3)));
  EXPECT_FALSE(core.DisplayChanged());
  EXPECT_FALSE(world.get<DisplayOutput>()->hdr10);
  EXPECT_FALSE(core.Graph().OrderChanged());
  core.EndFrame();
}

TEST(FrameDriver, AnHdrDisplayGetsItsLinearTargetOnce) {
  TestGpuContextDesc desc;
  desc.size = {640, 360};
  desc.display = {true, 203.0f, 1000.0f, 0.0f};
  Booted b = Boot(Settings{}, desc);
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  DrawState state;
  state.back_buffer = 1;
  const std::uint32_t output = core.Pipelines().CreateDrawPipeline(code, code, state);
  const krhi::GraphicsPipelineHandle before = core.Pipelines().Record(output)->graphics;
  ASSERT_TRUE(core.BeginFrame(View(0), {}));
  EXPECT_TRUE(core.DisplayChanged());
  ASSERT_NE(core.DisplayLinear(), nullptr);
  EXPECT_EQ(core.DisplayLinear()->Desc().width, 640u);
  EXPECT_EQ(core.DisplayLinear()->Desc().debug_name, "display linear");
  EXPECT_NE(core.Pipelines().Record(output)->graphics, before);  // rebuilt for the new display
  core.EndFrame();
  const krhi::TextureHandle linear = core.DisplayLinear();
  const krhi::GraphicsPipelineHandle rebuilt = core.Pipelines().Record(output)->graphics;
  ASSERT_TRUE(core.BeginFrame(View(0), {}));
  EXPECT_FALSE(core.DisplayChanged());
  EXPECT_EQ(core.DisplayLinear(), linear);
  EXPECT_EQ(core.Pipelines().Record(output)->graphics, rebuilt);
  core.EndFrame();
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

TEST(Commands, BoundPipelinesLiveInTheCoresTable) {
  Booted b = Boot(Settings{});
  ASSERT_TRUE(b.core);
  RendererCore& core = *b.core;
  BoundPipelineDesc desc;
  desc.output_count = 1;
  desc.entry_point = "main";
  const std::uint32_t id =
      core.Pipelines().CreateBoundPipeline(scan_testdata::empty_cs(), desc, core.BoundConstantsPool());
  ASSERT_NE(id, 0u);
  EXPECT_EQ(core.Pipelines().Record(id)->kind, PipelineKind::Bound);
  PipelineView view;
  ASSERT_TRUE(core.Pipeline(id, view));
  EXPECT_EQ(view.kind, 4);
  EXPECT_EQ(view.bound, core.Pipelines().Record(id)->bound.get());
  EXPECT_EQ(core.PipelineInfo(id).kind, 0);  // the recorders reach it through the commands
  desc.entry_point = nullptr;
  EXPECT_EQ(core.Pipelines().CreateBoundPipeline(scan_testdata::empty_cs(), desc, core.BoundConstantsPool()), 0u);

  krhi::TextureDesc t;
  t.is_uav = true;
  t.format = krhi::Format::RGBA8_UNORM;
  const krhi::TextureHandle out = b.context->Recording().CreateTexture(t);
  krhi::ITexture* const outputs[] = {out.get()};
  Frame frame(b);
  core.Commands().DispatchBound(id, {}, outputs, {}, 2, 2, 1);
  EXPECT_EQ(frame.Commands().back().op, krhi::Op::Dispatch);
  EXPECT_EQ(core.Crumbs().Label(1), "bound dispatch, pipeline 1");
}

}  // namespace
}  // namespace kemlin::render
