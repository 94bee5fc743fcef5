#include "engine/render/internal/nvrhi_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/render/api/frame_inputs.h"
#include "engine/render/api/scene_records.h"
#include "engine/render/api/services.h"
#include "engine/render/internal/meshlet_scene.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/tests/test_gpu_context.h"
#include "engine/render/shaders/scene_blocks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

using test::TestGpuContext;
using test::TestGpuContextDesc;

// A scene that logs what the renderer forwards to it. Its stream requests follow the
// resources' rule, so the renderer's forwarding is seen with real buffers.
class LoggingScene final : public RendererScene {
 public:
  LoggingScene(GpuResources& resources, std::vector<std::string>& log, int& destroyed)
      : resources_(resources), log_(log), destroyed_(destroyed) {}
  ~LoggingScene() override { ++destroyed_; }

  struct Requests {
    std::uint32_t buffer = 0, pages = 0, maximum = 0;
  } requests;
  krhi::ICommandList* begun_on = nullptr;
  bool frame_open_at_begin = false;
  std::function<bool()> frame_open;

  void SettingsChanged() override { Log("SettingsChanged"); }
  void ImportFrameResources(graph::RenderGraph&) override { Log("ImportFrameResources"); }
  void BeginFrame(krhi::ICommandList& list) override {
    Log("BeginFrame");
    begun_on = &list;
    frame_open_at_begin = frame_open && frame_open();
  }
  void RegisterScenePass(kecs::world&) override { Log("RegisterScenePass"); }
  void RegisterLightingPasses(kecs::world&) override { Log("RegisterLightingPasses"); }
  void CreateSceneTlasPass(kecs::world&) override { Log("CreateSceneTlasPass"); }
  SceneStats ReadSceneStats() override {
    Log("ReadSceneStats");
    return {{1, 2, 3, 4}};
  }
  AssemblyStats ReadAssemblyStats() override {
    Log("ReadAssemblyStats");
    return {{5, 6, 7, 8, 9, 10}};
  }
  ScreenCensus LatestScreenCensus() override {
    Log("LatestScreenCensus");
    ScreenCensus census;
    census.frame = 77;
    return census;
  }
  void RenderSceneView(krhi::ICommandList*, const float (&)[3][4], krhi::ITexture*, krhi::ITexture*,
                       krhi::ITexture*) override {
    Log("RenderSceneView");
  }

  std::uint32_t AddVisibilityResolverReading(VisibilityResolver, std::span<const std::string_view> reads) override {
    Log("AddVisibilityResolverReading " + std::to_string(reads.size()));
    return 3;
  }
  std::uint32_t AddVisibilityResolver(VisibilityResolver) override { return Log("AddVisibilityResolver"), 4; }
  void DispatchVisibilityTiles(std::uint32_t, std::uint32_t, std::uint8_t) override {
    Log("DispatchVisibilityTiles");
  }
  void MarkMaterialVrs(std::uint8_t) override { Log("MarkMaterialVrs"); }
  void AddShadowCasterCallback(ShadowCasterCallback) override { Log("AddShadowCasterCallback"); }
  MeshRange UploadMesh(const MeshData&) override { return Log("UploadMesh"), MeshRange{5, 6, 7}; }
  std::uint32_t AddInstance(MeshRange mesh, const InstanceDesc&) override {
    Log("AddInstance " + std::to_string(mesh.first_meshlet));
    return 9;
  }
  void FreeMesh(MeshRange) override { Log("FreeMesh"); }
  void RemoveInstances(std::span<const std::uint32_t> ids) override {
    Log("RemoveInstances " + std::to_string(ids.size()));
  }
  void RemoveInstance(std::uint32_t id) override { Log("RemoveInstance " + std::to_string(id)); }
  void SetMaterials(std::uint64_t) override { Log("SetMaterials"); }
  void SetMaterialShading(std::uint32_t) override { Log("SetMaterialShading"); }
  void SetVirtualTextures(const VirtualTextureDesc&, std::uint32_t) override { Log("SetVirtualTextures"); }
  void UpdateInstance(std::uint32_t, const InstanceDesc&) override { Log("UpdateInstance"); }
  std::uint32_t CreateAssembly(const AssemblyDesc&) override { return Log("CreateAssembly"), 11; }
  void DestroyAssembly(std::uint32_t) override { Log("DestroyAssembly"); }
  std::uint32_t AddAssemblyInstance(std::uint32_t, const AssemblyTransform&) override {
    return Log("AddAssemblyInstance"), 12;
  }
  void MoveAssemblyInstance(std::uint32_t, const AssemblyTransform&) override { Log("MoveAssemblyInstance"); }
  void RemoveAssemblyInstance(std::uint32_t) override { Log("RemoveAssemblyInstance"); }
  RayTracingInfoRecord RayTracingInfo() override { return Log("RayTracingInfo"), RayTracingInfoRecord{1, 2, 0, 3}; }
  RayTracingGeometry BuildRayTracingGeometry(const RayTracingGeometryRequest&) override {
    return Log("BuildRayTracingGeometry"), RayTracingGeometry{1, 2, 3, 4};
  }
  void UpdateRayTracingGeometry(std::uint32_t, std::uint32_t, std::uint32_t, const double*) override {
    Log("UpdateRayTracingGeometry");
  }
  void BuildRayTracingMesh(std::uint64_t, const MeshData&) override { Log("BuildRayTracingMesh"); }
  MeshRange AllocateMeshlets(std::uint32_t count) override { return Log("AllocateMeshlets"), MeshRange{0, count, 0}; }
  void UpdateMeshletBounds(MeshRange, std::span<const Meshlet>, std::span<const MeshletLod>) override {
    Log("UpdateMeshletBounds");
  }
  GeometryAllocation UploadPayload(const GeometryPayload&) override {
    Log("UploadPayload");
    GeometryAllocation allocation;
    allocation.vertex_base = 13;
    return allocation;
  }
  void FreePayload(const GeometryAllocation&) override { Log("FreePayload"); }
  void WriteMeshlets(MeshRange, std::uint32_t, std::span<const Meshlet>, std::span<const MeshletLod>,
                     std::span<const std::uint32_t>) override {
    Log("WriteMeshlets");
  }
  void SetStreamRequests(std::uint32_t buffer, std::uint32_t pages, std::uint32_t maximum) override {
    Log("SetStreamRequests");
    requests = resources_.AcceptsStreamRequests(buffer, pages, maximum) ? Requests{buffer, pages, maximum}
                                                                          : Requests{};
  }
  GeometryOccupancyRecord GeometryOccupancy() override { return Log("GeometryOccupancy"), GeometryOccupancyRecord{}; }

