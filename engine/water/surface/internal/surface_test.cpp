// The water surface: the look's constant block and its reloads, the two pass declarations,
// the record callbacks against a recorder that notes its calls, and the module's frame
// system over the graph driver's render world (trace path).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/datareload/api/data_file.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/fake_shader_library.h"
#include "engine/render/tests/graph_driver.h"
#include "engine/water/api/water_module.h"
#include "engine/water/surface/api/water_surface.h"
#include "engine/water/surface/internal/water_look_data_file.h"

namespace kemlin::water {
namespace {

using Lines = std::vector<std::string>;
using render::pass::Bytes;
using render::pass::ResourceName;

// Notes every call that matters here; sizes come from a table, handles count up from 1.
class NotingRecorder final : public render::pass::Recorder {
 public:
  std::map<std::string, render::pass::TextureSize> sizes;
  Lines calls;
  std::vector<std::byte> last_parameters;

  render::pass::ViewHandle ReadTextureMip(ResourceName, std::uint32_t) override { return {}; }
  render::pass::ViewHandle ReadBuffer(ResourceName n) override { return Handle("read buffer", n); }
  render::pass::ViewHandle ReadTexture(ResourceName n) override { return Handle("read texture", n); }
  render::pass::ViewHandle WriteTextureMip(ResourceName, std::uint32_t) override { return {}; }
  render::pass::ViewHandle WriteBuffer(ResourceName n) override { return Handle("write buffer", n); }
  render::pass::ViewHandle WriteTexture(ResourceName n) override { return Handle("write texture", n); }
  render::pass::TextureSize TextureExtent(ResourceName n) override {
    const auto found = sizes.find(std::string(n));
    return found != sizes.end() ? found->second : render::pass::TextureSize{};
  }
  std::uint32_t TextureMipCount(ResourceName) override { return 1; }
  std::uint64_t BufferSize(ResourceName) override { return 0; }
  bool BufferIsNew(ResourceName) override { return false; }
  bool TextureIsNew(ResourceName) override { return false; }
  void Dispatch(std::uint32_t pipeline, Bytes p, std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
    Keep(p);
    calls.push_back("dispatch " + std::to_string(pipeline) + " [" + std::to_string(p.size()) + "] " +
                    std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
  }
  void DispatchIndirect(std::uint32_t pipeline, Bytes p, ResourceName args, std::uint64_t offset) override {
    Keep(p);
    calls.push_back("dispatch " + std::to_string(pipeline) + " [" + std::to_string(p.size()) + "] indirect " +
                    std::string(args) + "+" + std::to_string(offset));
  }
  void DispatchBound(std::uint32_t, std::span<const ResourceName>, std::span<const ResourceName>, Bytes,
                     std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void Draw(std::uint32_t, Bytes, const render::pass::DrawTargets&, std::uint32_t, std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, Bytes, const render::pass::DrawTargets&, ResourceName, std::uint64_t) override {}
  void DrawMeshIndirect(std::uint32_t, Bytes, const render::pass::DrawTargets&, ResourceName,
                        std::uint64_t) override {}
  void DrawMesh(std::uint32_t, Bytes, const render::pass::DrawTargets&, std::uint32_t) override {}
  void SceneView(const render::pass::SceneViewRequest&) override {}
  void UploadTexture(ResourceName, Bytes, std::uint32_t, std::uint32_t) override {}
  void UploadBuffer(ResourceName, Bytes, std::uint64_t) override {}
  Bytes ReadbackBuffer(ResourceName, std::uint64_t, std::uint64_t) override { return {}; }
  render::pass::TexturePixels ReadbackTexture(ResourceName) override { return {}; }
  void ClearBuffer(ResourceName n, std::uint32_t v) override {
    calls.push_back("clear " + std::string(n) + " to " + std::to_string(v));
  }
  void ClearTextureUint(ResourceName, std::uint32_t) override {}
  void ClearTextureFloat(ResourceName, float, float, float, float) override {}
  void CopyTexture(ResourceName, render::pass::TextureRegion, ResourceName, render::pass::TextureRegion) override {}
  void CopyBuffer(ResourceName, ResourceName, std::uint64_t, std::uint64_t, std::uint64_t) override {}
  render::pass::NativeCommandList NativeCommands() override { return {}; }
  void ResetState() override {}
  render::pass::NativeTextureInfo NativeTexture(ResourceName) override { return {}; }

 private:
  render::pass::ViewHandle Handle(const char* what, ResourceName n) {
    calls.push_back(std::string(what) + " " + std::string(n));
    return {next_++, 0};
  }
  void Keep(Bytes p) { last_parameters.assign(p.begin(), p.end()); }
  std::uint32_t next_ = 1;
};

detail::SurfaceFrame HdFrame() {
  detail::SurfaceFrame f;
  f.tiles_pipeline = 7;
  f.surface_pipeline = 9;
  f.field_width = 513;
  f.field_height = 513;
  f.tiles.width = 1920;
  f.tiles.height = 1080;
  f.tiles.placement[0] = -4096.0f;
  f.tiles.camera_y = 12.5f;
  f.tile_capacity = 240 * 135;
  f.surface.width = 1920;
  f.surface.height = 1080;
  f.surface.time_s = 0.25f;
  return f;
}

NotingRecorder HdRecorder() {
  NotingRecorder r;
  r.sizes[kWaterFieldTexture] = {513, 513, 1};
  r.sizes[kSceneDepth] = {1920, 1080, 1};
  return r;
}

TEST(WaterTilesRecord, ClearsTheArgumentsFirstAndDispatchesOneInvocationPerTile) {
  NotingRecorder r = HdRecorder();
  const detail::SurfaceFrame frame = HdFrame();
  RecordTiles(r, &frame);
  EXPECT_EQ(r.calls, (Lines{"clear WaterTileArgs to 0", "read texture WaterField", "read texture SceneDepth",
                            "write buffer WaterTiles", "write buffer WaterTileArgs", "dispatch 7 [64] 30x17x1"}));
  ASSERT_EQ(r.last_parameters.size(), sizeof(WaterTilesPass));
  WaterTilesPass sent;
  std::memcpy(&sent, r.last_parameters.data(), sizeof(sent));
  EXPECT_EQ(sent.field.index, 1u);
  EXPECT_EQ(sent.depth.index, 2u);
  EXPECT_EQ(sent.tiles.index, 3u);
  EXPECT_EQ(sent.args.index, 4u);
  EXPECT_EQ(sent.placement[0], -4096.0f);
  EXPECT_EQ(sent.camera_y, 12.5f);
  EXPECT_EQ(sent.width, 1920u);
  EXPECT_EQ(sent.height, 1080u);
}

TEST(WaterTilesRecord, AnyFailedCheckLeavesOnlyTheClear) {
  struct Case {
    const char* what;
    void (*spoil)(detail::SurfaceFrame&, NotingRecorder&);
  } cases[] = {
      {"no tile pipeline", [](detail::SurfaceFrame& f, NotingRecorder&) { f.tiles_pipeline = 0; }},
      {"field of another size", [](detail::SurfaceFrame&, NotingRecorder& r) { r.sizes[kWaterFieldTexture] = {1, 1, 1}; }},
      {"field unknown", [](detail::SurfaceFrame&, NotingRecorder& r) { r.sizes.erase(kWaterFieldTexture); }},
      {"depth of another size", [](detail::SurfaceFrame&, NotingRecorder& r) { r.sizes[kSceneDepth] = {1280, 720, 1}; }},
      {"more tiles than the capacity", [](detail::SurfaceFrame& f, NotingRecorder&) { f.tile_capacity = 32399; }},
  };
  for (const Case& c : cases) {
    NotingRecorder r = HdRecorder();
    detail::SurfaceFrame frame = HdFrame();
    c.spoil(frame, r);
    RecordTiles(r, &frame);
    EXPECT_EQ(r.calls, Lines{"clear WaterTileArgs to 0"}) << c.what;
  }
  NotingRecorder r = HdRecorder();
  RecordTiles(r, nullptr);
  EXPECT_EQ(r.calls, Lines{"clear WaterTileArgs to 0"});
}

TEST(WaterSurfaceRecord, DispatchesIndirectlyFromTheTileArguments) {
  NotingRecorder r = HdRecorder();
  const detail::SurfaceFrame frame = HdFrame();
  RecordSurface(r, &frame);
  EXPECT_EQ(r.calls, (Lines{"read texture WaterField", "read texture SceneDepth", "write texture HDR",
                            "read buffer WaterTiles", "dispatch 9 [208] indirect WaterTileArgs+0"}));
  WaterSurfacePass sent;
  ASSERT_EQ(r.last_parameters.size(), sizeof(sent));
  std::memcpy(&sent, r.last_parameters.data(), sizeof(sent));
  EXPECT_EQ(sent.hdr.index, 3u);
  EXPECT_EQ(sent.tiles.index, 4u);
  EXPECT_EQ(sent.time_s, 0.25f);
  detail::SurfaceFrame none = HdFrame();
  none.surface_pipeline = 0;
  NotingRecorder quiet = HdRecorder();
  RecordSurface(quiet, &none);
  RecordSurface(quiet, nullptr);
  quiet.sizes[kWaterFieldTexture] = {2, 2, 1};
  RecordSurface(quiet, &frame);
  EXPECT_EQ(quiet.calls, Lines{});
}

TEST(WaterSurfaceDeclarations, TilesBeforeSurfaceThroughTheirBuffers) {
  const render::pass::Declaration tiles = TilesDeclaration(32400);
  EXPECT_EQ(tiles.stage, 1);
  EXPECT_EQ(tiles.order, 829);
  EXPECT_EQ(tiles.side_effect, 0);
  EXPECT_EQ(tiles.async_compute, 0);
  const auto buffers = render::pass::BufferLists::Entries(tiles.buffers);
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].name, kTilesBuffer);
  EXPECT_EQ(buffers[0].byte_size, 4u * 32400u);
  EXPECT_EQ(buffers[0].stride, 4u);
  EXPECT_EQ(buffers[0].indirect_args, 0);
  EXPECT_EQ(buffers[1].name, kTileArgsBuffer);
  EXPECT_EQ(buffers[1].byte_size, 16u);
  EXPECT_EQ(buffers[1].indirect_args, 1);
  const auto reads = render::pass::AccessLists::Entries(tiles.reads);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].name, kWaterFieldTexture);
  EXPECT_EQ(reads[1].name, kSceneDepth);

