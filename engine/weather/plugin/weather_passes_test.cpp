// The weather fields' compute passes in a render world, built and recorded by the graph
// test driver on the trace path: declarations, re-declarations on a new resolution,
// kernels per shader library, the extract of FieldState and the dispatched constants.

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/env/api/env.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/tests/fake_shader_library.h"
#include "engine/render/tests/graph_driver.h"
#include "engine/weather/api/field_passes.h"
#include "engine/weather/api/weather.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::weather {
namespace {

using Lines = std::vector<std::string>;

using FakeShaders = render::testing::FakeShaderLibrary;

// A game world with the weather over the driver's render world. Each frame runs the
// frame systems, the extract steps, hands the passes' current declarations to the driver
// and records the graph; a reader pass keeps both fields in the frame.
class WeatherPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    game.component<render::RenderWorldRef>(kecs::root);
    game.set(render::RenderWorldRef{&driver.world});
    game.import<env::EnvModule>();
    game.import<WeatherModule>();
    driver.world.observer<const render::pass::Declaration>().event(kecs::OnSet).each(
        [this](kecs::entity e, const render::pass::Declaration&) { ++sets[std::string(e.name())]; });
    render::pass::Declaration reader;
    reader.side_effect = 1;
    reader.Read(kWindTexture, render::pass::Usage::kRead, false);
    reader.Read(kMapTexture, render::pass::Usage::kRead, false);
    driver.Declare("Clouds", reader, [](render::pass::Recorder& r) { r.Dispatch(1, {}, 1, 1, 1); });
  }

  // The pass framework derives a pass again whenever WeatherFields declares it anew.
  render::testing::GraphDriver::Frame Frame() {
    game.progress(1.0f / 64.0f);
    game.run(game.lookup("::kemlin::weather::WeatherModule::WeatherFields"), 0.0f);
    for (const render::Extract& entry : game.get<render::Extracts>()->entries) entry.function(game, driver.world);
    return driver.Run();
  }

  // The frame's lines of the two weather passes.
  static Lines Weather(const render::testing::GraphDriver::Frame& frame) {
    Lines out;
    for (const std::string& line : frame.trace) {
      if (line.rfind("Weather", 0) == 0) out.push_back(line);
    }
    return out;
  }

  render::testing::GraphDriver driver;
  kecs::world game;
  std::map<std::string, int> sets;
};

const render::pass::TextureCreate& OnlyTexture(const kecs::world& world, std::string_view pass) {
  const auto textures =
      render::pass::TextureLists::Entries(world.lookup(pass).get<render::pass::Declaration>()->textures);
  EXPECT_EQ(textures.size(), 1u);
  return textures[0];
}

TEST_F(WeatherPasses, DeclaredOneByOneAtStartWithTheirTexturesAndOrder) {
  struct Case {
    std::string_view pass, texture;
    std::int16_t order;
    render::pass::Format format;
  };
  for (const Case& c : {Case{kWindPass, kWindTexture, 2, render::pass::Format::kRgba16Float},
                        Case{kMapPass, kMapTexture, 3, render::pass::Format::kRgba8Unorm}}) {
    SCOPED_TRACE(c.pass);
    const kecs::entity pass = driver.world.lookup(c.pass);
    ASSERT_TRUE(pass.is_valid());
    const render::pass::Declaration& d = *pass.get<render::pass::Declaration>();
    EXPECT_EQ(d.stage, 0);
    EXPECT_EQ(d.order, c.order);
    EXPECT_EQ(d.side_effect, 0);
    EXPECT_EQ(d.async_compute, 0);
    EXPECT_EQ(d.reads, 0u);
    EXPECT_EQ(d.writes, 0u);
    EXPECT_EQ(d.buffers, 0u);
    const render::pass::TextureCreate& t = OnlyTexture(driver.world, c.pass);
    EXPECT_EQ(t.name, c.texture);
    EXPECT_EQ(t.width, 1u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_EQ(t.format, c.format);
    EXPECT_EQ(t.usage, render::pass::Usage::kWrite);
    EXPECT_NE(render::pass::GetRecordCallback(pass.get<render::pass::Record>()->callback), nullptr);
  }
  // The render world is separate: FieldState reaches it by an extract step, once.
  const auto& entries = game.get<render::Extracts>()->entries;
  const std::uint64_t field_state = driver.world.component<detail::FieldState>(kecs::root).id();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const render::Extract& e) { return e.key == field_state; }),
            1);
  game.import<WeatherModule>();
  EXPECT_EQ(game.get<render::Extracts>()->entries.size(), entries.size());
}

