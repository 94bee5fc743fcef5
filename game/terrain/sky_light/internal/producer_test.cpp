#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/services.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "game/terrain/sky_light/shaders/sky_records.h"
#include "game/terrain/tests/fake_renderer.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::sky_light {
namespace {

bool Has(const std::vector<std::string>& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

template <class T>
T Record(const testing::FakeRenderer& r, std::uint32_t buffer) {
  T value{};
  const auto& bytes = r.uploads.at(buffer);
  EXPECT_EQ(bytes.size(), sizeof value);
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
  return value;
}

TEST(SkyLightProducer, CreateFillsTheTexturesAndCompilesBothKernels) {
  kecs::world render_world;
  testing::FakeRenderer r(&render_world, false);
  std::string error;
  const auto p = Producer::Create(r, &error);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(error.empty());
  const auto calls = r.Take();
  for (const char* name : {"terrain sky light", "terrain sky light heights"}) {
    for (int slice = 0; slice < 5; ++slice) {
      EXPECT_TRUE(Has(calls, std::string("upload texture ") + name + " slice " + std::to_string(slice) +
                                 " mip 0 pitch 1024"))
          << name << " " << slice;
    }
  }
  EXPECT_FALSE(Has(calls, "upload texture terrain sun horizon slice 0 mip 0 pitch 1024"));
  EXPECT_EQ(r.Name(p->sky_pipeline), "clipmap_sky");
  EXPECT_EQ(r.Name(p->reset_pipeline), "sky_reset");
}

TEST(SkyLightProducer, AKernelThatDoesNotCompileGivesNoProducer) {
  for (const char* failing : {"clipmap_sky", "sky_reset"}) {
    kecs::world render_world;
    testing::FakeRenderer r(&render_world, false);
    r.failing_shader = failing;
    std::string error;
    EXPECT_EQ(Producer::Create(r, &error), nullptr) << failing;
    EXPECT_EQ(error, "terrain sky light pipelines failed to compile");

    kecs::world world;
    ecs::Register<render::Service>(world);
    world.set(render::Service{&r});
    ::testing::internal::CaptureStderr();
    world.import<SkyLight>();
    log::FlushLog();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("terrain sky light disabled: terrain sky light pipelines failed to compile"), std::string::npos)
        << logged;
    EXPECT_FALSE(EnsureLayers(render_world).slots[kSkyLightSlot].descriptor) << failing;
  }
}

class SkyLightFrames : public ::testing::Test {
 protected:
  kecs::world render_world;
  testing::FakeRenderer r{&render_world, false};
  std::shared_ptr<Producer> p{Producer::Create(r, nullptr)};
  Layer layer = Producer::MakeLayer(p);
  gpu::ClipmapConstants clipmap{};

  std::vector<std::string> Run(std::vector<gpu::UpdateTile> updates, std::uint64_t backlog) {
    r.Take();
    clipmap.level_count = 5;
    clipmap.update_tile_count = static_cast<std::uint32_t>(updates.size());
    LayerFrame frame;
    frame.renderer = &r;
    frame.clipmap = &clipmap;
    frame.clipmap_handle = DescriptorHandle{77, 0};
    frame.update_tiles = updates.data();
    frame.update_tile_count = updates.size();
    frame.backlog = backlog;
    layer.descriptor(frame);
    layer.update(frame);
    return r.Take();
  }
};

TEST_F(SkyLightFrames, ABacklogResetsButBakesNothingThenTheQueueIsBaked) {
  auto calls = Run({{0, 64, 64, 0}}, 3);
  EXPECT_TRUE(Has(calls, "upload buffer terrain sky light bake 48 bytes at 0"));
  EXPECT_TRUE(Has(calls, "dispatch sky_reset with terrain sky light bake 1x1x1"));
  EXPECT_FALSE(Has(calls, "dispatch clipmap_sky with terrain sky light bake 9x1x1"));
  EXPECT_EQ(Record<gpu::SkyBake>(r, p->bake_buffer).tile_count, 0u);
  EXPECT_EQ(Record<gpu::SkyBake>(r, p->bake_buffer).clipmap, (DescriptorHandle{77, 0}));
  EXPECT_EQ(p->scheduler.queue.size(), 9u);

  calls = Run({}, 0);  // budget 0: the whole queue
  EXPECT_TRUE(Has(calls, "upload buffer terrain sky light tiles 144 bytes at 0"));
  EXPECT_TRUE(Has(calls, "dispatch clipmap_sky with terrain sky light bake 9x1x1"));
  EXPECT_FALSE(Has(calls, "dispatch sky_reset with terrain sky light bake 0x1x1"));
  EXPECT_TRUE(Has(calls, "state terrain sky light 0"));
  EXPECT_TRUE(Has(calls, "state terrain sun horizon 0"));
  EXPECT_EQ(Record<gpu::SkyBake>(r, p->bake_buffer).tile_count, 9u);
  EXPECT_TRUE(p->scheduler.queue.empty());
}

TEST_F(SkyLightFrames, TheModuleFollowsTheTierAndTheViewsSun) {
  kecs::world world;
  ecs::Register<render::Service>(world);
  quality::RegisterActiveTier(world);
  world.set(quality::ActiveTier{quality::kHigh});
  kecs::world module_render_world;
  testing::FakeRenderer mr(&module_render_world, false);
  world.set(render::Service{&mr});
  world.import<SkyLight>();
  EXPECT_TRUE(world.lookup("kemlin::terrain::sky_light::SkyLight::TerrainSkyLightTier").is_valid());
  const Layer& slot = EnsureLayers(module_render_world).slots[kSkyLightSlot];
  ASSERT_TRUE(slot.descriptor);
  LayerFrame frame;
  frame.renderer = &mr;
  EXPECT_NE(slot.descriptor(frame), DescriptorHandle{});
  const std::uint32_t layer_buffer = mr.Id("terrain sky light layer");
  EXPECT_EQ(Record<gpu::SkyLayer>(mr, layer_buffer).sun_strength, 0.0f);  // no view yet

  render::FrameView view;
  view.sun_direction[0] = 1;
  view.sun_direction[1] = 0;
  view.sun_direction[2] = 0;
  world.set(view);
  slot.descriptor(frame);
  const gpu::SkyLayer l = Record<gpu::SkyLayer>(mr, layer_buffer);
  EXPECT_EQ(l.sun_a0, 7u);
  EXPECT_EQ(l.sun_a1, 0u);
  EXPECT_FLOAT_EQ(l.sun_t, 0.5f);
  EXPECT_EQ(l.sun_strength, 1.0f);
  EXPECT_EQ(l.sky.index, mr.TextureReadIndex(mr.Id("terrain sky light")));

  // High: 256 tiles a frame.
  std::vector<gpu::UpdateTile> updates;
  for (int x = 0; x < 256; x += 8) {
    for (int z = 0; z < 256; z += 8) updates.push_back({0, x, z, 0});
  }
  gpu::ClipmapConstants c{};
  c.level_count = 5;
  frame.clipmap = &c;
  frame.update_tiles = updates.data();
  frame.update_tile_count = updates.size();
  mr.Take();
  slot.update(frame);
  EXPECT_TRUE(Has(mr.Take(), "dispatch clipmap_sky with terrain sky light bake 256x1x1"));
}

TEST(SkyLightModule, WithoutARendererItStops) {
  kecs::world world;
  world.import<SkyLight>();
  EXPECT_FALSE(world.lookup("kemlin::terrain::sky_light::SkyLight::TerrainSkyLightTier").is_valid());
}

}  // namespace
}  // namespace kemlin::terrain::sky_light
