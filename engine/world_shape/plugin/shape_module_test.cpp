// The module in worlds: set-up, the view and tier inputs, pipelines per shader library,
// and the five passes recorded by the render graph on the trace path, frame after frame,
// also with the next frame's step running while a frame records.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/fake_shader_library.h"
#include "engine/render/tests/graph_driver.h"
#include "engine/world_shape/api/world_shape.h"
#include "engine/world_shape/internal/passes.h"
#include "engine/world_shape/internal/shape_state.h"
#include "engine/world_shape/shader_list.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::world_shape {
namespace {

using detail::ShapeFrame;
using detail::ShapePipelines;
using detail::ShapeState;
using render::pass::Declaration;
using render::pass::Recorder;
using Lines = std::vector<std::string>;

using FakeShaders = render::testing::FakeShaderLibrary;

void Frame(kecs::world& world) {
  world.run_pipeline(ecs::FramePipeline(world), 1.0f / 60);
}

render::FrameView View(double x, double z, std::uint32_t width, std::uint32_t height) {
  render::FrameView view;
  view.position[0] = x;
  view.position[1] = 20;
  view.position[2] = z;
  view.render_extent[0] = width;
  view.render_extent[1] = height;
  view.frame_seconds = 0.02f;
  return view;
}

TEST(ShapeModule, SetUpWithoutARenderWorld) {
  kecs::world game;
  game.import <ShapeModule>();
  EXPECT_EQ(*game.get<ShapeSettings>(), (ShapeSettings{true, 256, 0.5f, 2, 20.0f}))
      << "the medium row";
  EXPECT_EQ(*game.get<HeightField>(), HeightField{});
  ASSERT_NE(game.get<ShapeState>(), nullptr) << "the game world stands in for the render world";
  ASSERT_NE(game.get<ShapePipelines>(), nullptr);
  EXPECT_EQ(game.get<ShapePipelines>()->depth_splat, 0u) << "no shader library";
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<ShapeSettings>()).local);
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<ShapeInput>()).local);
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<HeightField>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<ShapeState>()).local);
  for (const char* name : {detail::kMapsPass, detail::kPublishPass, detail::kClearPass,
                           detail::kSplatPass, detail::kResolvePass}) {
    const kecs::entity pass = game.lookup(name);
    ASSERT_TRUE(pass.is_valid()) << name;
    ASSERT_NE(render::pass::GetRecordCallback(pass.get<render::pass::Record>()->callback), nullptr)
        << name;
  }
  EXPECT_EQ(*game.lookup(detail::kMapsPass).get<Declaration>(), detail::DeclareMaps(1));
  EXPECT_EQ(*game.lookup(detail::kPublishPass).get<Declaration>(), detail::DeclarePublish(1));

  Frame(game);
  EXPECT_TRUE(game.get<HeightField>()->pending.valid);
  EXPECT_EQ(game.get<ShapeFrame>()->state.resolution, 256u)
      << "the passes' copy is in the same world";
}

TEST(ShapeModule, TheViewIsCopiedAndAnExistingSettingIsKept) {
  kecs::world game;
  game.component<ShapeSettings>();
  game.set(ShapeSettings{true, 64, 1.0f, 3, 5.0f});
  game.import <ShapeModule>();
  EXPECT_EQ(game.get<ShapeSettings>()->resolution, 64u) << "set before the import: kept";

  render::FrameView view = View(-3.5, 7.25, 1280, 720);
  view.rotation[1] = 0.6f;
  view.rotation[3] = 0.8f;
  view.vertical_fov = 0.9f;
  view.near_plane = 0.2f;
  view.output_extent[0] = 2560;
  game.set(view);
  const ShapeInput& input = *game.get<ShapeInput>();
  EXPECT_EQ(input.position[0], -3.5);
  EXPECT_EQ(input.position[1], 20.0);
  EXPECT_EQ(input.position[2], 7.25);
  EXPECT_EQ(input.rotation[1], 0.6f);
  EXPECT_EQ(input.rotation[3], 0.8f);
  EXPECT_EQ(input.fov_y, 0.9f);
  EXPECT_EQ(input.near_m, 0.2f);
  EXPECT_EQ(input.width, 1280u) << "the render size, not the output's";
  EXPECT_EQ(input.height, 720u);
  EXPECT_EQ(input.dt, 0.02f);
}

TEST(ShapeModule, SettingsFollowTheActiveTier) {
  kecs::world game;
  quality::RegisterActiveTier(game);
  game.set(quality::ActiveTier{quality::kUltra});
  game.import <ShapeModule>();
  EXPECT_EQ(game.get<ShapeSettings>()->resolution, 512u) << "ultra reads the high row";
  EXPECT_EQ(game.get<ShapeSettings>()->texel_m, 0.25f);
  game.set(quality::ActiveTier{quality::kLow});
  EXPECT_EQ(*game.get<ShapeSettings>(), (ShapeSettings{true, 128, 0.5f, 4, 20.0f}));
}

