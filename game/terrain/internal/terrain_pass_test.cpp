// The terrain pass on the graph test driver's trace path, over a renderer that logs what
// the terrain asks of it: creation on both paths and its failures, the record callback,
// the frame update with its layer calls, the shadow caster and the two resolvers.

#include "game/terrain/api/terrain_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/tests/graph_driver.h"
#include "game/terrain/tests/fake_renderer.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::terrain {
namespace {

using Lines = std::vector<std::string>;
using render::pass::Declaration;
using render::pass::Usage;

bool Has(const Lines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
// The renderer's callback context is opaque to modules; the terrain's callbacks never read it.
render::PassContext& OpaqueContext() {
  alignas(16) static std::byte storage[64] = {};
  return *reinterpret_cast<render::PassContext*>(storage);
}
std::size_t IndexOf(const Lines& lines, const std::string& part) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return lines.size();
}

// A render world with the two targets and a reader that keeps them, the terrain's
// renderer, and a clipmap whose frames the test stages.
class TerrainPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Declaration targets;
    targets.order = 0;
    for (const char* name : {"SceneDepth", "Visibility"}) {
      render::pass::TextureCreate t;
      t.name = name;
      t.width = 64;
      t.height = 64;
      t.format = std::string_view(name) == "SceneDepth" ? render::pass::Format::kR32Float : render::pass::Format::kR32Uint;
      t.usage = Usage::kWrite;
      render::pass::TextureLists::Append(targets.textures, t);
    }
    driver.Declare("Targets", targets, [](render::pass::Recorder&) {});
    Declaration reader;
    reader.order = 20;
    reader.side_effect = 1;
    reader.Read("SceneDepth", Usage::kRead, false);
    reader.Read("Visibility", Usage::kRead, false);
    driver.Declare("Reader", reader, [](render::pass::Recorder&) {});
  }

  std::unique_ptr<TerrainPass> Create(bool mesh, std::string* error = nullptr) {
    renderer = std::make_unique<testing::FakeRenderer>(&driver.world, mesh);
    auto pass = TerrainPass::Create(*renderer, error);
    renderer->Take();
    return pass;
  }
  Lines TerrainTrace() {
    Lines out;
    for (const std::string& line : driver.Run().trace) {
      if (line.rfind("Terrain:", 0) == 0) out.push_back(line);
    }
    return out;
  }

  render::testing::GraphDriver driver;
  std::unique_ptr<testing::FakeRenderer> renderer;
  Clipmap clipmap{std::span<const std::int32_t>{}, -20.0f, 35.875f};
};

TEST_F(TerrainPassTest, MeshPathDrawsWithAMeshDispatchAndDeclaresNoDrawBuffers) {
  auto pass = Create(true);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(pass->MeshShaders());
  EXPECT_EQ(pass->NearKind(), 1u);
  const Declaration* d = driver.world.lookup("Terrain").get<Declaration>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->buffers, 0u);
  EXPECT_EQ(d->order, 10);
  EXPECT_EQ(d->raster, 1);
  EXPECT_EQ(d->async_compute, 0);

  pass->Stage(clipmap.Update(0, 0, 0));
  const Lines trace = TerrainTrace();
  const std::string draw = std::to_string(renderer->Id("terrain_as+terrain_ms+terrain_ps"));
  const std::string far = std::to_string(renderer->Id("terrain_far_vs+terrain_far_ps"));
  EXPECT_EQ(trace, (Lines{"Terrain: draw pipeline " + draw + " [32 bytes] mesh 151 groups to Visibility + SceneDepth",
                          "Terrain: draw pipeline " + far + " [32 bytes] 3 vertices x 1 to Visibility + SceneDepth"}));
  EXPECT_TRUE(pass->Drawn());
  EXPECT_FALSE(pass->Updated());
  const Lines calls = renderer->Take();
  EXPECT_TRUE(Has(calls, "dispatch clipmap_update with terrain params 5120x1x1")) << ::testing::PrintToString(calls);
  EXPECT_TRUE(Has(calls, "upload buffer terrain page table 65536 bytes at 0"));
  EXPECT_TRUE(Has(calls, "upload buffer terrain lawn look 928 bytes at 0"));
  EXPECT_LT(IndexOf(calls, "upload buffer terrain constants 512"), IndexOf(calls, "dispatch clipmap_update"));
  EXPECT_LT(IndexOf(calls, "state terrain clipmap 1"), IndexOf(calls, "dispatch clipmap_update"));
  EXPECT_LT(IndexOf(calls, "dispatch clipmap_update"), IndexOf(calls, "state terrain clipmap 0"));
  EXPECT_EQ(pass->DrawnConstants().update_tile_count, 5120u);
  EXPECT_EQ(pass->DrawnConstants().vis_kind, 1u);

  // The next frame: the table and the look are not sent again.
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  const Lines second = renderer->Take();
  EXPECT_FALSE(Has(second, "terrain page table"));
  EXPECT_FALSE(Has(second, "terrain lawn look"));
  EXPECT_FALSE(Has(second, "clipmap_update"));
}

