#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/log/api/log.h"
#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/latency/api/low_latency.h"
#include "engine/render/latency/api/pacing.h"
#include "engine/tune/api/launch_settings.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::latency {
namespace {

std::string Logged() {
  log::FlushLog();
  return testing::internal::GetCapturedStderr();
}

// A frame driver that reports the handles it is given and records the reducers set.
class FakeDriver final : public FrameDriver {
 public:
  NativeHandles handles;
  std::vector<LowLatency*> reducers;
  SizeU32 BackBufferSize() override { return {}; }
  void Resize(SizeU32) override {}
  void SetResolutionScale(float) override {}
  void SetOcclusionCulling(bool) override {}
  void SetRayTracing(bool) override {}
  void SetLodErrorPixels(float) override {}
  void SetAssemblyPartPixels(float) override {}
  SizeU32 RenderSize() override { return {}; }
  void SetRenderWorld(kecs::world*) override {}
  kecs::world* RenderWorld() override { return nullptr; }
  bool BeginFrame(const FrameConstants&) override { return true; }
  void EndFrame() override {}
  void SetPipelined(bool) override {}
  bool IsPipelined() const override { return false; }
  double WaitRenderThread() override { return 0.0; }
  bool SetFrameLatency(std::uint32_t) override { return false; }
  void NativeInfo(NativeHandles& out) override { out = handles; }
  void SetLatencyReducer(LowLatency* reducer) override { reducers.push_back(reducer); }
};

struct ReachedFence : GpuFence {
  void Signal(std::uint64_t) override {}
  bool Wait(std::uint64_t) override { return false; }
};

TEST(LatencyModule, NullRendererHasNothingToDo) {
  kecs::world world;
  std::unique_ptr<Renderer> renderer = CreateNullRenderer(Settings{});
  world.set(FrameService{renderer.get()});
  testing::internal::CaptureStderr();
  world.import<LatencyModule>();
  const std::string log = Logged();
  const std::size_t pacing = log.find("latency: pacing: no GPU fence on this API\n");
  const std::size_t nothing = log.find("latency: nothing to do for GPU vendor 0x0000");
  EXPECT_NE(pacing, std::string::npos) << log;
  EXPECT_NE(nothing, std::string::npos) << log;
  EXPECT_LT(pacing, nothing);
  EXPECT_EQ(world.get<LatencyService>(), nullptr);
  EXPECT_NE(world.lookup("::kemlin::render::LatencyService").id(), 0u) << "registered all the same";
}

TEST(LatencyModule, WithoutAFrameServiceNothingIsBuiltOrLogged) {
  kecs::world world;
  testing::internal::CaptureStderr();
  world.import<LatencyModule>();
  EXPECT_EQ(Logged().find("latency:"), std::string::npos);
  EXPECT_EQ(world.get<LatencyService>(), nullptr);
}

TEST(LatencyModule, RefusedVendorFallsBackToPacingAndIsDetachedAtTheEnd) {
  SetVulkanFenceFactory([](const NativeHandles&) -> std::unique_ptr<GpuFence> {
    return std::make_unique<ReachedFence>();
  });
  FakeDriver driver;
  driver.handles.api = 2;
  driver.handles.vendor_id = 0x10DE;
  {
    kecs::world world;
    world.set(FrameService{&driver});
    testing::internal::CaptureStderr();
    world.import<LatencyModule>();
    const std::string log = Logged();
    EXPECT_NE(log.find("latency: reflex: not a Vulkan device\n"), std::string::npos) << log;
    EXPECT_NE(log.find("latency: pacing"), std::string::npos) << log;
    EXPECT_EQ(log.find(", measured"), std::string::npos) << "no GPU clock on Vulkan";
    const LatencyService* service = world.get<LatencyService>();
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->latency, nullptr);
    EXPECT_EQ(service->latency->Mode(), LatencyMode::Pacing);
    EXPECT_EQ(service->latency->Sleep(), 1u);
    EXPECT_FALSE(service->latency->SetFrameInterval(16666));
    ASSERT_EQ(driver.reducers.size(), 1u);
    EXPECT_EQ(driver.reducers[0], service->latency);
  }
  ASSERT_EQ(driver.reducers.size(), 2u);
  EXPECT_EQ(driver.reducers[1], nullptr) << "detached before the chain goes";

  // Measurement only: no reducer and no clock on Vulkan.
  settings::Setting* setting = settings::Find("render.latency");
  ASSERT_NE(setting, nullptr);
  setting->value = 0;
  {
    kecs::world world;
    world.set(FrameService{&driver});
    testing::internal::CaptureStderr();
    world.import<LatencyModule>();
    const std::string log = Logged();
    EXPECT_NE(log.find("latency: nothing to do for GPU vendor 0x10de"), std::string::npos) << log;
    EXPECT_EQ(log.find("reflex:"), std::string::npos) << log;
    EXPECT_EQ(world.get<LatencyService>(), nullptr);
  }
  setting->value = 1;
  SetVulkanFenceFactory(nullptr);
}

}  // namespace
}  // namespace kemlin::render::latency
