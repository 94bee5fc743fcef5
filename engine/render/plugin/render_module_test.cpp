#include <gtest/gtest.h>

#include <string>

#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/start.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/frame_constants.h"
#include "engine/render/api/services.h"
#include "engine/render/internal/nvrhi_renderer.h"
#include "engine/render/tests/test_gpu_context.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

std::string StartErrorOf(const kecs::world& world) {
  const plugin::StartError* error = world.get<plugin::StartError>();
  return error != nullptr ? error->reason : std::string();
}

// A factory that fails without saying why.
std::unique_ptr<Renderer> Silent(const Settings&, std::string&) { return nullptr; }
std::unique_ptr<Renderer> Loud(const Settings&, std::string& error) {
  error = "render: failed to create the bindless descriptor heaps";
  return nullptr;
}

TEST(RenderModuleTest, StartFailuresLeaveNoRenderer) {
  struct Case {
    const char* name;
    bool settings;
    bool windowed;
    RendererFactory factory;
    const char* error;
  };
  const Case cases[] = {
      {"no settings", false, false, &CreateRenderer, ""},
      {"a headless product", true, false, nullptr, "no GPU backends in this binary (a headless product): it cannot render"},
      {"windowed without a window", true, true, &CreateRenderer, "windowed, but there is no window (platform::Service)"},
      {"a factory failing silently", true, false, &Silent, "the renderer could not start"},
      {"a factory with a reason", true, false, &Loud, "render: failed to create the bindless descriptor heaps"},
  };
  for (const Case& c : cases) {
    kecs::world world;
    if (c.settings) {
      Settings settings;
      settings.backend = kBackendNull;
      settings.windowed = c.windowed;
      world.set(settings);
    }
    if (c.factory != nullptr) world.set(Backends{c.factory});
    world.import<RenderModule>();
    EXPECT_EQ(StartErrorOf(world), c.error) << c.name;
    EXPECT_FALSE(world.has<Service>()) << c.name;
    EXPECT_FALSE(world.has<RenderWorldRef>()) << c.name;
    EXPECT_NE(world.lookup("::kemlin::render::DeviceService").id(), 0u) << c.name << ": registered all the same";
  }
}

TEST(RenderModuleTest, NullBackendPublishesOneRendererWithARenderWorld) {
  kecs::world world;
  Settings settings;
  settings.backend = kBackendNull;
  settings.width = 64;
  settings.height = 48;
  settings.pipelined = true;
  world.set(settings);
  world.set(Backends{&CreateRenderer});
  jobs::Jobs pool;
  pool.scheduler = reinterpret_cast<jobs::Scheduler*>(0x1234);
  world.set(pool);
  testing::internal::CaptureStderr();
  world.import<RenderModule>();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "render: null renderer (no GPU)\n");
  EXPECT_EQ(StartErrorOf(world), "");

  const Service* service = world.get<Service>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->renderer, nullptr);
  Renderer* renderer = service->renderer;
  EXPECT_EQ(world.get<DeviceService>()->device, static_cast<GpuDevice*>(renderer));
  EXPECT_EQ(world.get<ShaderService>()->shaders, static_cast<ShaderLibrary*>(renderer));
  EXPECT_EQ(world.get<SceneService>()->scene, static_cast<GpuScene*>(renderer));
  EXPECT_EQ(world.get<StreamingService>()->streaming, static_cast<GeometryStreaming*>(renderer));
  EXPECT_EQ(world.get<FrameService>()->frames, static_cast<FrameDriver*>(renderer));
  EXPECT_EQ(world.get<DiagnosticsService>()->diagnostics, static_cast<GpuDiagnostics*>(renderer));
  EXPECT_EQ(renderer->DeviceInfo().backend, kBackendNull);
  EXPECT_EQ(renderer->BackBufferSize(), (SizeU32{64, 48}));
  EXPECT_FALSE(renderer->IsPipelined()) << "the null renderer has no render thread";

  const RenderWorldRef* ref = world.get<RenderWorldRef>();
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->world, nullptr);
  EXPECT_EQ(renderer->RenderWorld(), ref->world) << "the renderer adopted the module's render world";
  const jobs::Jobs* copied = ref->world->get<jobs::Jobs>();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->scheduler, pool.scheduler) << "passes run on the game's frame pool";
}