 private:
  void Log(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  GpuResources& resources_;
  std::vector<std::string>& log_;
  int& destroyed_;
  std::mutex mutex_;
};

RendererContextFactory TestContexts(TestGpuContext** made, TestGpuContextDesc desc = {}) {
  return [made, desc](const Settings&, std::uint8_t& backend_used, std::string*) -> std::unique_ptr<GpuContext> {
    backend_used = kBackendVulkan;
    auto context = test::CreateTestGpuContext(desc);
    if (made != nullptr) *made = context.get();
    return context;
  };
}

// A renderer over the test context, with a logging scene unless told otherwise.
struct Booted {
  explicit Booted(bool with_scene = true, TestGpuContextDesc desc = {}) {
    testing::internal::CaptureStderr();
    std::unique_ptr<RendererCore> core = RendererCore::Boot(Settings{}, TestContexts(&context, desc), &error);
    boot_output = testing::internal::GetCapturedStderr();
    if (core == nullptr) return;
    RendererCore* raw = core.get();
    std::unique_ptr<LoggingScene> made;
    if (with_scene) {
      made = std::make_unique<LoggingScene>(core->Resources(), log, destroyed);
      made->frame_open = [raw] { return raw->FrameOpen(); };
      scene = made.get();
    }
    renderer = std::make_unique<NvrhiRenderer>(std::move(core), std::move(made));
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(log);
    return taken;
  }

