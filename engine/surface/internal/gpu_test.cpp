// The GPU side in worlds: set-up, the tier and view inputs, the window's extract, the plan
// step's restaging and declarations, and the pass "SurfaceUpload" recorded by the render
// graph on the trace path, whose words the shared scatter body turns into both textures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/matter/api/matter_table.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/fake_shader_library.h"
#include "engine/render/tests/graph_driver.h"
#include "engine/surface/api/surface.h"
#include "engine/surface/api/surface_gpu.h"
#include "engine/surface/internal/gpu_setup.h"
#include "engine/surface/internal/map.h"
#include "engine/surface/internal/upload_pass.h"
#include "engine/surface/internal/upload_plan.h"
#include "engine/surface/shader_list.h"
#include "engine/surface/shaders/surface_scatter.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

using render::pass::Declaration;
using render::pass::Recorder;

detail::Map& TheMap(const kecs::world& world) { return *world.get<detail::MapHandle>()->map; }

void Frame(kecs::world& world) { world.run_pipeline(ecs::FramePipeline(world), 1.0f / 60); }
void Tick(kecs::world& world) { world.progress(1.0f / 64); }

using FakeShaders = render::testing::FakeShaderLibrary;

matter::MatterTable Matters(std::uint64_t hash, std::vector<float> reds) {
  matter::MatterTable table;
  for (float r : reds) {
    matter::MatterRecord m;
    m.liquid.albedo_r = r;
    m.liquid.albedo_g = 0.25f;
    table.matters.push_back(m);
  }
  table.content_hash = hash;
  return table;
}

// A game world with the surface module whose render world is `render` (none: itself).
void ImportWith(kecs::world& game, kecs::world* render) {
  if (render != nullptr) {
    game.component<render::RenderWorldRef>(kecs::root);
    game.set(render::RenderWorldRef{render});
  }
  game.import<SurfaceModule>();
}

TEST(SurfaceGpu, SetUpGivesTheMediumRowAndFreshRecords) {
  kecs::world game;
  kecs::world render;
  ImportWith(game, &render);
  EXPECT_EQ(game.get<SurfaceGpuSettings>()->resolution, 512u);
  EXPECT_EQ(game.get<SurfaceGpuSettings>()->max_uploads, 32u);
  EXPECT_EQ(game.get<SurfaceCamera>()->x_m, 0.0);
  ASSERT_NE(render.get<SurfaceGpu>(), nullptr);
  EXPECT_EQ(game.get<SurfaceGpu>(), nullptr) << "set only in the render world";
  EXPECT_EQ(render.get<SurfaceClipmap>()->texel_m, 0.5f) << "copied once at set-up";
  const kecs::entity pass = render.lookup(kUploadPass);
  ASSERT_TRUE(pass.is_valid());
  EXPECT_EQ(*pass.get<Declaration>(), DeclareSurfaceUpload(0, 0));
  ASSERT_NE(render::pass::GetRecordCallback(pass.get<render::pass::Record>()->callback), nullptr);
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<SurfaceGpuSettings>()).local);
  EXPECT_TRUE(ecs::TraitsOf(game, game.id<SurfaceClipmap>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(render, render.id<SurfaceGpu>()).local);
}

TEST(SurfaceGpu, TheFrameViewMovesTheCameraUnrounded) {
  kecs::world game;
  game.import<SurfaceModule>();
  render::FrameView view;
  view.position[0] = 100.37;
  view.position[1] = 55.0;
  view.position[2] = -3.21;
  game.set(view);
  EXPECT_EQ(game.get<SurfaceCamera>()->x_m, 100.37);
  EXPECT_EQ(game.get<SurfaceCamera>()->z_m, -3.21);
}

TEST(SurfaceGpu, SettingsFollowTheActiveTier) {
  struct Case {
    quality::Tier tier;
    std::uint32_t resolution;
  };
  for (const Case c : {Case{quality::kLow, 256}, Case{quality::kMedium, 512}, Case{quality::kHigh, 512},
                       Case{quality::kUltra, 512}}) {
    kecs::world game;
    quality::RegisterActiveTier(game);
    game.set(quality::ActiveTier{c.tier});
    game.import<SurfaceModule>();
    EXPECT_EQ(game.get<SurfaceGpuSettings>()->resolution, c.resolution) << int{c.tier};
    EXPECT_EQ(game.get<SurfaceGpuSettings>()->max_uploads, 32u);
  }
  kecs::world game;
  game.import<SurfaceModule>();
  game.set(quality::ActiveTier{quality::kLow});
  EXPECT_EQ(game.get<SurfaceGpuSettings>()->resolution, 256u) << "a later change of tier";
}

