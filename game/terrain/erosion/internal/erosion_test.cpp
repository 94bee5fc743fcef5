#include "game/terrain/erosion/api/erosion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/wait.h"
#include "engine/render/api/services.h"
#include "game/terrain/tests/fake_renderer.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::erosion {
namespace {

std::shared_ptr<const worldgen::ErosionMap> FakeMap(std::int32_t fill, std::size_t values = 263'170) {
  auto map = std::make_shared<worldgen::ErosionMap>();
  map->height_delta_cm.assign(values, fill);
  return map;
}

std::size_t DeltaUploads(const std::vector<std::string>& calls) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(),
                                             "upload buffer terrain erosion delta 1052680 bytes at 0"));
}

class ProducerTest : public ::testing::Test {
 protected:
  kecs::world render_world;
  testing::FakeRenderer renderer{&render_world, false};
  std::shared_ptr<Producer> producer{Producer::Create(renderer)};
  Layer layer = Producer::MakeLayer(producer);

  DescriptorHandle Frame() {
    LayerFrame frame;
    frame.renderer = &renderer;
    return layer.descriptor(frame);
  }
};

TEST_F(ProducerTest, CreateWritesTheRecordOnceAndNothingIsUsableBeforeAMap) {
  const std::vector<std::string> calls = renderer.Take();
  ASSERT_EQ(calls.size(), 1u) << calls.front();
  EXPECT_EQ(calls[0], "upload buffer terrain erosion layer 16 bytes at 0");
  EXPECT_EQ(layer.slot, kErosionSlot);
  gpu::ErosionLayer record{};
  const auto& bytes = renderer.uploads.at(producer->layer_buffer);
  ASSERT_EQ(bytes.size(), sizeof record);
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.delta.index, renderer.BufferReadIndex(producer->delta_buffer));
  EXPECT_NE(record.delta.index, 0u);
  EXPECT_EQ(record.delta.zero, 0u);
  EXPECT_EQ(record.pad.x, 0u);
  EXPECT_EQ(record.pad.y, 0u);
  EXPECT_EQ(Frame(), DescriptorHandle{});
  EXPECT_TRUE(renderer.Take().empty());
}

TEST_F(ProducerTest, EachNewMapUploadsOnceAndTheSameMapNotAgain) {
  renderer.Take();
  const auto a = FakeMap(1);
  const auto b = FakeMap(2);
  const DescriptorHandle layer_handle{renderer.BufferReadIndex(producer->layer_buffer), 0};
  for (const auto& map : {a, b, a}) {
    producer->Publish(map);
    EXPECT_EQ(Frame(), layer_handle);
    EXPECT_EQ(Frame(), layer_handle);  // no publish: nothing more
  }
  EXPECT_EQ(DeltaUploads(renderer.Take()), 3u);
  EXPECT_EQ(producer->kept_maps.size(), 3u);
  EXPECT_EQ(renderer.uploads.at(producer->delta_buffer)[0], std::byte{1});

  producer->Publish(a);
  producer->Publish(a);
  EXPECT_EQ(Frame(), layer_handle);
  EXPECT_EQ(DeltaUploads(renderer.Take()), 0u);
}

TEST_F(ProducerTest, TwoPublishesBeforeAFrameUploadOnlyTheLater) {
  producer->Publish(FakeMap(5));
  producer->Publish(FakeMap(6));
  EXPECT_NE(Frame(), DescriptorHandle{});
  EXPECT_EQ(DeltaUploads(renderer.Take()), 1u);
  EXPECT_EQ(renderer.uploads.at(producer->delta_buffer)[0], std::byte{6});
}