  std::vector<std::string> log;
  int destroyed = 0;
  TestGpuContext* context = nullptr;
  LoggingScene* scene = nullptr;
  std::string error;
  std::string boot_output;
  std::unique_ptr<NvrhiRenderer> renderer;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ShaderBlobPair Spirv(const ShaderBlobPair& pair) { return {pair.spirv, {}}; }

FrameConstants View(double x) {
  CameraPose pose;
  pose.position[0] = x;
  FrameConstants constants;
  BuildCameraView(constants, pose, SunRecord{}, PackRenderSize(1280, 720), 0.5f, 0.25f);
  return constants;
}

TEST(NvrhiRendererBoot, GpuPathPrintsTheBootLinesAndTheNullPathStaysAsItWas) {
  std::string error;
  TestGpuContext* context = nullptr;
  testing::internal::CaptureStderr();
  std::unique_ptr<NvrhiRenderer> renderer = BootNvrhiRenderer(Settings{}, TestContexts(&context), error);
  const std::string output = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(renderer) << error;
  const std::vector<std::string> expected{
      "render: creating the GPU context", "render: vulkan context ready; creating heaps", "render: creating passes",
      "render: creating scene",           "render: creating ray tracing",                "render: creating lighting"};
  const std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(lines.size(), expected.size()) << output;
  long last = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t boot = lines[i].rfind(" (boot ");
    ASSERT_NE(boot, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(0, boot), expected[i]);
    const long ms = std::stol(lines[i].substr(boot + 7));
    EXPECT_GE(ms, last);
    last = ms;
  }
  EXPECT_TRUE(error.empty());
  // The device facts are the core's, seen through the device interface.
  GpuDevice* device = renderer.get();
  EXPECT_EQ(&device->DeviceInfo(), &renderer->Core().DeviceInfo());
  EXPECT_EQ(device->DeviceInfo().backend, kBackendVulkan);
  EXPECT_EQ(renderer->Device(), &context->Recording());
  // The boot made the meshlet scene, and the scene slots reach it.
  ASSERT_NE(dynamic_cast<MeshletScene*>(renderer->Scene()), nullptr);
  std::vector<Meshlet> meshlets(1);
  {
    blocks::Meshlet m{};
    m.radius = 1.0f;
    m.vertex_count = 3;
    m.triangle_count = 1;
    meshlets[0] = std::bit_cast<Meshlet>(m);
  }
  const std::vector<std::uint32_t> indices{0, 1, 2};
  const std::vector<std::uint32_t> triangles{0x00020100u};
  const std::vector<MeshVertex> vertices(3);
  GpuScene* scene = renderer.get();
  const MeshRange range = scene->UploadMesh({meshlets, indices, triangles, vertices, {}, {}, {}});
  EXPECT_EQ(range.meshlet_count, 1u);
  EXPECT_EQ(renderer->GeometryOccupancy()[0].used, 1u);

  // The null backend makes the null renderer and nothing of the GPU path.
  Settings null_settings;
  null_settings.backend = kBackendNull;
  error.clear();
  testing::internal::CaptureStderr();
  std::unique_ptr<Renderer> null_renderer = CreateRenderer(null_settings, error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: null renderer (no GPU)\n");
  ASSERT_TRUE(null_renderer);
  EXPECT_EQ(dynamic_cast<NvrhiRenderer*>(null_renderer.get()), nullptr);
  EXPECT_TRUE(error.empty());
}

TEST(NvrhiRendererBoot, TheSceneBuffersReachTheGraphEveryFrame) {
  // The booted scene's passes read the scene buffers; imported every frame, the scene pass
  // is built, never skipped for a missing input.
  std::string error;
  TestGpuContext* context = nullptr;
  testing::internal::CaptureStderr();
  std::unique_ptr<NvrhiRenderer> renderer = BootNvrhiRenderer(Settings{}, TestContexts(&context), error);
  ASSERT_TRUE(renderer) << error;
  renderer->RenderWorld();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(renderer->BeginFrame(View(i)));
    renderer->EndFrame();
  }
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("MeshletScene"), std::string::npos) << output;
  for (const char* name : {"SceneVertices", "SceneMeshlets", "SceneLods"}) {
    EXPECT_EQ(output.find(std::string("missing ") + name), std::string::npos) << output;
  }
}

TEST(NvrhiRendererBoot, AFailedContextOrHeapGivesNoRendererAndItsText) {
  std::string error;
  testing::internal::CaptureStderr();
  auto none = BootNvrhiRenderer(
      Settings{},
      [](const Settings&, std::uint8_t&, std::string* why) -> std::unique_ptr<GpuContext> {
        *why = "vulkan: no device";
        return nullptr;
      },
      error);
  TestGpuContextDesc tlas_without_structures;
  tlas_without_structures.ray_tracing = true;
  std::string heap_error;
  auto no_heaps = BootNvrhiRenderer(Settings{}, TestContexts(nullptr, tlas_without_structures), heap_error);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_EQ(error, "vulkan: no device");
  EXPECT_FALSE(no_heaps);
  EXPECT_EQ(heap_error, "render: failed to create the bindless descriptor heaps");

  // The product path over this machine's Vulkan fails with the context's own text.
  Settings vulkan;
  vulkan.backend = kBackendVulkan;
  vulkan.context_window = false;
  std::string product_error;
  std::string context_error;
  testing::internal::CaptureStderr();
  auto product = CreateRenderer(vulkan, product_error);
  std::uint8_t used = 0;
  auto direct = CreateGpuContext(vulkan, used, &context_error);
  const std::string output = testing::internal::GetCapturedStderr();
  if (direct != nullptr) GTEST_SKIP() << "this machine has a usable Vulkan device";
  EXPECT_FALSE(product);
  EXPECT_FALSE(product_error.empty());
  EXPECT_EQ(product_error, context_error);
  EXPECT_NE(output.find("render: creating the GPU context (boot "), std::string::npos) << output;
}