TEST(ShapeModule, WithoutSettingsOrStateTheStepDoesNothing) {
  kecs::world game;
  game.import<ShapeModule>();
  game.remove<ShapeSettings>();
  Frame(game);
  EXPECT_EQ(*game.get<HeightField>(), HeightField{});
  EXPECT_EQ(game.get<ShapeState>()->frame_count, 0u);

  kecs::world other;
  other.import<ShapeModule>();
  other.remove<ShapeState>();
  Frame(other);
  EXPECT_EQ(*other.get<HeightField>(), HeightField{});
  EXPECT_EQ(other.get<ShapeFrame>()->state.resolution, 0u) << "the copy of the set-up stays";
}

TEST(ShapeModule, PipelinesAreMadeOncePerShaderLibrary) {
  kecs::world game;
  game.import <ShapeModule>();
  FakeShaders first;
  game.set(render::ShaderService{&first});
  Frame(game);
  Frame(game);
  EXPECT_EQ(first.Made(), 2u);
  ASSERT_EQ(first.sizes.size(), 2u);
  EXPECT_EQ(first.sizes[0], shaders::depth_splat_cs().spirv.size());
  EXPECT_EQ(first.sizes[1], shaders::resolve_cs().spirv.size());
  EXPECT_EQ(game.get<ShapePipelines>()->depth_splat, 40u);
  EXPECT_EQ(game.get<ShapePipelines>()->resolve, 41u);

  FakeShaders second;
  game.set(render::ShaderService{&second});
  Frame(game);
  EXPECT_EQ(second.Made(), 2u) << "a new renderer: made again";
  EXPECT_EQ(game.get<ShapeFrame>()->depth_splat, 40u);
  game.set(render::ShaderService{nullptr});
  Frame(game);
  EXPECT_EQ(game.get<ShapePipelines>()->depth_splat, 0u);
  EXPECT_EQ(game.get<ShapeFrame>()->resolve, 0u);
}

// --- The passes on the trace -------------------------------------------------------------

// A game world whose render world is the graph driver's, a pass that draws "SceneDepth"
// and one that reads "ShapeHeights".
struct OnTheTrace {
  render::testing::GraphDriver driver;
  kecs::world game;
  FakeShaders shaders;

  OnTheTrace() {
    game.component<render::RenderWorldRef>(kecs::root);
    game.set(render::RenderWorldRef{&driver.world});
    game.import <ShapeModule>();
    game.set(render::ShaderService{&shaders});
    game.set(View(0.2, 0.2, 1920, 1080));

    Declaration depth;
    depth.order = 100;
    render::pass::TextureCreate t;
    t.name = detail::kSceneDepth;
    t.width = 1920;
    t.height = 1080;
    t.format = render::pass::Format::kR32Float;
    render::pass::TextureLists::Append(depth.textures, t);
    driver.Declare("SceneDepthMaker", depth, [](Recorder&) {});
    Declaration reader;
    reader.order = 500;
    reader.side_effect = 1;
    reader.Read(detail::kPublished, render::pass::Usage::kRead, false);
    driver.Declare("ShapeReader", reader, [](Recorder& r) { r.ReadTexture(detail::kPublished); });
  }

  // The game world's frame, then the copy to the render world between frames.
  void Step() {
    Frame(game);
    Extract();
  }
  void Extract() {
    for (const render::Extract& e : game.get<render::Extracts>()->entries)
      e.function(game, driver.world);
  }
  // The lines of the world shape's passes.
  Lines Record() {
    Lines lines;
    for (const std::string& line : driver.Run().trace) {
      if (line.rfind("Shape", 0) == 0 && line.rfind("ShapeReader", 0) != 0) lines.push_back(line);
    }
    return lines;
  }
  const HeightField& field() const { return *game.get<HeightField>(); }
};

TEST(ShapePasses, TheFrameCycleOnTheTrace) {
  OnTheTrace t;
  t.Step();
  EXPECT_FALSE(t.field().published.valid);
  EXPECT_EQ(t.field().pending, (HeightWindow{-128, -128, 0.5f, 256, true}));
  EXPECT_EQ(*t.driver.world.lookup(detail::kMapsPass).get<Declaration>(), detail::DeclareMaps(256));
  EXPECT_EQ(*t.driver.world.lookup(detail::kPublishPass).get<Declaration>(),
            detail::DeclarePublish(1))
      << "nothing published yet";
  EXPECT_EQ(t.Record(), (Lines{
                            "ShapeSplatClear: clear ShapeSplat to 0",
                            "ShapeDepthSplat: dispatch pipeline 40 [128 bytes] 120x68x1",
                            "ShapeHeightsResolve: new ShapeHeightsA",
                            "ShapeHeightsResolve: new ShapeHeightsB",
                            "ShapeHeightsResolve: read ShapeSplat",
                            "ShapeHeightsResolve: dispatch pipeline 41 [48 bytes] 32x32x1",
                        }));

  // Frame 2 publishes frame 1's window from map 1 (B), its resolve merges B into A.
  t.game.set(View(10.2, 0.2, 1920, 1080));
  t.Step();
  EXPECT_EQ(t.field().published, (HeightWindow{-128, -128, 0.5f, 256, true}));
  EXPECT_EQ(t.field().pending, (HeightWindow{-108, -128, 0.5f, 256, true}));
  EXPECT_EQ(*t.driver.world.lookup(detail::kPublishPass).get<Declaration>(),
            detail::DeclarePublish(256));
  EXPECT_EQ(t.Record(), (Lines{
                            "ShapeHeightsPublish: copy ShapeHeightsB -> ShapeHeights",
                            "ShapeSplatClear: clear ShapeSplat to 0",
                            "ShapeDepthSplat: dispatch pipeline 40 [128 bytes] 120x68x1",
                            "ShapeHeightsResolve: read ShapeSplat",
                            "ShapeHeightsResolve: dispatch pipeline 41 [48 bytes] 32x32x1",
                        }));
  const ShapeFrame& frame = *t.driver.world.get<ShapeFrame>();
  EXPECT_EQ(frame.state.resolve_constants.reset, 0u) << "history kept";
  EXPECT_EQ(frame.state.resolve_constants.shift.x, 20);

  t.Step();
  EXPECT_EQ(t.field().published.origin_x, -108) << "frame 2's window, from map A";
  EXPECT_EQ(t.Record().front(), "ShapeHeightsPublish: copy ShapeHeightsA -> ShapeHeights");
}