TEST_F(ProducerTest, EmptyOrMisSizedMapsGiveNoLayer) {
  const auto good = FakeMap(1);
  producer->Publish(good);
  EXPECT_NE(Frame(), DescriptorHandle{});
  producer->Publish(nullptr);
  EXPECT_EQ(Frame(), DescriptorHandle{});
  producer->Publish(FakeMap(1, 263'169));
  EXPECT_EQ(Frame(), DescriptorHandle{});
  // Back to a usable map: it is uploaded again since the buffer was given up.
  renderer.Take();
  producer->Publish(good);
  EXPECT_NE(Frame(), DescriptorHandle{});
  EXPECT_EQ(DeltaUploads(renderer.Take()), 1u);
  EXPECT_EQ(producer->kept_maps.size(), 3u);  // the null map is not kept
}

TEST_F(ProducerTest, PublishCountsItsLock) {
  std::atomic<std::uint64_t> counter{0};
  jobs::SetThreadLockCounter(&counter);
  producer->Publish(FakeMap(1));
  producer->Publish(nullptr);
  jobs::SetThreadLockCounter(nullptr);
  EXPECT_EQ(counter.load(), 2u);
}

TEST(ErosionModule, WithoutARendererItStops) {
  kecs::world world;
  world.import<Erosion>();
  world.set(ecs::WorldSeed{1, 3});  // no observer: nothing runs
  EXPECT_FALSE(world.lookup("kemlin::terrain::erosion::Erosion::TerrainErosionSeed").is_valid());
}

TEST(ErosionModule, FollowsTheSeedOfItsGeneratorVersionOnly) {
  kecs::world world;
  kecs::world render_world;
  testing::FakeRenderer renderer(&render_world, false);
  ecs::Register<render::Service>(world);
  world.set(render::Service{&renderer});
  world.import<Erosion>();

  EXPECT_TRUE(world.lookup("kemlin::terrain::erosion::Erosion::TerrainErosionSeed").is_valid());
  const Layer& layer = EnsureLayers(render_world).slots[kErosionSlot];
  ASSERT_TRUE(layer.descriptor);
  LayerFrame frame;
  frame.renderer = &renderer;
  EXPECT_EQ(layer.descriptor(frame), DescriptorHandle{});

  const auto definition = worldgen::BuiltinWorldgenDefinition();
  const auto generator = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(definition.data()),
                                                        definition.size(), 0);
  ASSERT_TRUE(generator);
  const auto version = static_cast<std::uint32_t>(generator->GeneratorVersion());

  world.set(ecs::WorldSeed{77, version + 1});
  EXPECT_EQ(layer.descriptor(frame), DescriptorHandle{});
  renderer.Take();
  // A, B, A: three uploads; A again: the frame sees the publish but uploads nothing.
  for (const std::uint64_t seed : {77u, 78u, 77u}) {
    world.set(ecs::WorldSeed{seed, version});
    EXPECT_NE(layer.descriptor(frame), DescriptorHandle{});
    EXPECT_EQ(DeltaUploads(renderer.Take()), 1u) << seed;
  }
  world.set(ecs::WorldSeed{77, version});
  EXPECT_NE(layer.descriptor(frame), DescriptorHandle{});
  EXPECT_EQ(DeltaUploads(renderer.Take()), 0u);
  world.set(ecs::WorldSeed{77, version + 1});
  EXPECT_EQ(layer.descriptor(frame), DescriptorHandle{});
}

TEST(ErosionModule, ASeedSetBeforeImportIsFollowedAtImport) {
  kecs::world world;
  kecs::world render_world;
  testing::FakeRenderer renderer(&render_world, false);
  ecs::Register<render::Service>(world);
  world.set(render::Service{&renderer});
  ecs::RegisterWorldSeed(world);
  const auto definition = worldgen::BuiltinWorldgenDefinition();
  const auto generator = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(definition.data()),
                                                        definition.size(), 0);
  ASSERT_TRUE(generator);
  world.set(ecs::WorldSeed{77, static_cast<std::uint32_t>(generator->GeneratorVersion())});
  world.import<Erosion>();
  LayerFrame frame;
  frame.renderer = &renderer;
  EXPECT_NE(EnsureLayers(render_world).slots[kErosionSlot].descriptor(frame), DescriptorHandle{});
}

TEST(ErosionModule, ATakenSlotLeavesTheLayerAlone) {
  kecs::world world;
  kecs::world render_world;
  testing::FakeRenderer renderer(&render_world, false);
  EnsureLayers(render_world).Add({kErosionSlot, [](const LayerFrame&) { return DescriptorHandle{9, 0}; }, {}});
  ecs::Register<render::Service>(world);
  world.set(render::Service{&renderer});
  world.import<Erosion>();
  LayerFrame frame;
  frame.renderer = &renderer;
  EXPECT_EQ(EnsureLayers(render_world).slots[kErosionSlot].descriptor(frame), (DescriptorHandle{9, 0}));
}

}  // namespace
}  // namespace kemlin::terrain::erosion