// A frame in flight on the render worker that holds until released.
struct HeldFrame {
  explicit HeldFrame(RendererCore& core) {
    core.RunRenderWork([this] {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      changed.wait(lock, [this] { return release; });
      if (inside) inside();
      finished = true;
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return started; });
  }
  void Release(std::chrono::milliseconds after = {}) {
    std::this_thread::sleep_for(after);
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false;
  std::function<void()> inside;
  std::atomic<bool> finished{false};
};

TEST(NvrhiRendererWaitRule, TheMainThreadWaitsForItsPostedFrameOthersGoStraightThrough) {
  Booted b;
  ASSERT_TRUE(b.renderer) << b.error;
  NvrhiRenderer& r = *b.renderer;
  const std::uint32_t buffer = r.CreateBuffer({256, 4, true, false, "b"});
  struct Slot {
    const char* name;
    bool waits;
    std::function<void()> call;
  };
  float view[3][4] = {};
  const std::vector<Slot> slots = {
      {"GpuDevice::CreateBuffer", true, [&] { static_cast<GpuDevice&>(r).CreateBuffer({64, 4, false, false, "x"}); }},
      {"GpuDevice::BufferReadIndex", true, [&] { static_cast<GpuDevice&>(r).BufferReadIndex(buffer); }},
      {"ShaderLibrary::CreateComputePipeline", true,
       [&] { static_cast<ShaderLibrary&>(r).CreateComputePipeline(Spirv(scan_testdata::empty_cs())); }},
      {"GpuScene::AddInstance", true, [&] { static_cast<GpuScene&>(r).AddInstance({}, InstanceDesc{}); }},
      {"GeometryStreaming::SetStreamRequests", true,
       [&] { static_cast<GeometryStreaming&>(r).SetStreamRequests(buffer, 1, 1); }},
      {"FrameDriver::RenderSize", true, [&] { static_cast<FrameDriver&>(r).RenderSize(); }},
      {"FrameDriver::SetResolutionScale", true, [&] { static_cast<FrameDriver&>(r).SetResolutionScale(1.0f); }},
      {"GpuDiagnostics::CommandCounters", true, [&] { static_cast<GpuDiagnostics&>(r).CommandCounters(); }},
      {"FrameCpuTimeline::Timeline", true, [&] { static_cast<FrameCpuTimeline&>(r).Timeline(); }},
      {"PassBackend::RenderSceneView", true,
       [&] { static_cast<PassBackend&>(r).RenderSceneView(nullptr, view, nullptr, nullptr, nullptr); }},
      {"GpuDevice::IsDeviceLost", false, [&] { static_cast<GpuDevice&>(r).IsDeviceLost(); }},
      {"GpuScene::RemoveInstance", false, [&] { static_cast<GpuScene&>(r).RemoveInstance(3); }},
      {"FrameDriver::IsPipelined", false, [&] { static_cast<FrameDriver&>(r).IsPipelined(); }},
      {"GpuDiagnostics::LatestScreenCensus", false, [&] { static_cast<GpuDiagnostics&>(r).LatestScreenCensus(); }},
      {"PassBackend::PipelineInfo", false, [&] { static_cast<PassBackend&>(r).PipelineInfo(1); }},
      {"PassBackend::Breadcrumb", false, [&] { static_cast<PassBackend&>(r).Breadcrumb("x", -1); }},
  };
  r.SetPipelined(true);
  ASSERT_TRUE(r.IsPipelined());
  for (const Slot& slot : slots) {
    SCOPED_TRACE(slot.name);
    // From the thread that posted the frame.
    {
      HeldFrame frame(r.Core());
      std::thread releaser;
      if (slot.waits) releaser = std::thread([&] { frame.Release(std::chrono::milliseconds(10)); });
      slot.call();
      EXPECT_EQ(frame.finished.load(), slot.waits);
      if (!slot.waits) frame.Release();
      if (releaser.joinable()) releaser.join();
      r.WaitRenderThread();
    }
    // From a job worker and from the render worker itself: never a wait.
    {
      HeldFrame frame(r.Core());
      std::thread([&] { slot.call(); }).join();
      EXPECT_FALSE(frame.finished.load());
      if (slot.waits) frame.inside = slot.call;  // would never return if it waited for itself
      frame.Release();
      r.WaitRenderThread();
      EXPECT_TRUE(frame.finished.load());
    }
  }
  r.SetPipelined(false);
  EXPECT_EQ(r.WaitRenderThread(), 0.0);
}

TEST(NvrhiRendererTimeline, ReadsNothingBeforeTheFirstFrameThenCountsFrames) {
  Booted b(false);
  ASSERT_TRUE(b.renderer) << b.error;
  FrameCpuTimeline& timeline = *b.renderer;
  const FrameCpuTimelineRecord before = timeline.Timeline();
  EXPECT_EQ(before.frames, 0u);
  EXPECT_EQ(before.pipelines_since_first_frame, -1);
  EXPECT_EQ(before.pipelines_at_first_frame, -1);
  EXPECT_EQ(before.second_pipeline_statistic, -1);
  FrameDriver& frames = *b.renderer;
  EXPECT_EQ(frames.WaitRenderThread(), 0.0);  // serial: nothing to wait for
  EXPECT_EQ(b.renderer->Core().TakeRenderThreadWaits(), 0.0);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(frames.BeginFrame(View(i)));
    frames.EndFrame();
  }
  testing::internal::GetCapturedStderr();
  const FrameCpuTimelineRecord after = timeline.Timeline();
  EXPECT_EQ(after.frames, 3u);
  EXPECT_GE(after.pipelines_at_first_frame, 0);
  EXPECT_EQ(after.pipelines_since_first_frame, 0);
}

