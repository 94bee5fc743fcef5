#include "engine/render/api/null_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

std::unique_ptr<Renderer> Make(std::uint32_t width = 64, std::uint32_t height = 32, float scale = 1.0f) {
  Settings settings;
  settings.width = width;
  settings.height = height;
  settings.resolution_scale = scale;
  return CreateNullRenderer(settings);
}

TEST(NullRendererTest, AnswersLikeAUsableDeviceWithoutAGpu) {
  auto renderer = Make();
  const GpuDeviceInfo& info = renderer->DeviceInfo();
  EXPECT_EQ(info.backend, kBackendNull);
  EXPECT_EQ(info.gpu_name, "null");
  EXPECT_EQ(info.video_memory, 0u);
  EXPECT_FALSE(info.discrete || info.mesh_shaders || info.ray_tracing || info.async_compute);
  EXPECT_FALSE(renderer->IsDeviceLost());
  EXPECT_TRUE(renderer->CanSampleFormat(TextureFormat::Bc7Unorm));
  VideoMemoryFigures figures{7, 9};
  EXPECT_FALSE(renderer->VideoMemory(figures));
  EXPECT_EQ(figures.usage, 7u) << "the figures stay untouched";
  EXPECT_FALSE(renderer->IsPipelined());
  NativeHandles handles;
  handles.api = 9;
  handles.vendor_id = 5;
  renderer->NativeInfo(handles);
  EXPECT_EQ(handles.api, 0);
  EXPECT_EQ(handles.vendor_id, 0u);
  EXPECT_EQ(handles.vsync, 1);
  EXPECT_EQ(renderer->RayTracingInfo().instances_enabled, 0u);
}

TEST(NullRendererTest, EachKindCountsItsOwnHandlesFromOne) {
  auto renderer = Make();
  EXPECT_EQ(renderer->CreateTexture({}), 1u);
  EXPECT_EQ(renderer->CreateBuffer({}), 1u);
  EXPECT_EQ(renderer->CreateBuffer({}), 2u);
  EXPECT_EQ(renderer->CreateComputePipeline({}), 1u);
  EXPECT_EQ(renderer->CreateVertexPipeline({}, {}, false), 2u) << "one counter for every pipeline kind";
  EXPECT_EQ(renderer->CreateTexture({}), 2u);
  EXPECT_EQ(renderer->TextureReadIndex(5), 5u);
  EXPECT_EQ(renderer->BufferWriteIndex(3), 3u);
}

TEST(NullRendererTest, SevenResolversAtMost) {
  auto renderer = Make();
  for (std::uint32_t i = 1; i <= 7; ++i) EXPECT_EQ(renderer->AddVisibilityResolver({}), i);
  EXPECT_EQ(renderer->AddVisibilityResolver({}), 0u);
  EXPECT_EQ(renderer->AddVisibilityResolverReading({}, {}), 0u);
}

TEST(NullRendererTest, MeshRangesFollowTheRunningTotals) {
  auto renderer = Make();
  const std::vector<Meshlet> three(3), two(2);
  const std::vector<MeshVertex> hundred(100), ten(10);
  MeshData first;
  first.meshlets = three;
  first.vertices = hundred;
  MeshData second;
  second.meshlets = two;
  second.vertices = ten;
  EXPECT_EQ(renderer->UploadMesh(first), (MeshRange{0, 3, 0}));
  EXPECT_EQ(renderer->AllocateMeshlets(4), (MeshRange{3, 4, 100}));
  EXPECT_EQ(renderer->UploadMesh(second), (MeshRange{7, 2, 100}));

  const std::vector<std::uint32_t> indices(5), triangles(6);
  const std::vector<MeshVertex> vertices(7);
  GeometryPayload payload{indices, triangles, vertices, {}};
  EXPECT_EQ(renderer->UploadPayload(payload), (GeometryAllocation{0, 0, 0, 5, 6, 7, 1}));
  EXPECT_EQ(renderer->UploadPayload(payload), (GeometryAllocation{5, 6, 7, 5, 6, 7, 1}));
}