TEST_F(TerrainPassTest, VertexPathCullsAndDrawsIndirectly) {
  auto pass = Create(false);
  ASSERT_TRUE(pass);
  const Declaration* d = driver.world.lookup("Terrain").get<Declaration>();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->buffers, 0u);
  pass->Stage(clipmap.Update(0, 0, 0));
  const Lines trace = TerrainTrace();
  const std::string cull = std::to_string(renderer->Id("terrain_cull"));
  const std::string draw = std::to_string(renderer->Id("terrain_vs+terrain_ps_vertex"));
  const std::string far = std::to_string(renderer->Id("terrain_far_vs+terrain_far_ps"));
  EXPECT_EQ(trace, (Lines{"Terrain: upload 16 bytes to TerrainDrawArgs at 0",
                          "Terrain: barrier TerrainDrawArgs TerrainDrawTiles",
                          "Terrain: dispatch pipeline " + cull + " [32 bytes] 1x1x1",
                          "Terrain: barrier TerrainDrawArgs TerrainDrawTiles",
                          "Terrain: read TerrainDrawTiles",
                          "Terrain: draw pipeline " + draw + " [32 bytes] indirect TerrainDrawArgs+0 to Visibility + SceneDepth",
                          "Terrain: barrier TerrainDrawArgs TerrainDrawTiles",
                          "Terrain: draw pipeline " + far + " [32 bytes] 3 vertices x 1 to Visibility + SceneDepth"}));
  EXPECT_TRUE(pass->Drawn());
}

TEST_F(TerrainPassTest, NoStagedFrameRecordsNothingAndTheResolversStayIdle) {
  auto pass = Create(true);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(TerrainTrace().empty());
  EXPECT_FALSE(pass->Drawn());
  ASSERT_EQ(renderer->resolvers.size(), 2u);
  render::PassContext& context = OpaqueContext();
  for (auto& resolve : renderer->resolvers) resolve(context);
  for (auto& cast : renderer->shadow_casters) cast(context);
  EXPECT_TRUE(renderer->Take().empty());
}

TEST_F(TerrainPassTest, CreationFailsWithoutTwoKindsOrAPipelineAndTheResolversStaySafe) {
  struct Case {
    bool mesh;
    std::uint32_t held;
    const char* failing;
  };
  const Case cases[] = {{true, 6, ""}, {false, 6, ""}, {true, 0, "terrain_ms"}, {false, 0, "terrain_cull"},
                        {true, 0, "terrain_resolve_full"}, {false, 0, "terrain_far_ps"}};
  for (const Case& c : cases) {
    render::testing::GraphDriver local;
    testing::FakeRenderer r(&local.world, c.mesh);
    r.held_resolvers = c.held;
    r.failing_shader = c.failing;
    std::string error;
    EXPECT_EQ(TerrainPass::Create(r, &error), nullptr) << c.failing;
    EXPECT_EQ(error, "terrain pipelines failed to compile");
    EXPECT_FALSE(local.world.lookup("Terrain").is_valid());
    render::PassContext& context = OpaqueContext();
    r.Take();
    for (auto& resolve : r.resolvers) resolve(context);  // the failed pass is still there, drawn false
    EXPECT_TRUE(r.Take().empty());
  }
  render::testing::GraphDriver local;
  testing::FakeRenderer r(&local.world, true);
  r.held_resolvers = 5;  // room for exactly two
  EXPECT_NE(TerrainPass::Create(r, nullptr), nullptr);
}