TEST_F(WeatherPasses, TierResolutionsDeclaredOnceAndDispatchedInEightByEightGroups) {
  FakeShaders shaders(7);
  game.set(render::ShaderService{&shaders});
  const auto first = Frame();
  EXPECT_EQ(shaders.names, (std::vector<std::string>{"engine/weather:wind_field_cs", "engine/weather:weather_map_cs"}));
  EXPECT_EQ(OnlyTexture(driver.world, kWindPass).width, 128u);
  EXPECT_EQ(OnlyTexture(driver.world, kMapPass).width, 256u);
  EXPECT_EQ(Weather(first), (Lines{"WeatherWindField: dispatch pipeline 7 [144 bytes] 16x16x1",
                                   "WeatherMap: dispatch pipeline 8 [144 bytes] 32x32x1"}));
  EXPECT_EQ(sets["WeatherWindField"], 1);
  EXPECT_EQ(sets["WeatherMap"], 1);

  // The next frames: nothing declared again.
  EXPECT_EQ(Weather(Frame()), (Lines{"WeatherWindField: dispatch pipeline 7 [144 bytes] 16x16x1",
                                     "WeatherMap: dispatch pipeline 8 [144 bytes] 32x32x1"}));
  EXPECT_EQ(sets["WeatherWindField"], 1);

  // High tier: the wind field goes from 128 to 256 texels and is declared again once.
  game.set(quality::ActiveTier{quality::kHigh});
  const auto high = Frame();
  EXPECT_EQ(sets["WeatherWindField"], 2);
  EXPECT_EQ(sets["WeatherMap"], 2);  // 256 to 512
  EXPECT_EQ(OnlyTexture(driver.world, kWindPass).width, 256u);
  EXPECT_EQ(Weather(high), (Lines{"WeatherWindField: dispatch pipeline 7 [144 bytes] 32x32x1",
                                  "WeatherMap: dispatch pipeline 8 [144 bytes] 64x64x1"}));
  Frame();
  Frame();
  EXPECT_EQ(sets["WeatherWindField"], 2);
  EXPECT_EQ(sets["WeatherMap"], 2);
  EXPECT_EQ(shaders.names.size(), 2u) << "kernels are made once per library";
}

TEST_F(WeatherPasses, KernelsFollowTheShaderLibrary) {
  // No library (headless): nothing dispatched, placements still published.
  EXPECT_TRUE(Weather(Frame()).empty());
  EXPECT_TRUE(game.get<env::WindField>()->valid);
  EXPECT_TRUE(game.get<env::CloudWeatherMap>()->valid);

  FakeShaders one(7);
  game.set(render::ShaderService{&one});
  Frame();
  EXPECT_EQ(game.get<detail::FieldState>()->wind_kernel, 7u);
  EXPECT_EQ(game.get<detail::FieldState>()->map_kernel, 8u);

  // A new renderer: both made again from its library.
  FakeShaders two(20);
  game.set(render::ShaderService{&two});
  EXPECT_EQ(Weather(Frame()), (Lines{"WeatherWindField: dispatch pipeline 20 [144 bytes] 16x16x1",
                                     "WeatherMap: dispatch pipeline 21 [144 bytes] 32x32x1"}));
  EXPECT_EQ(one.names.size(), 2u);
  EXPECT_EQ(two.names.size(), 2u);

  // The library goes: the kernels go with it.
  game.set(render::ShaderService{nullptr});
  EXPECT_TRUE(Weather(Frame()).empty());
  EXPECT_EQ(game.get<detail::FieldState>()->wind_kernel, 0u);
  EXPECT_EQ(game.get<detail::FieldState>()->shader_service, nullptr);
}