TEST(SurfaceGpu, ImportKeepsTheViewAndSettingsButResetsWindowAndRecords) {
  kecs::world game;
  kecs::world render;
  ecs::Register<SurfaceCamera>(game);
  ecs::Register<SurfaceGpuSettings>(game);
  ecs::Register<SurfaceClipmap>(game);
  game.set(SurfaceCamera{10.7, -3.2});
  game.set(SurfaceGpuSettings{96, 3});
  game.set(SurfaceClipmap{32, 32, 1, 64, 1});
  ecs::Register<SurfaceGpu>(render);
  SurfaceGpu old;
  old.plans = 9;
  render.set(old);
  ImportWith(game, &render);
  EXPECT_EQ(game.get<SurfaceCamera>()->x_m, 10.7);
  EXPECT_EQ(game.get<SurfaceCamera>()->z_m, -3.2);
  EXPECT_EQ(game.get<SurfaceGpuSettings>()->resolution, 96u);
  EXPECT_EQ(game.get<SurfaceClipmap>()->resolution, 0u);
  EXPECT_EQ(game.get<SurfaceClipmap>()->valid, 0u);
  EXPECT_EQ(render.get<SurfaceGpu>()->plans, 0u);
}

TEST(SurfaceGpu, TheWindowIsExtractedOnceAndRemovedWhenTheGameHasNone) {
  kecs::world game;
  kecs::world render;
  ImportWith(game, &render);
  ImportSurfaceGpu(game);  // a second set-up adds no second entry
  const auto& entries = game.get<render::Extracts>()->entries;
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [&](const render::Extract& e) { return e.key == render.id<SurfaceClipmap>(); }),
            1);
  game.set(SurfaceCamera{100.0, -3.2});
  Frame(game);
  for (const render::Extract& e : entries) e.function(game, render);
  EXPECT_EQ(render.get<SurfaceClipmap>()->origin_x, -64);
  EXPECT_EQ(render.get<SurfaceClipmap>()->origin_z, -288);
  game.remove<SurfaceClipmap>();
  ExtractSurfaceClipmap(game, render);
  EXPECT_FALSE(render.has<SurfaceClipmap>()) << "no stale window";
  Frame(game);
  ExtractSurfaceClipmap(game, render);
  EXPECT_EQ(render.get<SurfaceClipmap>()->origin_x, -64);
}

TEST(SurfaceGpu, WithoutARenderWorldEverythingLivesInTheGameWorld) {
  kecs::world game;
  game.import<SurfaceModule>();
  EXPECT_FALSE(game.has<render::Extracts>());
  Frame(game);
  const SurfaceGpu* gpu = game.get<SurfaceGpu>();
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->plans, 1u);
  EXPECT_EQ(gpu->slots.size(), 256u);
  EXPECT_EQ(*game.lookup(kUploadPass).get<Declaration>(), DeclareSurfaceUpload(512, 32));
}

TEST(SurfacePlanStep, PublishesTheWindowAroundTheView) {
  struct Case {
    double x, z;
    std::uint32_t resolution;
    SurfaceClipmap expected;
  };
  const Case cases[] = {
      {100.0, -3.2, 512, {-64, -288, 0.5f, 512, 1}},
      {-0.25, 0, 512, {-288, -256, 0.5f, 512, 1}},
      {0, 0, 48, {0, 0, 0.5f, 48, 0}},
      {6e8, 0, 512, {0, 0, 0.5f, 512, 0}},
  };
  for (const Case& c : cases) {
    kecs::world game;
    game.import<SurfaceModule>();
    game.set(SurfaceGpuSettings{c.resolution, 32});
    game.set(SurfaceCamera{c.x, c.z});
    Frame(game);
    const SurfaceClipmap* w = game.get<SurfaceClipmap>();
    EXPECT_EQ(w->origin_x, c.expected.origin_x) << c.x;
    EXPECT_EQ(w->origin_z, c.expected.origin_z) << c.x;
    EXPECT_EQ(w->resolution, c.expected.resolution) << c.x;
    EXPECT_EQ(w->valid, c.expected.valid) << c.x;
    EXPECT_EQ(game.get<SurfaceGpu>()->batch.target_count, c.expected.valid != 0 ? 256u : 0u);
  }
}