TEST(NullRendererTest, AsyncReadbacksAreZeroBytesAtTheNextFrameEnd) {
  struct Case {
    const char* name;
    bool destroyed;
    std::uint32_t buffer;  // 0: the 256-byte buffer
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t expected;
  };
  const Case cases[] = {
      {"to the end", false, 0, 64, 0, 192},
      {"a length", false, 0, 64, 100, 100},
      {"a length past the end", false, 0, 200, 100, 56},
      {"an offset past the end", false, 0, 300, 0, 0},
      {"a destroyed buffer", true, 0, 0, 0, 0},
      {"a handle never issued", false, 99, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto renderer = Make();
    const std::uint32_t buffer = renderer->CreateBuffer({256});
    if (c.destroyed) renderer->DestroyBuffer(buffer);
    std::vector<std::size_t> delivered;
    bool all_zero = true;
    renderer->ReadbackBufferAsync(c.buffer != 0 ? c.buffer : buffer, [&](std::span<const std::byte> bytes) {
      delivered.push_back(bytes.size());
      for (std::byte b : bytes) all_zero = all_zero && b == std::byte{0};
    }, c.offset, c.length);
    EXPECT_TRUE(delivered.empty()) << c.name << ": nothing before the frame ends";
    renderer->EndFrame();
    ASSERT_EQ(delivered.size(), 1u) << c.name;
    EXPECT_EQ(delivered[0], c.expected) << c.name;
    EXPECT_TRUE(all_zero) << c.name;
    renderer->EndFrame();
    EXPECT_EQ(delivered.size(), 1u) << c.name << ": answered once";
  }
}

TEST(NullRendererTest, ReadbacksAskedForWhileAnsweringWaitForTheNextFrame) {
  auto renderer = Make();
  const std::uint32_t buffer = renderer->CreateBuffer({16});
  int answered = 0;
  renderer->ReadbackBufferAsync(buffer, [&](std::span<const std::byte>) {
    ++answered;
    renderer->ReadbackBufferAsync(buffer, [&](std::span<const std::byte>) { ++answered; }, 0, 0);
  }, 0, 0);
  renderer->EndFrame();
  EXPECT_EQ(answered, 1);
  renderer->EndFrame();
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(renderer->ReadbackBuffer(buffer), std::vector<std::byte>(16));
  EXPECT_TRUE(renderer->ReadbackBuffer(42).empty());
}

TEST(NullRendererTest, PendingReadbacksAreDroppedWithTheRenderer) {
  int answered = 0;
  {
    auto renderer = Make();
    renderer->ReadbackBufferAsync(renderer->CreateBuffer({8}), [&](std::span<const std::byte>) { ++answered; }, 0, 0);
  }
  EXPECT_EQ(answered, 0);
}

TEST(NullRendererTest, RenderSizeTruncatesTheScaledOutput) {
  struct Case {
    std::uint32_t width, height;
    float start_scale;
    std::optional<float> set_scale;
    SizeU32 expected;
  };
  const Case cases[] = {
      {1920, 1080, 0.5f, {}, {960, 540}},
      {1001, 1, 0.3f, {}, {300, 0}},
      {100, 100, 2.0f, {}, {200, 200}},  // a start scale is used unclamped
      {100, 100, 1.0f, 2.0f, {100, 100}},
      {100, 100, 1.0f, 0.1f, {25, 25}},
  };
  for (const Case& c : cases) {
    auto renderer = Make(c.width, c.height, c.start_scale);
    if (c.set_scale) renderer->SetResolutionScale(*c.set_scale);
    EXPECT_EQ(renderer->RenderSize(), c.expected) << c.width << "x" << c.height;
  }
}

TEST(NullRendererTest, ScreenshotsAreOpaqueBlackOfTheOutputSize) {
  const std::vector<std::byte> two = Make(2, 1)->ReadbackBackBuffer();
  const std::vector<std::byte> expected = {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{255},
                                           std::byte{0}, std::byte{0}, std::byte{0}, std::byte{255}};
  EXPECT_EQ(two, expected);
  EXPECT_TRUE(Make(0, 0)->ReadbackBackBuffer().empty());
  auto renderer = Make(4, 4);
  renderer->Resize({3, 2});
  EXPECT_EQ(renderer->ReadbackBackBuffer().size(), 24u);
  EXPECT_EQ(renderer->BackBufferSize(), (SizeU32{3, 2}));
}

TEST(NullRendererTest, RenderWorldIsMadeOnceOrTakenOver) {
  auto renderer = Make();
  kecs::world* own = renderer->RenderWorld();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(renderer->RenderWorld(), own);
  kecs::world given;
  renderer->SetRenderWorld(&given);
  EXPECT_EQ(renderer->RenderWorld(), &given);
}

}  // namespace
}  // namespace kemlin::render