TEST(NvrhiRendererScene, SlotsReachTheSceneAndAnswerEmptyWithoutOne) {
  Booted b;
  ASSERT_TRUE(b.renderer) << b.error;
  NvrhiRenderer& r = *b.renderer;
  GeometryStreaming& streaming = r;
  GpuScene& scene = r;
  GpuDiagnostics& diagnostics = r;

  // The stream-request buffer: 16 + 4 x 64 + 8 x 64 = 784 bytes fit in 1024, 16 + 256 +
  // 800 = 1072 do not, a read-only buffer never does.
  const std::uint32_t buffer = r.CreateBuffer({1024, 4, true, false, "stream requests"});
  const std::uint32_t read_only = r.CreateBuffer({1024, 4, false, false, "read only"});
  struct Case {
    std::uint32_t buffer, pages, maximum;
    bool accepted;
  };
  for (const Case& c : {Case{buffer, 64, 64, true}, Case{buffer, 64, 100, false}, Case{buffer, 0, 1, false},
                        Case{read_only, 64, 64, false}, Case{buffer, 1, 0x7FFFFFFF, false}}) {
    streaming.SetStreamRequests(c.buffer, c.pages, c.maximum);
    EXPECT_EQ(b.scene->requests.pages, c.accepted ? c.pages : 0u) << c.pages << " " << c.maximum;
    EXPECT_EQ(b.scene->requests.maximum, c.accepted ? c.maximum : 0u);
  }

  // Answers come back from the scene.
  const std::string_view reads[] = {"A", "B"};
  EXPECT_EQ(scene.AddVisibilityResolverReading({}, reads), 3u);
  EXPECT_EQ(scene.UploadMesh({}), (MeshRange{5, 6, 7}));
  EXPECT_EQ(scene.AddInstance({5, 6, 7}, {}), 9u);
  EXPECT_EQ(scene.RayTracingInfo().materials, 3u);
  EXPECT_EQ(streaming.UploadPayload({}).vertex_base, 13u);
  EXPECT_EQ(diagnostics.ReadSceneStats().counters[3], 4u);
  EXPECT_EQ(diagnostics.ReadAssemblyStats().counters[5], 10u);
  EXPECT_EQ(diagnostics.LatestScreenCensus().frame, 77u);
  const std::uint32_t ids[] = {1, 2};
  scene.RemoveInstances(ids);
  const std::vector<std::string> expected_calls = {
      "SetStreamRequests",  "SetStreamRequests", "SetStreamRequests",
      "SetStreamRequests",  "SetStreamRequests", "AddVisibilityResolverReading 2",
      "UploadMesh",         "AddInstance 5",     "RayTracingInfo",
      "UploadPayload",      "ReadSceneStats",    "ReadAssemblyStats",
      "LatestScreenCensus", "RemoveInstances 2"};
  EXPECT_EQ(b.Take(), expected_calls);

  // Each of the five frame-driver settings lands in the settings copy, then tells the scene.
  FrameDriver& frames = r;
  frames.SetResolutionScale(0.5f);
  frames.SetOcclusionCulling(false);
  frames.SetRayTracing(false);
  frames.SetLodErrorPixels(2.0f);
  frames.SetAssemblyPartPixels(3.0f);
  const Settings& s = r.Core().SettingsCopy();
  EXPECT_EQ(s.resolution_scale, 0.5f);
  EXPECT_FALSE(s.occlusion_culling);
  EXPECT_FALSE(s.ray_tracing);
  EXPECT_EQ(s.lod_error_pixels, 2.0f);
  EXPECT_EQ(s.assembly_part_pixels, 3.0f);
  EXPECT_EQ(b.Take(), std::vector<std::string>(5, "SettingsChanged"));

  // A render world gets the scene's passes (no TLAS pass without ray tracing); a frame
  // tells the scene once the frame's list is open.
  kecs::world world;
  frames.SetRenderWorld(&world);
  EXPECT_EQ(b.Take(), (std::vector<std::string>{"RegisterScenePass", "RegisterLightingPasses"}));
  ASSERT_NE(world.get<Service>(), nullptr);
  EXPECT_EQ(world.get<Service>()->renderer, static_cast<Renderer*>(&r));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(frames.BeginFrame(View(0)));
  EXPECT_TRUE(b.scene->frame_open_at_begin);
  EXPECT_EQ(b.scene->begun_on, r.Core().FrameCommandList().get());
  frames.EndFrame();
  testing::internal::GetCapturedStderr();
  // The frame opens the scene's part, and the render frame has it import its buffers.
  EXPECT_EQ(b.Take(), (std::vector<std::string>{"BeginFrame", "ImportFrameResources"}));
  frames.SetRenderWorld(nullptr);

  // Without a scene: zeros, empty records, and the world still gets the core's passes.
  Booted bare(false);
  ASSERT_TRUE(bare.renderer);
  NvrhiRenderer& n = *bare.renderer;
  EXPECT_EQ(n.AddVisibilityResolver({}), 0u);
  EXPECT_EQ(n.UploadMesh({}), MeshRange{});
  EXPECT_EQ(n.AddInstance({}, {}), 0u);
  EXPECT_EQ(n.CreateAssembly({}), 0u);
  EXPECT_EQ(n.BuildRayTracingGeometry({}).geometry, 0u);
  EXPECT_EQ(n.ReadSceneStats().counters[0], 0u);
  EXPECT_EQ(n.LatestScreenCensus().frame, 0u);
  n.SetStreamRequests(n.CreateBuffer({1024, 4, true, false, "s"}), 64, 64);
  n.SetResolutionScale(0.5f);
  EXPECT_EQ(n.Core().SettingsCopy().resolution_scale, 0.5f);
  kecs::world* own = n.RenderWorld();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own, n.RenderWorld());  // made once
  ASSERT_NE(own->get<Service>(), nullptr);
  EXPECT_EQ(own->get<Service>()->renderer, static_cast<Renderer*>(&n));
  // The render size follows the world's resolution, with frames and between them.
  EXPECT_EQ(n.RenderSize(), (SizeU32{640, 360}));  // 1280 x 720 at scale 0.5
  own->set(RenderResolution{{1000, 500}, {0.0f, 0.0f}, {1280, 720}});
  EXPECT_EQ(n.RenderSize(), (SizeU32{1000, 500}));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(n.BeginFrame(View(0)));
  EXPECT_EQ(n.Core().Targets().size, (SizeU32{1000, 500}));
  n.EndFrame();
  testing::internal::GetCapturedStderr();
}