// The GPU renderer over the recording context, as the product's factory makes it over
// a real one.
std::unique_ptr<Renderer> OverRecording(const Settings& settings, std::string& error) {
  return BootNvrhiRenderer(
      settings,
      [](const Settings&, std::uint8_t& backend_used, std::string*) -> std::unique_ptr<GpuContext> {
        backend_used = kBackendVulkan;
        return test::CreateTestGpuContext({});
      },
      error);
}

TEST(RenderModuleTest, AGpuRendererRunsPipelinedFramesInTheModulesWorldAndGoesAfterIt) {
  std::string printed;
  {
    kecs::world world;
    Settings settings;
    settings.backend = kBackendVulkan;
    settings.pipelined = true;
    world.set(settings);
    world.set(Backends{&OverRecording});
    testing::internal::CaptureStderr();
    world.import<RenderModule>();
    ASSERT_EQ(StartErrorOf(world), "");
    Renderer* renderer = world.get<Service>()->renderer;
    ASSERT_NE(dynamic_cast<NvrhiRenderer*>(renderer), nullptr);
    kecs::world* render = world.get<RenderWorldRef>()->world;
    EXPECT_EQ(renderer->RenderWorld(), render);
    EXPECT_TRUE(renderer->IsPipelined());
    ASSERT_NE(render->get<Service>(), nullptr);
    EXPECT_EQ(render->get<Service>()->renderer, renderer) << "the renderer's passes are in the module's world";
    EXPECT_NE(render->lookup("SceneClear").id(), 0u);
    FrameDriver* frames = world.get<FrameService>()->frames;
    for (int i = 0; i < 3; ++i) {
      CameraPose pose;
      pose.position[0] = i;
      FrameConstants constants;
      BuildCameraView(constants, pose, SunRecord{}, PackRenderSize(1280, 720), 0.5f, 0.25f);
      ASSERT_TRUE(frames->BeginFrame(constants));
      frames->EndFrame();
    }
  }  // the module waits, drops its render world, then the renderer
  printed = testing::internal::GetCapturedStderr();
  // Background compiles may land after the first frame on a loaded machine, so the count
  // itself is not fixed; the line and its frame count are.
  EXPECT_NE(printed.find("pipelines created after the first frame: "), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with(" in all, 3 frames)\n")) << printed;
}

struct Weather {
  float rain = 0.0f;
};

TEST(RenderModuleTest, MirroredSingletonsReachTheRenderWorldOncePerKey) {
  kecs::world world;
  Settings settings;
  settings.backend = kBackendNull;
  world.set(settings);
  world.set(Backends{&CreateRenderer});
  testing::internal::CaptureStderr();
  world.import<RenderModule>();
  testing::internal::GetCapturedStderr();
  kecs::world& render = *world.get<RenderWorldRef>()->world;

  world.set(Weather{0.5f});
  MirrorSingleton<Weather>(world);
  ASSERT_NE(render.get<Weather>(), nullptr) << "copied once when added";
  EXPECT_EQ(render.get<Weather>()->rain, 0.5f);
  MirrorSingleton<Weather>(world);
  ASSERT_EQ(world.get<Extracts>()->entries.size(), 1u) << "one entry per key";

  world.set(Weather{0.75f});
  for (const Extract& entry : world.get<Extracts>()->entries) entry.function(world, render);
  EXPECT_EQ(render.get<Weather>()->rain, 0.75f);
  world.remove<Weather>();
  for (const Extract& entry : world.get<Extracts>()->entries) entry.function(world, render);
  EXPECT_EQ(render.get<Weather>()->rain, 0.75f) << "a missing game value leaves the copy";

  kecs::world alone;
  alone.set(Weather{1.0f});
  MirrorSingleton<Weather>(alone);
  EXPECT_FALSE(alone.has<Extracts>()) << "no separate render world: nothing to mirror";
}

TEST(RenderModuleTest, PublishingNoRendererLeavesSevenNullServices) {
  kecs::world world;
  PublishRenderServices(world, nullptr);
  ASSERT_TRUE(world.has<Service>());
  EXPECT_EQ(world.get<Service>()->renderer, nullptr);
  EXPECT_EQ(world.get<DeviceService>()->device, nullptr);
  EXPECT_EQ(world.get<ShaderService>()->shaders, nullptr);
  EXPECT_EQ(world.get<SceneService>()->scene, nullptr);
  EXPECT_EQ(world.get<StreamingService>()->streaming, nullptr);
  EXPECT_EQ(world.get<FrameService>()->frames, nullptr);
  EXPECT_EQ(world.get<DiagnosticsService>()->diagnostics, nullptr);
}

}  // namespace
}  // namespace kemlin::render