TEST_F(TerrainPassTest, AFrameWithoutTilesSkipsTheRefreshButLeavesTheClipmapReadable) {
  auto pass = Create(true);
  clipmap.Update(0, 0, 0);
  std::vector<std::uint64_t> counts;
  EnsureLayers(driver.world).Add({0, [](const LayerFrame&) { return DescriptorHandle{7, 0}; },
                                  [&counts](const LayerFrame& f) { counts.push_back(f.update_tile_count); }});
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  const Lines calls = renderer->Take();
  EXPECT_FALSE(Has(calls, "clipmap_update"));
  EXPECT_FALSE(Has(calls, "upload buffer terrain update tiles"));
  EXPECT_FALSE(Has(calls, "state terrain clipmap 1"));
  EXPECT_TRUE(Has(calls, "state terrain clipmap 0"));
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{0}));
}

TEST_F(TerrainPassTest, BeyondTheTileLimitTheRestCountsAsBacklog) {
  auto pass = Create(true);
  std::vector<UpdateTile> tiles(5121, UpdateTile{0, 0, 0, 0});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  EnsureLayers(driver.world).Add({3, [&seen](const LayerFrame& f) {
                                    seen.emplace_back(f.update_tile_count, f.backlog);
                                    return DescriptorHandle{};
                                  },
                                  nullptr});
  for (const std::uint64_t count : {5120ull, 5121ull}) {
    ClipmapFrame frame = clipmap.Update(0, 0, 0);
    frame.update_tiles = tiles.data();
    frame.update_tile_count = count;
    frame.deferred = 10;
    pass->Stage(frame);
    TerrainTrace();
    const Lines calls = renderer->Take();
    EXPECT_TRUE(Has(calls, "dispatch clipmap_update with terrain params 5120x1x1"));
    EXPECT_TRUE(Has(calls, "upload buffer terrain update tiles 81920 bytes at 0"));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5120, 10}, {5120, 11}}));
}

TEST_F(TerrainPassTest, ProducersAreCalledInSlotOrderAndUpdateOnlyWhereTheDescriptorRan) {
  auto pass = Create(true);
  std::vector<std::string> order;
  Layers& layers = EnsureLayers(driver.world);
  auto descriptor = [&order](std::uint32_t slot) {
    return [&order, slot](const LayerFrame& f) {
      EXPECT_NE(f.clipmap, nullptr);
      order.push_back("descriptor " + std::to_string(slot));
      return DescriptorHandle{100 + slot, 0};
    };
  };
  auto update = [&order](std::uint32_t slot) {
    return [&order, slot](const LayerFrame&) { order.push_back("update " + std::to_string(slot)); };
  };
  EXPECT_TRUE(layers.Add({2, descriptor(2), update(2)}));
  EXPECT_TRUE(layers.Add({0, descriptor(0), update(0)}));
  EXPECT_TRUE(layers.Add({1, descriptor(1), nullptr}));
  EXPECT_TRUE(layers.Add({5, nullptr, update(5)}));      // never called: no descriptor
  EXPECT_FALSE(layers.Add({2, descriptor(9), update(9)}));  // taken
  EXPECT_FALSE(layers.Add(Layer{}));                        // slot 8
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  EXPECT_EQ(order, (std::vector<std::string>{"descriptor 0", "descriptor 1", "descriptor 2", "update 0", "update 2"}));
  EXPECT_EQ(pass->LayerMask(), 0b111u);
  const gpu::ClipmapConstants& c = pass->DrawnConstants();
  EXPECT_EQ(gpu::LayerHandle(c, 0).index, 100u);
  EXPECT_EQ(gpu::LayerHandle(c, 2).index, 102u);
  for (std::uint32_t slot = 3; slot < 8; ++slot) EXPECT_EQ(gpu::LayerHandle(c, slot).index, 0u);
  const Lines calls = renderer->Take();
  EXPECT_LT(IndexOf(calls, "dispatch clipmap_update"), IndexOf(calls, "state terrain clipmap 0"));
}