TEST(SurfacePlanStep, AWaitingBatchIsKeptUntilSomethingChanges) {
  kecs::world game;
  kecs::world render;
  ImportWith(game, &render);
  TheMap(game).Deposit({1, 1, 1, 0, 50});
  Tick(game);
  Frame(game);
  const SurfaceGpu* gpu = render.get<SurfaceGpu>();
  ASSERT_EQ(gpu->plans, 1u);
  EXPECT_EQ(gpu->planned, 1);
  EXPECT_EQ(gpu->batch.upload_count, 1u);
  const std::vector<std::uint32_t> words = gpu->batch.words;
  Frame(game);
  EXPECT_EQ(gpu->plans, 1u) << "nothing changed: no new plan";
  EXPECT_EQ(gpu->batch.words, words);

  // A larger budget replans at once and declares the pass with the larger buffer.
  game.set(SurfaceGpuSettings{512, 40});
  Frame(game);
  EXPECT_EQ(gpu->plans, 2u);
  EXPECT_EQ(gpu->plan_max_uploads, 40u);
  EXPECT_EQ(*render.lookup(kUploadPass).get<Declaration>(), DeclareSurfaceUpload(512, 40));
  const auto buffers = render::pass::BufferLists::Entries(render.lookup(kUploadPass).get<Declaration>()->buffers);
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(buffers[0].byte_size, 16u * 256 + 8192u * 40);

  // A changed map replans too.
  TheMap(game).Deposit({1, 1, 1, 0, 50});
  Tick(game);
  Frame(game);
  EXPECT_EQ(gpu->plans, 3u);
}

TEST(SurfacePlanStep, PipelineIsMadeOncePerShaderLibrary) {
  kecs::world game;
  game.import<SurfaceModule>();
  FakeShaders first, second;
  game.set(render::ShaderService{&first});
  Frame(game);
  Frame(game);
  EXPECT_EQ(first.Made(), 1u);
  EXPECT_EQ(first.sizes.back(), shaders::surface_scatter_cs().spirv.size());
  EXPECT_EQ(game.get<SurfaceGpu>()->pipeline, 40u);
  game.set(render::ShaderService{&second});
  Frame(game);
  EXPECT_EQ(second.Made(), 1u);
  EXPECT_EQ(game.get<SurfaceGpu>()->shader_library, &second);
  game.remove<render::ShaderService>();
  Frame(game);
  EXPECT_EQ(game.get<SurfaceGpu>()->pipeline, 0u);
  EXPECT_EQ(game.get<SurfaceGpu>()->shader_library, nullptr);
}

// Every slot written, as after a recorded batch.
void MarkAllWritten(kecs::world& game) {
  auto* gpu = game.get_mut<SurfaceGpu>();
  for (std::size_t i = 0; i < gpu->batch.targets.size(); ++i) gpu->slots[gpu->batch.targets[i]] = gpu->batch.commits[i];
  gpu->planned = 0;
}

bool AnyUnwritten(const kecs::world& game) {
  const auto& slots = game.get<SurfaceGpu>()->slots;
  return std::any_of(slots.begin(), slots.end(), [](const SurfaceGpuSlot& s) { return s.known == 0; });
}