  const render::pass::Declaration surface = SurfaceDeclaration();
  EXPECT_EQ(surface.order, 830);
  const auto sreads = render::pass::AccessLists::Entries(surface.reads);
  std::map<std::string, std::pair<render::pass::Usage, int>> by_name;
  for (const auto& r : sreads) by_name[std::string(r.name)] = {r.usage, r.optional};
  EXPECT_EQ(by_name.at(kTileArgsBuffer).first, render::pass::Usage::kIndirectRead);
  EXPECT_EQ(by_name.at(kTilesBuffer).second, 0);
  EXPECT_EQ(by_name.at("ShadowConstants").first, render::pass::Usage::kConstantRead);
  for (const char* optional : {"ShadowAtlas", "ShadowPageTable", "ShadowConstants", "CloudShadowMap", "SkyLighting",
                               "SkySpecular"}) {
    EXPECT_EQ(by_name.at(optional).second, 1) << optional;
  }
  const auto writes = render::pass::AccessLists::Entries(surface.writes);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].name, kHdr);
}

TEST(WaterLook, TheBuiltInBlockAndReloadsOfTwoAndSixWaves) {
  const WaterLookBlock b = CurrentWaterLookBlock();
  EXPECT_EQ(b.absorption[0], 0.45f);
  EXPECT_EQ(b.absorption[2], 0.06f);
  EXPECT_EQ(b.scatter_albedo[1], 0.07f);
  EXPECT_EQ(b.f0, 0.02f);
  EXPECT_EQ(b.wave_fade_m, 400.0f);
  EXPECT_EQ(b.waves[3][0], -0.95f);
  EXPECT_EQ(b.waves[3][3], 0.002f);
  EXPECT_EQ(b.foam_brightness, 0.8f);
  EXPECT_EQ(b.pad0, 0.0f);

  const datareload::DataFileRegistration* entry =
      datareload::FindDataFile("engine/water/surface/internal/water_look.json");
  ASSERT_NE(entry, nullptr);
  kecs::world world;
  const auto apply = [&](const std::vector<std::uint8_t>& bytes) {
    return entry->apply(world, std::as_bytes(std::span(bytes)));
  };
  const auto look = [](int waves, bool scatter) {
    flatbuffers::FlatBufferBuilder fb;
    const auto rgb = config::CreateRgb(fb, 1, 2, 3);
    std::vector<flatbuffers::Offset<config::Wave>> list;
    for (int k = 0; k < waves; ++k) list.push_back(config::CreateWave(fb, 1, 0, static_cast<float>(k + 1), 0.5f));
    const auto vec = fb.CreateVector(list);
    // By hand: the generated builder refuses to finish without a required field.
    const auto start = fb.StartTable();
    fb.AddOffset(config::WaterLook::VT_ABSORPTION, rgb);
    if (scatter) fb.AddOffset(config::WaterLook::VT_SCATTER_ALBEDO, rgb);
    fb.AddOffset(config::WaterLook::VT_WAVES, vec);
    fb.Finish(flatbuffers::Offset<config::WaterLook>(fb.EndTable(start)));
    return std::vector<std::uint8_t>(fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  };
  EXPECT_EQ(apply({}), "empty file");
  EXPECT_EQ(apply(std::vector<std::uint8_t>(8, 0)), "not a valid buffer of the schema");
  EXPECT_EQ(apply(look(4, false)), "not a valid buffer of the schema");
  EXPECT_EQ(CurrentWaterLookBlock().absorption[0], 0.45f);
  EXPECT_EQ(apply(look(2, true)), "");
  WaterLookBlock two = CurrentWaterLookBlock();
  EXPECT_EQ(two.f0, 0.0f);  // not merged with the built-in default
  EXPECT_EQ(two.absorption[1], 2.0f);
  EXPECT_EQ(two.waves[1][2], 2.0f);
  EXPECT_EQ(two.waves[2][3], 0.0f);
  EXPECT_EQ(two.waves[3][2], 0.0f);
  EXPECT_EQ(apply(look(6, true)), "");
  const WaterLookBlock six = CurrentWaterLookBlock();
  EXPECT_EQ(six.waves[3][2], 4.0f);
  EXPECT_EQ(apply(std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(static_cast<const void*>(entry->data)),
                                            static_cast<const std::uint8_t*>(static_cast<const void*>(entry->data)) +
                                                entry->data_size)),
            "");
}