TEST(NvrhiRendererLifetime, DestroyingThroughAnyInterfaceEndsTheWholeRenderer) {
  for (const bool through_device : {false, true}) {
    SCOPED_TRACE(through_device ? "GpuDevice" : "ShaderLibrary");
    Booted b;
    ASSERT_TRUE(b.renderer);
    NvrhiRenderer* r = b.renderer.release();
    FrameDriver& frames = *r;
    frames.SetPipelined(true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(frames.BeginFrame(View(0)));
    frames.EndFrame();
    // A pipeline made after the first frame and installed by the second.
    r->CreateComputePipeline(Spirv(scan_testdata::empty_cs()));
    ASSERT_TRUE(frames.BeginFrame(View(1)));
    frames.EndFrame();
    frames.WaitRenderThread();
    testing::internal::GetCapturedStderr();
    const auto in_all = static_cast<long long>(b.context->Recording().PipelinesCreated());
    testing::internal::CaptureStderr();
    if (through_device) {
      delete static_cast<GpuDevice*>(r);
    } else {
      delete static_cast<ShaderLibrary*>(r);
    }
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.destroyed, 1);
    EXPECT_EQ(output, "pipelines created after the first frame: 1 (" + std::to_string(in_all) + " in all, 2 frames)\n");
  }
}