TEST_F(WeatherPasses, LeftOutOfAFrameNobodyReads) {
  FakeShaders shaders(7);
  game.set(render::ShaderService{&shaders});
  // Only the map is read now.
  render::pass::Declaration reader;
  reader.side_effect = 1;
  reader.Read(kMapTexture, render::pass::Usage::kRead, false);
  driver.Declare("Clouds", reader, [](render::pass::Recorder& r) { r.Dispatch(1, {}, 1, 1, 1); });
  const auto frame = Frame();
  EXPECT_EQ(Weather(frame), (Lines{"WeatherMap: dispatch pipeline 8 [144 bytes] 32x32x1"}));
  EXPECT_EQ(frame.report.culled, std::vector<std::string>{std::string(kWindPass)});
}

// Records the dispatch a pass makes, with its bytes.
class DispatchCapture final : public render::pass::Recorder {
 public:
  struct Call {
    std::uint32_t pipeline = 0;
    std::vector<std::byte> bytes;
    std::uint32_t x = 0, y = 0, z = 0;
  };
  std::vector<Call> calls;
  std::vector<std::string> writes;

  render::pass::ViewHandle WriteTexture(render::pass::ResourceName name) override {
    writes.emplace_back(name);
    return {42, 0};
  }
  void Dispatch(std::uint32_t pipeline, render::pass::Bytes parameters, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) override {
    calls.push_back({pipeline, {parameters.begin(), parameters.end()}, x, y, z});
  }
  render::pass::ViewHandle ReadTextureMip(render::pass::ResourceName, std::uint32_t) override { return {}; }
  render::pass::ViewHandle ReadBuffer(render::pass::ResourceName) override { return {}; }
  render::pass::ViewHandle ReadTexture(render::pass::ResourceName) override { return {}; }
  render::pass::ViewHandle WriteTextureMip(render::pass::ResourceName, std::uint32_t) override { return {}; }
  render::pass::ViewHandle WriteBuffer(render::pass::ResourceName) override { return {}; }
  render::pass::TextureSize TextureExtent(render::pass::ResourceName) override { return {}; }
  std::uint32_t TextureMipCount(render::pass::ResourceName) override { return 0; }
  std::uint64_t BufferSize(render::pass::ResourceName) override { return 0; }
  bool BufferIsNew(render::pass::ResourceName) override { return false; }
  bool TextureIsNew(render::pass::ResourceName) override { return false; }
  void DispatchIndirect(std::uint32_t, render::pass::Bytes, render::pass::ResourceName, std::uint64_t) override {}
  void DispatchBound(std::uint32_t, std::span<const render::pass::ResourceName>,
                     std::span<const render::pass::ResourceName>, render::pass::Bytes, std::uint32_t, std::uint32_t,
                     std::uint32_t) override {}
  void Draw(std::uint32_t, render::pass::Bytes, const render::pass::DrawTargets&, std::uint32_t,
            std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, render::pass::Bytes, const render::pass::DrawTargets&,
                    render::pass::ResourceName, std::uint64_t) override {}
  void DrawMeshIndirect(std::uint32_t, render::pass::Bytes, const render::pass::DrawTargets&,
                        render::pass::ResourceName, std::uint64_t) override {}
  void DrawMesh(std::uint32_t, render::pass::Bytes, const render::pass::DrawTargets&, std::uint32_t) override {}
  void SceneView(const render::pass::SceneViewRequest&) override {}
  void UploadTexture(render::pass::ResourceName, render::pass::Bytes, std::uint32_t, std::uint32_t) override {}
  void UploadBuffer(render::pass::ResourceName, render::pass::Bytes, std::uint64_t) override {}
  render::pass::Bytes ReadbackBuffer(render::pass::ResourceName, std::uint64_t, std::uint64_t) override { return {}; }
  render::pass::TexturePixels ReadbackTexture(render::pass::ResourceName) override { return {}; }
  void ClearBuffer(render::pass::ResourceName, std::uint32_t) override {}
  void ClearTextureUint(render::pass::ResourceName, std::uint32_t) override {}
  void ClearTextureFloat(render::pass::ResourceName, float, float, float, float) override {}
  void CopyTexture(render::pass::ResourceName, render::pass::TextureRegion, render::pass::ResourceName,
                   render::pass::TextureRegion) override {}
  void CopyBuffer(render::pass::ResourceName, render::pass::ResourceName, std::uint64_t, std::uint64_t,
                  std::uint64_t) override {}
  render::pass::NativeCommandList NativeCommands() override { return {}; }
  void ResetState() override {}
  render::pass::NativeTextureInfo NativeTexture(render::pass::ResourceName) override { return {}; }
};