using FakeShaders = render::testing::FakeShaderLibrary;

std::shared_ptr<WaterGrid> Grid() {
  auto g = std::make_shared<WaterGrid>();
  g->origin_x = -100.0;
  g->origin_z = 50.0;
  g->cell = 4.0f;
  g->size_x = 3;
  g->size_z = 2;
  g->surface.assign(6, 1.0f);
  g->depth.assign(6, 1.0f);
  g->flow.assign(6, WaterFlow{});
  g->liquid_index.assign(6, 0);
  return g;
}

class WaterSurfaceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game.component<render::RenderWorldRef>(kecs::root);
    game.set(render::RenderWorldRef{&driver.world});
    game.import<WaterModule>();
    game.import<WaterSurfaceModule>();
    driver.world.observer<const render::pass::Declaration>().event(kecs::OnSet).each(
        [this](kecs::entity e, const render::pass::Declaration&) { ++sets[std::string(e.name())]; });
    // The scene's depth and colour, and a reader of the colour that keeps the passes.
    render::pass::Declaration scene;
    render::pass::TextureCreate depth;
    depth.name = kSceneDepth;
    depth.width = 1920;
    depth.height = 1080;
    depth.format = render::pass::Format::kR32Float;
    render::pass::TextureLists::Append(scene.textures, depth);
    render::pass::TextureCreate hdr = depth;
    hdr.name = kHdr;
    hdr.format = render::pass::Format::kRgba16Float;
    render::pass::TextureLists::Append(scene.textures, hdr);
    scene.order = 100;
    driver.Declare("Scene", scene, [](render::pass::Recorder&) {});
    render::pass::Declaration present;
    present.side_effect = 1;
    present.order = 2000;
    present.Read(kHdr, render::pass::Usage::kRead, false);
    driver.Declare("Present", present, [](render::pass::Recorder& r) { r.Dispatch(1, {}, 1, 1, 1); });
    game.component<render::ShaderService>(kecs::root);
    game.set(render::ShaderService{&shaders});
  }

  void View(std::uint32_t width, std::uint32_t height, float time = 0.0f) {
    render::FrameView view;
    view.position[0] = 10.0;
    view.position[1] = 30.0;
    view.position[2] = -20.0;
    view.render_extent[0] = width;
    view.render_extent[1] = height;
    view.elapsed_seconds = time;
    game.set(view);
  }

  Lines Frame() {
    game.run(game.lookup("::kemlin::water::WaterModule::WaterFieldSize"), 0.0f);
    game.run(game.lookup("::kemlin::water::WaterSurfaceModule::WaterSurfaceFrame"), 0.0f);
    for (const render::Extract& entry : game.get<render::Extracts>()->entries) entry.function(game, driver.world);
    Lines out;
    const auto run = driver.Run();
    passes = run.report.passes;
    for (const std::string& line : run.trace) {
      if (line.rfind("Water", 0) == 0) out.push_back(line);
    }
    return out;
  }

  bool Enabled(const char* pass) { return driver.world.lookup(pass).enabled(); }

  render::testing::GraphDriver driver;
  kecs::world game;
  FakeShaders shaders;
  std::map<std::string, int> sets;
  Lines passes;  // the last frame's, in graph order
};