TEST(SurfacePlanStep, PaletteAndCoverChangesRestageOnlyWhenTheWordsChange) {
  kecs::world game;
  game.import<SurfaceModule>();
  game.set(Matters(7, {0.25f, 1.0f}));
  Frame(game);
  EXPECT_EQ(game.get<SurfaceGpu>()->palette, (std::vector<std::uint32_t>{PaletteWord(0.25f, 0.25f, 0),
                                                                          PaletteWord(1, 0.25f, 0)}));
  MarkAllWritten(game);
  ASSERT_FALSE(AnyUnwritten(game));

  game.set(Matters(8, {0.25f, 1.0f}));  // reloaded, same colours
  Frame(game);
  EXPECT_FALSE(AnyUnwritten(game));
  EXPECT_EQ(game.get<SurfaceGpu>()->palette_source, 8u);

  game.set(Matters(9, {0.5f, 1.0f}));
  Frame(game);
  EXPECT_TRUE(AnyUnwritten(game)) << "a changed colour";
  EXPECT_EQ(game.get<SurfaceGpu>()->batch.clear_count, 256u);
  MarkAllWritten(game);

  SurfaceRates rates = *game.get<SurfaceRates>();
  rates.coat_cover_mm = 0.6f;
  game.set(rates);
  Frame(game);
  EXPECT_EQ(game.get<SurfaceGpu>()->batch.clear_count, 256u) << "every slot rewritten";
  EXPECT_EQ(game.get<SurfaceGpu>()->coat_cover_mm_used, 0.6f);
  MarkAllWritten(game);
  game.set(rates);
  Frame(game);
  EXPECT_EQ(game.get<SurfaceGpu>()->batch.target_count, 0u) << "the same cover again changes nothing";
  MarkAllWritten(game);

  SurfaceSettings finer = *game.get<SurfaceSettings>();
  finer.texel_m = 0.25f;
  game.set(finer);
  Frame(game);
  EXPECT_EQ(game.get<SurfaceClipmap>()->texel_m, 0.25f);
  EXPECT_EQ(game.get<SurfaceGpu>()->batch.clear_count, 256u) << "another texel size rewrites every slot";
}

TEST(SurfaceUploadPass, TheDeclarationSizesTexturesAndBufferFromTheSettings) {
  struct Case {
    std::uint32_t resolution, max_uploads, side;
    std::uint64_t buffer;
  };
  for (const Case c : {Case{0, 0, 1, 16}, Case{256, 32, 256, 263'168}, Case{512, 32, 512, 266'240},
                       Case{512, 0, 512, 4'096}}) {
    const Declaration d = DeclareSurfaceUpload(c.resolution, c.max_uploads);
    EXPECT_EQ(d.stage, 0);
    EXPECT_EQ(d.order, 1);
    EXPECT_EQ(d.side_effect, 0);
    EXPECT_EQ(d.async_compute, 0);
    const auto textures = render::pass::TextureLists::Entries(d.textures);
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0].name, kStateTexture);
    EXPECT_EQ(textures[1].name, kCoatTexture);
    for (const render::pass::TextureCreate& t : textures) {
      EXPECT_EQ(t.width, c.side);
      EXPECT_EQ(t.height, c.side);
      EXPECT_EQ(t.format, render::pass::Format::kRgba8Unorm);
      EXPECT_EQ(t.persistent, 1);
    }
    const auto buffers = render::pass::BufferLists::Entries(d.buffers);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].name, kUploadBuffer);
    EXPECT_EQ(buffers[0].byte_size, c.buffer) << c.resolution << " " << c.max_uploads;
    EXPECT_EQ(buffers[0].stride, 4u);
    EXPECT_EQ(buffers[0].persistent, 1);
    // Its own resources need no access entries (the graph would look for them before the pass).
    EXPECT_EQ(d.reads, 0u);
    EXPECT_EQ(d.writes, 0u);
  }
}

// --- The pass on the trace -------------------------------------------------------------

// Both textures as words, filled by the scatter body over a whole dispatch.
struct Textures {
  std::uint32_t side;
  std::vector<std::uint32_t> state, coat;
  explicit Textures(std::uint32_t s) : side(s), state(s * s, 0xDEADBEEF), coat(s * s, 0xDEADBEEF) {}
  void Clear() {
    std::fill(state.begin(), state.end(), 0u);
    std::fill(coat.begin(), coat.end(), 0u);
  }
  void Dispatch(const SurfaceUploadBatch& batch) {
    const shader::ScatterWords words{batch.words.data(), batch.words.size()};
    for (std::uint32_t z = 0; z < batch.target_count; ++z) {
      for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
          std::uint32_t tx = 0, ty = 0, s = 0, c = 0;
          if (!shader::SurfaceScatterTexel(words, x, y, z, batch.target_count, tx, ty, s, c)) continue;
          state[ty * side + tx] = s;
          coat[ty * side + tx] = c;
        }
      }
    }
  }
};