TEST_F(TerrainPassTest, WithoutLayersEveryHandleIsZero) {
  auto pass = Create(true);
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  EXPECT_EQ(pass->LayerMask(), 0u);
  for (std::uint32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(gpu::LayerHandle(pass->DrawnConstants(), slot).index, 0u);
}

TEST_F(TerrainPassTest, ShadowsDrawWhileTheFrameIsStagedOnBothPaths) {
  for (const bool mesh : {true, false}) {
    auto pass = Create(mesh);
    ASSERT_EQ(renderer->shadow_casters.size(), 1u);
    render::PassContext& context = OpaqueContext();
    Clipmap fresh(std::span<const std::int32_t>{}, -20.0f, 35.875f);
    pass->Stage(fresh.Update(0, 0, 0));
    renderer->shadow_casters[0](context);  // runs the frame update first
    EXPECT_TRUE(pass->Updated());
    Lines calls = renderer->Take();
    EXPECT_TRUE(Has(calls, "clipmap_update"));
    if (mesh) {
      EXPECT_TRUE(Has(calls, "dispatch mesh terrain_shadow_as+terrain_ms with terrain params 151x1x1"))
          << ::testing::PrintToString(calls);
    } else {
      EXPECT_TRUE(Has(calls, "dispatch terrain_shadow_cull with terrain params 1x1x1"));
      EXPECT_TRUE(Has(calls, "draw indirect terrain_vs+none with terrain params from terrain draw args at 0"))
          << ::testing::PrintToString(calls);
      EXPECT_LT(IndexOf(calls, "state terrain draw args 2"), IndexOf(calls, "draw indirect"));
    }
    TerrainTrace();
    EXPECT_FALSE(Has(renderer->Take(), "clipmap_update"));  // updated once per staged frame
    renderer->shadow_casters[0](context);                    // after the pass: nothing staged
    EXPECT_TRUE(renderer->Take().empty());
  }
}

TEST_F(TerrainPassTest, ResolversStartFromTheDrawnConstants) {
  auto pass = Create(true);
  pass->Stage(clipmap.Update(0, 0, 0));
  pass->SetLawnWind(WindSampler{{5, 0}, 2, 1, {}, {}, {}, 0.5f, 16});
  TerrainTrace();
  renderer->Take();
  VisibilityInputs in;
  in.visibility = {11, 0};
  in.hdr_out = {12, 0};
  in.ao_width = 640;
  in.contact_shadows = {13, 0};
  pass->ResolveNear(in);
  pass->ResolveFar(in);
  Lines calls = renderer->Take();
  EXPECT_TRUE(Has(calls, "resolve tiles terrain_resolve with terrain resolve params kind 1"));
  EXPECT_TRUE(Has(calls, "resolve tiles terrain_resolve_far with terrain far resolve params kind 2"));
  auto constants_of = [&](const char* name) {
    for (const auto& [handle, bytes] : renderer->uploads) {
      if (renderer->Name(handle) == name) {
        gpu::ClipmapConstants c;
        std::memcpy(&c, bytes.data(), sizeof c);
        return c;
      }
    }
    return gpu::ClipmapConstants{};
  };
  const gpu::ClipmapConstants near = constants_of("terrain resolve constants");
  const gpu::ClipmapConstants far = constants_of("terrain far resolve constants");
  EXPECT_EQ(near.vis_buffer.index, 11u);
  EXPECT_EQ(near.ao_size.x, 640u);
  EXPECT_EQ(near.contact_shadows.index, 13u);
  EXPECT_EQ(near.lawn_wind.field.index, 5u);
  EXPECT_EQ(near.update_tile_count, 5120u);
  EXPECT_EQ(far.hdr_out.index, 12u);
  EXPECT_EQ(far.contact_shadows.index, 0u);
  EXPECT_EQ(far.lawn_wind, WindSampler{});
  pass->ResolveNear(in);  // the wind was consumed
  EXPECT_EQ(constants_of("terrain resolve constants").lawn_wind, WindSampler{});
  driver.world.set(FullResolve{true});
  pass->ResolveNear(in);
  EXPECT_TRUE(Has(renderer->Take(), "resolve tiles terrain_resolve_full"));
}

TEST_F(TerrainPassTest, RayTracingBuildsTheMeshWhenTheClipmapMoves) {
  auto pass = Create(true);
  renderer->ray_tracing = true;
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  Lines calls = renderer->Take();
  EXPECT_TRUE(Has(calls, "rt geometry terrain rt 78125 153760"));
  EXPECT_TRUE(Has(calls, "dispatch clipmap_update+none") || Has(calls, "dispatch terrain_rt with terrain params 16x16x5"))
      << ::testing::PrintToString(calls);
  EXPECT_TRUE(Has(calls, "rt update rt mesh 78125 153760 at -1984.000000,-1984.000000"));
  EXPECT_EQ(pass->DrawnConstants().rt_origin.x, -1984);  // level 4 origin -124 texels of 16 m
  pass->Stage(clipmap.Update(0, 0, 0));
  TerrainTrace();
  EXPECT_FALSE(Has(renderer->Take(), "rt update"));  // nothing moved or refreshed
}

// The app's render set-up and frame loop as a fixture plays them: a clipmap with the
// generator's bands and height range, three levels, a cap of 256 and the world's
// generator constants; each frame is updated, staged and recorded until nothing is deferred.
TEST_F(TerrainPassTest, TheRenderSetUpAndItsFramesRefreshTheWholeClipmapUnderTheCap) {
  auto pass = Create(false);
  ASSERT_TRUE(pass);
  const auto def = worldgen::BuiltinWorldgenDefinition();
  const auto generator =
      worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  ASSERT_TRUE(generator);
  const worldgen::TerrainParams params = generator->Params({7, 3});
  const auto range = worldgen::TerrainParams::HeightRange(params);
  const std::vector<std::int32_t> bands = generator->BandMaxHeights();
  Clipmap map(bands, range.min, range.max);
  map.SetLevelCount(3);
  map.SetTilesPerFrame(256);
  map.Invalidate();
  map.SetWorldgen(params);

  std::uint64_t refreshed = 0;
  int frames = 0;
  ClipmapFrame frame;
  do {
    frame = map.Update(10.0, 0.0, -20.0);
    pass->Stage(frame);
    TerrainTrace();
    const Lines calls = renderer->Take();
    EXPECT_TRUE(Has(calls, "dispatch clipmap_update with terrain params " + std::to_string(frame.update_tile_count) +
                               "x1x1"));
    refreshed += frame.update_tile_count;
    ++frames;
  } while (frame.deferred != 0 && frames < 100);
  EXPECT_EQ(refreshed, 3u * 33u * 33u);  // no level is aligned to 8 here; every tile once
  EXPECT_EQ(frames, static_cast<int>((refreshed + 255) / 256));

  gpu::ClipmapConstants uploaded{};
  const auto& bytes = renderer->uploads.at(renderer->Id("terrain constants"));
  ASSERT_EQ(bytes.size(), sizeof uploaded);
  std::memcpy(&uploaded, bytes.data(), sizeof uploaded);
  EXPECT_EQ(uploaded.level_count, 3u);
  EXPECT_EQ(uploaded.gpu_worldgen, 1u);
  EXPECT_EQ(uploaded.noise_seed, params.noise_seed);
  EXPECT_EQ(uploaded.min_height_m, -20.0f);
  EXPECT_EQ(uploaded.max_height_m, 35.875f);
  EXPECT_EQ(uploaded.biome_count, 6u);
  EXPECT_EQ(uploaded.height_pages.index, 1000 + renderer->Id("terrain height pages"));
  EXPECT_EQ(uploaded.clipmap.index, 2000 + renderer->Id("terrain clipmap"));
  EXPECT_EQ(uploaded.clipmap_srv.index, 1000 + renderer->Id("terrain clipmap"));
  EXPECT_EQ(uploaded.lawn_look.index, 1000 + renderer->Id("terrain lawn look"));
  EXPECT_EQ(uploaded.vis_kind, pass->NearKind());
  EXPECT_EQ(uploaded.rt_origin.x, uploaded.levels[2].x * 4);  // no ray tracing: the origin still set
  EXPECT_EQ(uploaded.rt_vertices.index, 0u);
  EXPECT_EQ(frame.draw_groups, (3u * 961 + 31) / 32);
}

TEST(GrassLook, DefaultRecordAndEquality) {
  const GrassLook look = DefaultGrassLook();
  EXPECT_EQ(look.species_count, 1u);
  EXPECT_EQ(look.species.weight_base, (gpu::vec4{1, 0, 0, 0}));
  EXPECT_EQ(look.species.head_start.w, 2.0f);
  EXPECT_EQ(look.species.indicator_row.x, -1.0f);
  EXPECT_EQ(look.species.tint_shift.x, 0.0f);
  EXPECT_TRUE(GrassLookEquals(look, DefaultGrassLook()));
  GrassLook nan = look;
  nan.trample.bend = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(GrassLookEquals(nan, nan));
  GrassLook zero = look;
  zero.arch = -0.0f;
  EXPECT_TRUE(GrassLookEquals(zero, look));
}

}  // namespace
}  // namespace kemlin::terrain