TEST_F(WaterSurfaceModuleTest, PassesFollowTheFieldAndTheViewAndTheTileBufferOnlyGrows) {
  EXPECT_FALSE(Enabled(kTilesPass));
  EXPECT_FALSE(Enabled(kSurfacePass));
  View(1920, 1080);
  Frame();  // no grid yet: still off
  EXPECT_FALSE(Enabled(kTilesPass));
  EXPECT_EQ(shaders.names, (std::vector<std::string>{"engine/water/surface:tiles_cs"}));

  PublishWaterField(game, Grid());
  const Lines lines = Frame();
  EXPECT_TRUE(Enabled(kTilesPass));
  EXPECT_TRUE(Enabled(kSurfacePass));
  // On the trace the tile pass's first command is the clear of its arguments.
  // The trace recorder knows the sizes of created textures only: the dispatch is checked on
  // the GPU path below.
  EXPECT_EQ(lines, (Lines{"WaterFieldUpload: new WaterField",
                          "WaterFieldUpload: upload 48 bytes (24 per row) to WaterField mip 0",
                          "WaterTiles: clear WaterTileArgs to 0"}));
  const auto at = [&](const char* name) { return std::find(passes.begin(), passes.end(), name) - passes.begin(); };
  EXPECT_LT(at(kUploadPass), at(kTilesPass));
  EXPECT_LT(at(kTilesPass), at(kSurfacePass));
  EXPECT_LT(at(kSurfacePass), static_cast<std::ptrdiff_t>(passes.size()));
  const detail::SurfaceFrame* frame = driver.world.get<detail::SurfaceFrame>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->tiles_pipeline, 40u);
  EXPECT_EQ(frame->surface_pipeline, 0u);
  EXPECT_EQ(frame->field_width, 3u);
  EXPECT_EQ(frame->field_height, 2u);
  EXPECT_EQ(frame->tile_capacity, 32400u);
  EXPECT_EQ(frame->surface.placement[0], -110.0f);
  EXPECT_EQ(frame->surface.placement[1], 70.0f);
  EXPECT_EQ(frame->surface.placement[2], 0.25f);
  EXPECT_EQ(frame->surface.placement[3], 1.0f);
  EXPECT_EQ(frame->surface.camera_y, 30.0f);
  EXPECT_EQ(frame->tiles.placement[1], 70.0f);
  EXPECT_EQ(frame->tiles.width, 1920u);
  EXPECT_EQ(frame->surface.look.absorption[0], CurrentWaterLookBlock().absorption[0]);
  const int declared = sets[kTilesPass];
  EXPECT_EQ(render::pass::BufferLists::Entries(
                driver.world.lookup(kTilesPass).get<render::pass::Declaration>()->buffers)[0]
                .byte_size,
            4u * 32400u);
  View(1280, 720);
  Frame();
  View(1920, 1080);
  Frame();
  EXPECT_EQ(sets[kTilesPass], declared);  // 32400 was already the most
  EXPECT_EQ(shaders.names.size(), 1u);      // one pipeline per library

  View(1920, 1080, 7200.5f);
  Frame();
  EXPECT_EQ(driver.world.get<detail::SurfaceFrame>()->surface.time_s, 0.5f);

  // A new library makes the pipeline again; none zeroes it.
  FakeShaders other;
  game.set(render::ShaderService{&other});
  Frame();
  EXPECT_EQ(other.names.size(), 1u);
  game.remove<render::ShaderService>();
  Frame();
  EXPECT_EQ(driver.world.get<detail::SurfaceFrame>()->tiles_pipeline, 0u);

  // An invalid grid turns both passes off again.
  auto broken = Grid();
  broken->liquids.clear();
  PublishWaterField(game, broken);
  Frame();
  EXPECT_FALSE(Enabled(kTilesPass));
  EXPECT_FALSE(Enabled(kSurfacePass));
}

