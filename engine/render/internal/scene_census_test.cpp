#include "engine/render/internal/scene_census.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/render/internal/gpu_resources.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

TEST(ScreenCensus, ThirtySixBytesPublishAndShortReadsChangeNothing) {
  auto device = krhi::CreateRecordingDevice();
  GpuResourcesDesc desc;
  desc.device = device.get();
  GpuResources resources(desc);
  Readbacks readbacks(resources);
  kecs::world world;

  std::vector<std::uint32_t> counters(9);
  for (std::uint32_t i = 0; i < 9; ++i) counters[i] = 100 + i;
  CensusCompletion(readbacks, &world, 41, 70000, 1080)(std::as_bytes(std::span<const std::uint32_t>(counters)));
  ASSERT_TRUE(world.has<ScreenCensus>());
  const ScreenCensus published = *world.get<ScreenCensus>();
  EXPECT_EQ(published.frame, 41u);
  EXPECT_EQ(published.width, 4464u);
  EXPECT_EQ(published.height, 1080u);
  EXPECT_EQ(published.counters[8], 108u);
  EXPECT_EQ(readbacks.LatestScreenCensus().counters[0], 100u);

  CensusCompletion(readbacks, &world, 42, 640, 480)(
      std::as_bytes(std::span<const std::uint32_t>(counters).first(8)));
  EXPECT_EQ(world.get<ScreenCensus>()->frame, 41u);
  EXPECT_EQ(readbacks.LatestScreenCensus().frame, 41u);
}

TEST(ScreenCensus, TheReadbackTakesTheCountersOfTheMaterialTiles) {
  auto device = krhi::CreateRecordingDevice();
  std::atomic<bool> lost{false};
  GpuResourcesDesc desc;
  desc.device = device.get();
  desc.device_lost = &lost;
  GpuResources resources(desc);
  Readbacks readbacks(resources);
  kecs::world world;
  BufferDesc tiles_desc;
  tiles_desc.byte_size = 256;
  tiles_desc.stride = 4;
  tiles_desc.writable = true;
  tiles_desc.name = "material tiles";
  const std::uint32_t tiles = resources.CreateBuffer(tiles_desc);
  std::vector<std::uint32_t> words(64);
  for (std::uint32_t i = 0; i < 64; ++i) words[i] = i;
  resources.UploadBuffer(tiles, std::as_bytes(std::span<const std::uint32_t>(words)), 0);

  ReadbackCensus(readbacks, &world, tiles, 7, 1920, 1080);
  resources.WaitGpuIdle(false);
  readbacks.FenceReadbacks();
  resources.WaitGpuIdle(false);
  readbacks.CompleteReadbacks();
  ASSERT_TRUE(world.has<ScreenCensus>());
  EXPECT_EQ(world.get<ScreenCensus>()->counters[0], 32u);  // word 32 = byte 128
  EXPECT_EQ(world.get<ScreenCensus>()->counters[8], 40u);
  EXPECT_EQ(world.get<ScreenCensus>()->width, 1920u);
}

}  // namespace
}  // namespace kemlin::render
