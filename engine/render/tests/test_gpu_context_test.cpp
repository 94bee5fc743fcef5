#include "engine/render/tests/test_gpu_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace kemlin::render::test {
namespace {

TEST(TestGpuContext, AnswersFromItsConfiguredFacts) {
  TestGpuContextDesc desc;
  desc.mesh_shaders = true;
  desc.discrete = true;
  desc.video_memory = 8ull << 30;
  desc.adapter_name = "Test adapter";
  desc.memory_budget = VideoMemoryFigures{100, 400};
  desc.display = {true, 203, 1000, 0};
  desc.back_buffer_format = krhi::Format::R10G10B10A2_UNORM;
  auto context = CreateTestGpuContext(desc);
  GpuContext& gpu = *context;
  EXPECT_TRUE(gpu.HasMeshShaders());
  EXPECT_FALSE(gpu.HasRayTracing());
  EXPECT_TRUE(gpu.IsDiscreteGpu());
  EXPECT_EQ(gpu.DedicatedVideoMemory(), 8ull << 30);
  EXPECT_EQ(gpu.AdapterName(), "Test adapter");
  EXPECT_EQ(gpu.MemoryBudget()->budget, 400u);
  EXPECT_FALSE(gpu.PeakDeviceMemory().has_value());
  EXPECT_TRUE(gpu.DisplayState().hdr);
  EXPECT_EQ(gpu.BackBufferFormat(), krhi::Format::R10G10B10A2_UNORM);
  EXPECT_EQ(gpu.CurrentBackBuffer()->Desc().format, krhi::Format::R10G10B10A2_UNORM);
  EXPECT_EQ(gpu.Device()->Api(), krhi::GraphicsApi::Recording);
  EXPECT_FALSE(gpu.SetSyncInterval(2));
  EXPECT_FALSE(gpu.WaitForFrameLatency());
  EXPECT_TRUE(gpu.CommandStatistics().empty());  // not counting
  EXPECT_EQ(gpu.GetNativeHandles().context, context.get());
}

TEST(TestGpuContext, FramesBeginPresentAndAlternateSlots) {
  auto context = CreateTestGpuContext();
  context->Present();  // no frame begun: nothing
  EXPECT_EQ(context->FramesPresented(), 0u);
  EXPECT_EQ(context->FrameSlot(), 0u);
  ASSERT_TRUE(context->StartFrame());
  context->SetPresentId(7);
  context->Present();
  ASSERT_TRUE(context->StartFrame());
  context->Present();
  context->SetStartFrameResult(false);
  EXPECT_FALSE(context->StartFrame());
  context->Present();  // the skipped frame presents nothing
  EXPECT_EQ(context->FramesPresented(), 2u);
  EXPECT_EQ(context->FrameSlot(), 0u);
  EXPECT_EQ(context->PresentIds(), (std::vector<std::uint64_t>{7, 7}));
}

TEST(TestGpuContext, ResizeMakesANewBackBufferOnlyForANewSize) {
  auto context = CreateTestGpuContext();
  const std::uint32_t first = context->BackBufferGeneration();
  context->Resize({1280, 720});
  EXPECT_EQ(context->BackBufferGeneration(), first);
  context->Resize({640, 0});
  EXPECT_EQ(context->BackBufferGeneration(), first + 1);
  EXPECT_EQ(context->BackBufferSize().width, 640);
  EXPECT_EQ(context->CurrentBackBuffer()->Desc().height, 1u);  // a side of 0 is made 1
}

TEST(TestGpuContext, CountsExecutedCommandsAndKeepsPassNamesPerThread) {
  TestGpuContextDesc desc;
  desc.count_commands = true;
  auto context = CreateTestGpuContext(desc);
  krhi::IDevice& device = *context->Device();
  const std::byte code[4] = {};
  auto shader = device.CreateShader({krhi::ShaderType::Compute, "main", "cs"}, code);
  auto pipeline = device.CreateComputePipeline({shader, device.CreateBindingLayout({})});
  auto list = device.CreateCommandList({});
  list->Open();
  list->SetComputeState({pipeline});
  list->Dispatch(4, 2, 1);
  list->Dispatch(1, 1, 1);
  list->Close();
  device.ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
  const auto stats = context->CommandStatistics();
  EXPECT_EQ(stats.at("command_buffers"), 1u);
  EXPECT_EQ(stats.at("dispatches"), 2u);
  EXPECT_EQ(stats.at("dispatch_workgroups"), 9u);
  EXPECT_EQ(stats.at("draws"), 0u);
  EXPECT_EQ(context->PipelinesCreated(), 1u);

  context->SetThreadPassName("gbuffer");
  std::string other;
  std::thread([&] { other = context->ThreadPassName(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(context->ThreadPassName(), "gbuffer");
}

}  // namespace
}  // namespace kemlin::render::test