TEST_F(WaterSurfaceModuleTest, OnTheGpuPathTheTilePassClearsThenDispatchesThirtyBySeventeen) {
  // A library whose tile pipeline is a kernel the recording device knows.
  const std::uint32_t kernel = driver.kernel.AddComputePipeline("tiles");
  struct Library final : public render::ShaderLibrary {
    std::uint32_t id = 0;
    std::uint32_t CreateComputePipeline(const render::ShaderBlobPair&) override { return id; }
    std::uint32_t CreateMeshPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&,
                                     const render::ShaderBlobPair&, bool) override { return 0; }
    std::uint32_t CreateVertexPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&, bool) override {
      return 0;
    }
    std::uint32_t CreateDrawPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&,
                                     const render::DrawState&) override { return 0; }
    std::uint32_t CreateBoundPipeline(const render::ShaderBlobPair&, const render::BoundPipelineDesc&) override {
      return 0;
    }
    std::uint32_t CreateMeshletDrawPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&,
                                            const render::ShaderBlobPair&, const render::DrawState&) override {
      return 0;
    }
    std::uint32_t CreateMeshShadowPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&) override {
      return 0;
    }
    std::uint32_t CreateShadowPipeline(const render::ShaderBlobPair&, const render::ShaderBlobPair&) override {
      return 0;
    }
  } library;
  library.id = kernel;
  game.set(render::ShaderService{&library});
  PublishWaterField(game, Grid());
  View(1920, 1080);
  game.run(game.lookup("::kemlin::water::WaterModule::WaterFieldSize"), 0.0f);
  game.run(game.lookup("::kemlin::water::WaterSurfaceModule::WaterSurfaceFrame"), 0.0f);
  for (const render::Extract& entry : game.get<render::Extracts>()->entries) entry.function(game, driver.world);
  const render::testing::GraphDriver::GpuFrame frame = driver.RunGpu();
  Lines tiles;
  bool in_tiles = false;
  for (const std::string& line : frame.commands) {
    if (line.find("beginMarker") != std::string::npos) in_tiles = line.find("(pass WaterTiles)") != std::string::npos;
    if (in_tiles && (line.find("clear") != std::string::npos || line.rfind("dispatch", 0) == 0)) tiles.push_back(line);
  }
  ASSERT_EQ(tiles.size(), 2u) << ::testing::PrintToString(frame.commands);
  EXPECT_EQ(tiles[0].rfind("clearBufferUInt ", 0), 0u);
  EXPECT_NE(tiles[0].find("'WaterTileArgs' 0"), std::string::npos);
  EXPECT_EQ(tiles[1], "dispatch 30 17 1");
}

TEST_F(WaterSurfaceModuleTest, ARenderSizeOfZeroCountsAsOnePixel) {
  PublishWaterField(game, Grid());
  View(0, 0);
  Frame();
  const detail::SurfaceFrame* frame = driver.world.get<detail::SurfaceFrame>();
  EXPECT_EQ(frame->surface.width, 1u);
  EXPECT_EQ(frame->surface.height, 1u);
  EXPECT_EQ(frame->tile_capacity, 1u);
}

}  // namespace
}  // namespace kemlin::water