TEST(NvrhiRendererServices, AWorldTheCoreAlreadyHadGetsTheCorePassesAtConstruction) {
  std::string error;
  testing::internal::CaptureStderr();
  std::unique_ptr<RendererCore> core = RendererCore::Boot(Settings{}, TestContexts(nullptr), &error);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(core) << error;
  kecs::world world;
  core->SetRenderWorld(&world);
  EXPECT_FALSE(world.has<Service>());
  NvrhiRenderer renderer(std::move(core), nullptr);
  ASSERT_TRUE(world.has<Service>());
  EXPECT_EQ(world.get<Service>()->renderer, static_cast<Renderer*>(&renderer));
  EXPECT_EQ(renderer.RenderWorld(), &world);  // no private world instead
}

TEST(NvrhiRendererServices, PublishPointsEachServiceAtItsInterface) {
  Booted b(false);
  ASSERT_TRUE(b.renderer);
  NvrhiRenderer& r = *b.renderer;
  kecs::world world;
  PublishRenderServices(world, &r);
  EXPECT_EQ(world.get<Service>()->renderer, static_cast<Renderer*>(&r));
  EXPECT_EQ(world.get<DeviceService>()->device, static_cast<GpuDevice*>(&r));
  EXPECT_EQ(world.get<ShaderService>()->shaders, static_cast<ShaderLibrary*>(&r));
  EXPECT_EQ(world.get<SceneService>()->scene, static_cast<GpuScene*>(&r));
  EXPECT_EQ(world.get<StreamingService>()->streaming, static_cast<GeometryStreaming*>(&r));
  EXPECT_EQ(world.get<FrameService>()->frames, static_cast<FrameDriver*>(&r));
  EXPECT_EQ(world.get<DiagnosticsService>()->diagnostics, static_cast<GpuDiagnostics*>(&r));
  // The subobjects are distinct, and each works as its interface.
  EXPECT_NE(static_cast<void*>(world.get<ShaderService>()->shaders), static_cast<void*>(&r));
  EXPECT_EQ(world.get<ShaderService>()->shaders->CreateComputePipeline(Spirv(scan_testdata::empty_cs())), 1u);
  EXPECT_FALSE(world.get<FrameService>()->frames->IsPipelined());
  EXPECT_EQ(world.get<DeviceService>()->device->DeviceInfo().backend, kBackendVulkan);
  world.get<DiagnosticsService>()->diagnostics->ReadbackBufferAsync(0, {}, 0, 0);
  EXPECT_TRUE(world.get<DiagnosticsService>()->diagnostics->ReadbackBuffer(0).empty());
}

TEST(NvrhiRendererViews, ATextureMadeAtAFreedTexturesAddressGetsItsOwnView) {
  Booted b(false);
  ASSERT_TRUE(b.renderer);
  KernelRenderer& kernel = *b.renderer;
  krhi::TextureDesc desc;
  desc.width = desc.height = 8;
  desc.format = krhi::Format::RGBA8_UNORM;
  krhi::TextureHandle first = kernel.Device()->CreateTexture(desc);
  const krhi::ITexture* address = first.get();
  const std::uint32_t first_view = kernel.TextureViewReadIndex(first.get());
  ASSERT_NE(first_view, 0u);
  EXPECT_EQ(kernel.TextureViewReadIndex(first.get()), first_view);
  first.reset();
  // Keep making textures until one lands where the first one lived.
  std::vector<krhi::TextureHandle> made;
  krhi::ITexture* second = nullptr;
  for (int i = 0; i < 256 && second == nullptr; ++i) {
    made.push_back(kernel.Device()->CreateTexture(desc));
    if (made.back().get() == address) second = made.back().get();
  }
  if (second == nullptr) GTEST_SKIP() << "the allocator did not reuse the address";
  const std::uint32_t second_view = kernel.TextureViewReadIndex(second);
  EXPECT_NE(second_view, 0u);
  EXPECT_NE(second_view, first_view);
}