// The map's samples at every texel centre of the window, against both textures.
void ExpectTexturesShowTheMap(const detail::Map& map, const SurfaceClipmap& w, const Textures& tex, float cover_mm) {
  const double texel = w.texel_m;
  const double cover = texel * texel * 1e6 * cover_mm;
  const auto res = static_cast<std::int64_t>(w.resolution);
  for (std::int64_t tz = w.origin_z; tz < w.origin_z + res; ++tz) {
    for (std::int64_t tx = w.origin_x; tx < w.origin_x + res; ++tx) {
      const SurfaceSample s = map.Sample((tx + 0.5) * texel, (tz + 0.5) * texel);
      const std::size_t at = static_cast<std::size_t>(((tz % res + res) % res) * res + (tx % res + res) % res);
      const float marks[4] = {std::max(s.wet, s.soak), s.snow, s.burnt, s.trampled};
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ((tex.state[at] >> (8 * k)) & 0xFF, static_cast<std::uint32_t>(std::lround(marks[k] * 255)))
            << tx << "," << tz << " channel " << k;
      }
      const double f = std::min(s.coat * 1000.0 * texel * texel / cover, 1.0);
      ASSERT_EQ(tex.coat[at] >> 24, s.coat_matter == 0 ? 0u : static_cast<std::uint32_t>(std::lround(255 * f)))
          << tx << "," << tz;
    }
  }
}

// The game world with its render world in a graph driver and a reader of both textures.
struct OnTheTrace {
  render::testing::GraphDriver driver;
  kecs::world game;
  FakeShaders shaders;

  OnTheTrace() {
    ImportWith(game, &driver.world);
    game.set(render::ShaderService{&shaders});
    game.set(SurfaceGpuSettings{256, 4});
    Declaration reader;
    reader.side_effect = 1;
    reader.Read(kStateTexture, render::pass::Usage::kRead, false);
    reader.Read(kCoatTexture, render::pass::Usage::kRead, false);
    driver.Declare("SurfaceLooks", reader, [](Recorder& r) {
      r.ReadTexture(kStateTexture);
      r.ReadTexture(kCoatTexture);
    });
  }
  const SurfaceGpu& gpu() const { return *driver.world.get<SurfaceGpu>(); }
  // Plans in the game world, then records the render frame.
  std::vector<std::string> RenderFrame() {
    Plan();
    return Record();
  }
  // The pass framework derives the graph pass whenever the plan step declares it anew.
  void Plan() { Frame(game); }
  std::vector<std::string> Record() {
    std::vector<std::string> lines;
    for (const std::string& line : driver.Run().trace) {
      if (line.rfind("SurfaceUpload: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

TEST(SurfaceUploadPass, ABatchRecordsItsClearsOneUploadAndOneDispatch) {
  OnTheTrace t;
  detail::Map& map = TheMap(t.game);
  map.Splat({-0.25, -0.25, 6, 0.3f, {1, 2, 1, 2}, {1, 0.6f, 0.4f, 0.9f}});
  map.Splat({40, -30, 9, 0.7f, {1, 0, 0, 1}, {0.5f, 0, 0, 1}});
  map.Deposit({-3, 2, 3, 1, 500});
  map.Deposit({10, 10, 4, 0, 2000});
  t.game.set(Matters(5, {0.5f}));
  Tick(t.game);

  const std::vector<std::string> first = t.RenderFrame();
  const SurfaceGpu& gpu = t.gpu();
  ASSERT_EQ(gpu.batch.upload_count, 4u);
  ASSERT_EQ(gpu.batch.target_count, 64u);
  const std::string bytes = std::to_string(gpu.batch.words.size() * 4);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "SurfaceUpload: new SurfaceState",
                       "SurfaceUpload: new SurfaceCoat",
                       "SurfaceUpload: clear SurfaceState to (0, 0, 0, 0)",
                       "SurfaceUpload: clear SurfaceCoat to (0, 0, 0, 0)",
                       "SurfaceUpload: upload " + bytes + " bytes to SurfaceUploadBuffer at 0",
                       "SurfaceUpload: barrier SurfaceState SurfaceCoat",
                       "SurfaceUpload: dispatch pipeline 40 [32 bytes] 4x4x64",
                   }));
  EXPECT_EQ(gpu.planned, 0);
  EXPECT_EQ(gpu.uploaded_total, 4u);
  EXPECT_EQ(gpu.cleared_total, 60u);
  EXPECT_TRUE(std::all_of(gpu.slots.begin(), gpu.slots.end(), [](const SurfaceGpuSlot& s) { return s.known == 1; }));

  Textures tex(256);
  tex.Clear();
  tex.Dispatch(gpu.batch);
  int frames = 1;
  for (; frames < 20; ++frames) {  // the budget of 4 leaves tiles for the next frames
    const std::vector<std::string> lines = t.RenderFrame();
    if (gpu.batch.target_count == 0) {
      EXPECT_TRUE(lines.empty()) << "an empty batch records nothing";
      break;
    }
    const std::string size = std::to_string(gpu.batch.words.size() * 4);
    const std::string depth = std::to_string(gpu.batch.target_count);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "SurfaceUpload: upload " + size + " bytes to SurfaceUploadBuffer at 0",
                         "SurfaceUpload: barrier SurfaceState SurfaceCoat",
                         "SurfaceUpload: dispatch pipeline 40 [32 bytes] 4x4x" + depth,
                     }))
        << "textures kept: no clears";
    tex.Dispatch(gpu.batch);
  }
  ASSERT_LT(frames, 20) << "the uploads never finish";
  EXPECT_EQ(gpu.uploaded_total, map.revisions().size());
  ExpectTexturesShowTheMap(map, gpu.clipmap, tex, t.game.get<SurfaceRates>()->coat_cover_mm);
}