TEST_F(WeatherPasses, RecordsTheRenderWorldsCopyOfTheFieldBlocks) {
  FakeShaders shaders(7);
  game.set(render::ShaderService{&shaders});
  game.set(WeatherInput{{1000.3, 12.0, -20.7}});
  Frame();
  const detail::FieldState& copy = *driver.world.get<detail::FieldState>();
  EXPECT_EQ(std::memcmp(&copy, game.get<detail::FieldState>(), sizeof copy), 0) << "extracted whole";
  EXPECT_EQ(copy.wind_constants.originX, 744.0f);
  // The map's viewer square lies in the render world too.
  EXPECT_TRUE(driver.world.get<env::CloudWeatherMap>()->valid);

  struct Case {
    std::string_view pass, texture;
    const FieldParams& params;
    std::uint32_t pipeline, groups;
  };
  for (const Case& c : {Case{kWindPass, kWindTexture, copy.wind_constants, 7, 16},
                        Case{kMapPass, kMapTexture, copy.map_constants, 8, 32}}) {
    SCOPED_TRACE(c.pass);
    DispatchCapture capture;
    const render::pass::RecordCallback* record =
        render::pass::GetRecordCallback(driver.world.lookup(c.pass).get<render::pass::Record>()->callback);
    (*record)(capture);
    ASSERT_EQ(capture.calls.size(), 1u);
    EXPECT_EQ(capture.writes, std::vector<std::string>{std::string(c.texture)});
    const DispatchCapture::Call& call = capture.calls[0];
    EXPECT_EQ(call.pipeline, c.pipeline);
    EXPECT_EQ(call.x, c.groups);
    EXPECT_EQ(call.y, c.groups);
    EXPECT_EQ(call.z, 1u);
    ASSERT_EQ(call.bytes.size(), 144u);
    const std::uint32_t head[4] = {42, 0, 0, 0};
    EXPECT_EQ(std::memcmp(call.bytes.data(), head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(call.bytes.data() + 16, &c.params, sizeof(FieldParams)), 0);
  }

  // Odd resolutions round the groups up; no FieldState or no kernel records nothing.
  detail::FieldState odd = copy;
  odd.wind_constants.resolution = 9;
  DispatchCapture capture;
  RecordFieldPass(capture, &odd, FieldKind::kWind);
  odd.map_kernel = 0;
  RecordFieldPass(capture, &odd, FieldKind::kMap);
  RecordFieldPass(capture, nullptr, FieldKind::kWind);
  ASSERT_EQ(capture.calls.size(), 1u);
  EXPECT_EQ(capture.calls[0].x, 2u);
}

TEST(WeatherPassesInOneWorld, PassesLiveInTheGameWorldWithoutAnExtract) {
  kecs::world world;
  world.import<env::EnvModule>();
  world.import<WeatherModule>();
  EXPECT_TRUE(world.lookup(kWindPass).is_valid());
  EXPECT_TRUE(world.lookup(kMapPass).is_valid());
  const render::Extracts* extracts = world.get<render::Extracts>();
  EXPECT_TRUE(extracts == nullptr || extracts->entries.empty());
}

}  // namespace
}  // namespace kemlin::weather