TEST(NvrhiRendererCommands, AnIndirectOffsetBeyond32BitsDrawsNothing) {
  Booted b(false);
  ASSERT_TRUE(b.renderer);
  NvrhiRenderer& r = *b.renderer;
  GpuDevice& device = r;
  const ShaderBlobPair code = Spirv(scan_testdata::empty_cs());
  const std::uint32_t visibility = r.CreateVertexPipeline(code, code, true);
  const std::uint32_t args = r.CreateBuffer({16, 4, true, true, "args"});
  krhi::CommandListHandle list = b.context->Recording().CreateCommandList({});
  list->Open();
  r.Core().SetFrameOpen(list.get());
  const auto draws = [&] {
    const auto commands = b.context->Recording().Commands(*list);
    return std::count_if(commands.begin(), commands.end(),
                         [](const krhi::Command& c) { return c.op == krhi::Op::DrawIndirect; });
  };
  device.DrawIndirect(visibility, 0, args, (1ull << 32) + 8);  // would wrap to 8
  EXPECT_EQ(draws(), 0);
  device.DrawIndirect(visibility, 0, args, 0);
  EXPECT_EQ(draws(), 1);
  r.Core().SetFrameOpen(nullptr);
}

// Frames through the interfaces only: a pipeline, three frames each dispatching it.
std::string RunFrames(bool pipelined) {
  Booted b(false);
  Renderer& renderer = *b.renderer;
  FrameDriver& frames = renderer;
  GpuDevice& device = renderer;
  frames.SetPipelined(pipelined);
  const std::uint32_t pipeline =
      static_cast<ShaderLibrary&>(renderer).CreateComputePipeline(Spirv(scan_testdata::empty_cs()));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(frames.BeginFrame(View(i)));
    device.Dispatch(pipeline, 0, 4, 1, 1);
    frames.EndFrame();
  }
  device.WaitIdle();
  testing::internal::GetCapturedStderr();
  frames.SetPipelined(false);
  // Breadcrumb slots belong to the recording thread: the scene clear's mark lands in the
  // render worker's slot when pipelined. The marks and their order must agree.
  std::string text = b.context->Recording().ExecutedText();
  const std::string_view tag = "(unsynchronized)' ";
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const std::size_t first = at + tag.size();
    const std::size_t end = text.find(' ', first);
    if (end != std::string::npos) text.replace(first, end - first, "*");
  }
  return text;
}

TEST(NvrhiRendererFrames, SerialAndPipelinedFramesRecordTheSameCommands) {
  const std::string serial = RunFrames(false);
  const std::string pipelined = RunFrames(true);
  EXPECT_NE(serial.find("dispatch 4 1 1"), std::string::npos) << serial;
  EXPECT_EQ(serial, pipelined);
}

TEST(NvrhiRendererDiagnostics, CallbacksReceiveTypedReadings) {
  TestGpuContextDesc desc;
  desc.device.features[static_cast<std::size_t>(krhi::Feature::TimerQueries)] = true;
  desc.device.features[static_cast<std::size_t>(krhi::Feature::PipelineStatistics)] = true;
  Booted b(false, desc);
  ASSERT_TRUE(b.renderer);
  NvrhiRenderer& r = *b.renderer;
  std::vector<std::string> timers;
  std::vector<std::pair<std::string, std::uint32_t>> passes;
  std::uint64_t vertices = 0;
  static_cast<GpuDiagnostics&>(r).SetDiagnosticsCallbacks(
      [&](const void* record) {
        const auto* reading = static_cast<const TimerReading*>(record);
        timers.push_back(std::string(reading->name));
      },
      [&](const void* record) {
        const auto* reading = static_cast<const PassStatisticsReading*>(record);
        EXPECT_TRUE(reading->scope.empty());
        passes.emplace_back(std::string(reading->pass), reading->frame);
        vertices += reading->statistics.ia_vertices;
      },
      {});
  ASSERT_NE(r.Core().Probe(), nullptr);  // the pass callback turned statistics on
  r.Core().Timers().SetReader([](krhi::IDevice&, const krhi::TimerQueryHandle&, float& seconds) {
    seconds = 0.002f;
    return true;
  });
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(r.BeginFrame(View(i)));
    r.EndFrame();
  }
  r.WaitIdle();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(std::find(timers.begin(), timers.end(), "(frame)"), timers.end());
  EXPECT_NE(std::find(timers.begin(), timers.end(), "SceneClear"), timers.end());
  const std::pair<std::string, std::uint32_t> first{"SceneClear", 0};
  EXPECT_NE(std::find(passes.begin(), passes.end(), first), passes.end());
  EXPECT_GT(vertices, 0u);  // the made-up results arrive in the record
}

}  // namespace
}  // namespace kemlin::render