TEST(ShapePasses, DisabledFramesRecordOnlyThePendingPublish) {
  OnTheTrace t;
  t.Step();
  t.Record();
  ShapeSettings off = *t.game.get<ShapeSettings>();
  off.enabled = false;
  t.game.set(off);
  t.Step();
  EXPECT_TRUE(t.field().published.valid);
  EXPECT_EQ(t.Record(), (Lines{"ShapeHeightsPublish: copy ShapeHeightsB -> ShapeHeights"}));
  t.Step();
  EXPECT_FALSE(t.field().published.valid);
  EXPECT_TRUE(t.Record().empty());
  EXPECT_EQ(*t.driver.world.lookup(detail::kMapsPass).get<Declaration>(), detail::DeclareMaps(256))
      << "the maps keep their size";
}

TEST(ShapePasses, WithoutPipelinesNothingIsResolvedOrPublished) {
  OnTheTrace t;
  t.shaders.fail = true;
  t.game.set(render::ShaderService{nullptr});
  t.Step();
  EXPECT_EQ(t.Record(), (Lines{"ShapeSplatClear: clear ShapeSplat to 0"}));
  t.Step();
  EXPECT_FALSE(t.field().published.valid);
  EXPECT_EQ(t.Record(), (Lines{"ShapeSplatClear: clear ShapeSplat to 0"}));
}

TEST(ShapePasses, ANewSizeResetsTheMapsAndPublishesOneFrameLater) {
  OnTheTrace t;
  t.Step();
  t.Record();
  t.Step();
  t.Record();
  ShapeSettings bigger = *t.game.get<ShapeSettings>();
  bigger.resolution = 512;
  t.game.set(bigger);
  t.Step();
  EXPECT_FALSE(t.field().published.valid) << "the frame of the change publishes nothing";
  EXPECT_EQ(*t.driver.world.lookup(detail::kMapsPass).get<Declaration>(), detail::DeclareMaps(512));
  EXPECT_EQ(*t.driver.world.lookup(detail::kClearPass).get<Declaration>(),
            detail::DeclareSplatClear(512));
  EXPECT_EQ(t.driver.world.get<ShapeFrame>()->state.resolve_constants.reset, 1u)
      << "the step starts the map afresh, whatever the graph says of the new storage";
  EXPECT_EQ(t.Record(), (Lines{
                            "ShapeSplatClear: clear ShapeSplat to 0",
                            "ShapeDepthSplat: dispatch pipeline 40 [128 bytes] 120x68x1",
                            "ShapeHeightsResolve: read ShapeSplat",
                            "ShapeHeightsResolve: dispatch pipeline 41 [48 bytes] 64x64x1",
                        }));
  t.Step();
  EXPECT_EQ(t.field().published.resolution, 512u);
}

// The render frame records while the game world steps the next frame; the copy moves over
// between frames. Run under the sanitizer build as well.
TEST(ShapePasses, TheNextStepMayRunWhileAFrameRecords) {
  OnTheTrace t;
  t.Step();
  for (int i = 1; i <= 40; ++i) {
    const HeightWindow before = t.field().pending;
    Lines lines;
    std::thread render([&] { lines = t.Record(); });
    t.game.set(View(0.2 + 0.5 * i, 0.2 - 0.25 * i, 1920, 1080));
    Frame(t.game);
    render.join();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ShapeHeightsResolve: dispatch pipeline 41 [48 bytes] 32x32x1") << i;
    if (t.field().published.valid) {
      EXPECT_EQ(t.field().published, before) << "only the window the last frame resolved";
    }
    t.Extract();
  }
  // A frame recorded before the step publishes, as in serial frames.
  const HeightWindow before = t.field().pending;
  t.Record();
  t.Step();
  EXPECT_EQ(t.field().published, before);
}

}  // namespace
}  // namespace kemlin::world_shape
