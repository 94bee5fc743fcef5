#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/memory_budget/api/memory_budget.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::memory_budget {
namespace {

// A device whose only answer is its memory figures.
class BudgetDevice final : public GpuDevice {
 public:
  std::atomic<std::uint64_t> used{100ull << 20};
  const GpuDeviceInfo& DeviceInfo() const override { return info_; }
  bool CanSampleFormat(TextureFormat) override { return false; }
  void WaitIdle() override {}
  bool IsDeviceLost() const override { return false; }
  bool VideoMemory(VideoMemoryFigures& out) override {
    out = {used.load(), 1000ull << 20};
    return true;
  }
  std::uint32_t CreateTexture(const TextureDesc&) override { return 0; }
  std::uint32_t CreateBuffer(const BufferDesc&) override { return 0; }
  void DestroyBuffer(std::uint32_t) override {}
  void DestroyTexture(std::uint32_t) override {}
  void UploadTexture(std::uint32_t, std::uint32_t, std::uint32_t, const void*, std::uint32_t) override {}
  void UploadBuffer(std::uint32_t, std::span<const std::byte>, std::uint64_t) override {}
  std::uint32_t BufferReadIndex(std::uint32_t) override { return 0; }
  std::uint32_t TextureReadIndex(std::uint32_t) override { return 0; }
  std::uint32_t BufferWriteIndex(std::uint32_t) override { return 0; }
  std::uint32_t TextureWriteIndex(std::uint32_t) override { return 0; }
  void Dispatch(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DispatchMesh(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) override {}
  void RequireTextureState(std::uint32_t, std::uint8_t) override {}
  void RequireBufferState(std::uint32_t, std::uint8_t) override {}

 private:
  GpuDeviceInfo info_;
};

TEST(MemoryBudgetModule, NullRendererReportsNoBudgetAndPublishesNothing) {
  std::unique_ptr<Renderer> renderer = CreateNullRenderer(Settings{});
  kecs::world render_world;
  testing::internal::CaptureStderr();
  {
    kecs::world world;
    world.set(DeviceService{renderer.get()});
    world.set(RenderWorldRef{&render_world});
    world.import<MemoryBudgetModule>();
    ASSERT_NE(render_world.get<GpuMemoryBudget>(), nullptr) << "in the render world";
    EXPECT_EQ(world.get<GpuMemoryBudget>(), nullptr);
    for (int i = 0; i < 20; ++i) {
      world.run_pipeline(ecs::FramePipeline(world), 0.016f);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(render_world.get<GpuMemoryBudget>()->readings, 0u);
  }
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gpu memory budget: not reported by this device"), std::string::npos) << log;
  EXPECT_EQ(log.find("gpu memory budget: peak"), std::string::npos) << log;
}

TEST(MemoryBudgetModule, PublishesNewReadingsOnlyAndNothingWithoutADevice) {
  {
    kecs::world world;
    world.import<MemoryBudgetModule>();
    EXPECT_EQ(world.lookup("::kemlin::render::memory_budget::MemoryBudgetModule::GpuMemoryBudgetPublish").id(), 0u);
  }
  BudgetDevice device;
  testing::internal::CaptureStderr();
  {
    kecs::world world;
    world.set(DeviceService{&device});
    world.import<MemoryBudgetModule>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (world.get<GpuMemoryBudget>()->readings == 0 && std::chrono::steady_clock::now() < until) {
      world.run_pipeline(ecs::FramePipeline(world), 0.016f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const GpuMemoryBudget first = *world.get<GpuMemoryBudget>();
    EXPECT_EQ(first.readings, 1u);
    EXPECT_EQ(first.used_bytes, 100ull << 20);
    EXPECT_EQ(first.budget_bytes, 1000ull << 20);
    // A hand-made change stays while no new reading arrives (readings 250 ms apart).
    world.get_mut<GpuMemoryBudget>()->used_bytes = 7;
    world.run_pipeline(ecs::FramePipeline(world), 0.016f);
    if (world.get<GpuMemoryBudget>()->readings == 1) {
      EXPECT_EQ(world.get<GpuMemoryBudget>()->used_bytes, 7u);
    }
  }
  // The world's end stopped the monitor's thread: its lines are all queued now.
  log::FlushLog();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gpu memory budget: 100 MiB used of 1000 MiB (10%)"), std::string::npos) << log;
  EXPECT_NE(log.find("gpu memory budget: peak 100 MiB used, budget now 1000 MiB ("), std::string::npos) << log;
}

}  // namespace
}  // namespace kemlin::render::memory_budget