// Pipelined frames: the render thread records frame N while the game thread ticks the
// map for frame N + 1; the plan of N + 1 waits for that recording (the two share SurfaceGpu
// without a lock). The textures still end up showing the map.
TEST(SurfaceUploadPass, PipelinedFramesTakeTurnsAndConverge) {
  OnTheTrace t;
  t.game.set(Matters(3, {0.8f, 0.1f}));
  // Without fading, so the stored values the textures show are what Sample reads.
  SurfaceRates still = *t.game.get<SurfaceRates>();
  still.wet_per_s = still.snow_per_s = still.burnt_per_s = still.trampled_per_s = 0;
  still.soak_drain_mm_per_h = 0;
  t.game.set(still);
  detail::Map& map = TheMap(t.game);
  Textures tex(256);
  tex.Clear();
  std::thread render;
  for (int frame = 0; frame < 24; ++frame) {
    if (frame < 12) map.Splat({frame * 3.0 - 20, frame * -2.0 + 5, 4, 0.5f, {1, 0, 1, 2}, {0.7f, 0, 0.2f, 1}});
    if (frame % 5 == 0) map.Deposit({frame * 1.0, -frame * 1.0, 2, 1, 300});
    Tick(t.game);  // overlaps the recording of the previous frame
    if (render.joinable()) render.join();
    t.Plan();
    render = std::thread([&t, &tex] {
      t.Record();
      tex.Dispatch(t.gpu().batch);
    });
  }
  render.join();
  for (int frame = 0; frame < 40; ++frame) {
    t.Plan();
    if (t.gpu().batch.target_count == 0) break;
    t.Record();
    tex.Dispatch(t.gpu().batch);
  }
  EXPECT_EQ(t.gpu().batch.target_count, 0u);
  ExpectTexturesShowTheMap(map, t.gpu().clipmap, tex, t.game.get<SurfaceRates>()->coat_cover_mm);
}

TEST(SurfaceUploadPass, TheScatterShaderIsRegisteredUnderItsName) {
  const render::ShaderBlobs blobs = shaders::surface_scatter_cs();
  ASSERT_GE(blobs.spirv.size(), 20u);
  std::uint32_t magic = 0;
  std::memcpy(&magic, blobs.spirv.data(), 4);
  EXPECT_EQ(magic, 0x07230203u);
  EXPECT_EQ(render::FindShaderName(blobs.spirv), "engine/surface:surface_scatter_cs");
}

TEST(SurfacePlanStep, WithoutItsInputsItChangesNothing) {
  kecs::world game;
  game.import<SurfaceModule>();
  game.set(SurfaceCamera{100, 100});
  game.remove<SurfaceGpuSettings>();
  Frame(game);
  EXPECT_EQ(game.get<SurfaceClipmap>()->valid, 0u) << "not published";
  EXPECT_EQ(game.get<SurfaceGpu>()->plans, 0u);
  game.set(SurfaceGpuSettings{});
  game.get_mut<detail::MapHandle>()->map.reset();
  Frame(game);
  EXPECT_EQ(game.get<SurfaceGpu>()->plans, 0u);
}

}  // namespace
}  // namespace kemlin::surface
