// The capture, frames and flicker tools over a fake read-back, and the image and flicker
// functions they share.

#include <stb_image.h>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/window.h"
#include "game/app/tools/internal/capture_tool.h"
#include "game/app/tools/internal/flicker_tool.h"
#include "game/app/tools/internal/frame_images.h"
#include "game/app/tools/internal/frames_tool.h"
#include "game/player/api/player.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kemlin::app::tools {
namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint8_t>;

template <class Fn>
std::string Logged(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  log::FlushLog();
  return testing::internal::GetCapturedStderr();
}

// A frame of one grey level (alpha 255), or of one colour.
Pixels Solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Pixels out(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = 255;
  }
  return out;
}
Pixels Grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) { return Solid(w, h, v, v, v); }

// The renderer as the tools read it: the frame shown now, its size and a CPU timeline.
class FakeRender final : public BenchFrames, public BenchDiagnostics, public BenchTimeline {
 public:
  bool Pipelined() override { return false; }
  double WaitRenderThread() override { return 0.0; }
  OutputExtent OutputSize() override { return size; }
  std::map<std::string, double> CommandCounters() override { return {}; }
  std::map<std::string, std::uint64_t> MemoryStatistics() override { return {}; }
  void ReadSceneStats() override {}
  void SetPassCallbacks(PassTimeCallback, PipelineStatsCallback, ShaderStatsCallback) override {}
  Pixels ReadBackFrame() override {
    ++read_backs;
    return frame;
  }
  BenchTimeline* Timeline() override { return timeline ? this : nullptr; }
  FrameTimeline CpuTimeline() override { return line; }

  OutputExtent size{16, 9};
  Pixels frame = Grey(16, 9, 0);
  bool timeline = false;
  FrameTimeline line;
  int read_backs = 0;
};

class FakeLookup final : public BenchServiceLookup {
 public:
  explicit FakeLookup(std::shared_ptr<FakeRender> render) : render_(std::move(render)) {}
  BenchServices Find(const kecs::world&) override {
    if (!render_) return {};
    return {nullptr, render_.get(), render_.get(), nullptr};
  }
  std::optional<MotionCheckCounts> MotionCheck(const kecs::world&) override { return std::nullopt; }

 private:
  std::shared_ptr<FakeRender> render_;
};

std::unique_ptr<BenchServiceLookup> Lookup(std::shared_ptr<FakeRender> render) {
  return std::make_unique<FakeLookup>(std::move(render));
}

void GiveWindow(kecs::world& world) { world.set(platform::Service{&platform::NullWindow()}); }

struct Decoded {
  int width = 0, height = 0, channels = 0;
  Pixels pixels;
};
Decoded Decode(const std::string& path) {
  const std::string bytes = testkit::ReadFileBytes(path);
  Decoded out;
  stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &out.width, &out.height, &out.channels, 4);
  if (data != nullptr) {
    out.pixels.assign(data, data + static_cast<std::size_t>(out.width) * out.height * 4);
    stbi_image_free(data);
  }
  return out;
}

std::vector<nlohmann::json> Lines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(testkit::ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// ---------------------------------------------------------------------------------------
// The shared functions

TEST(FrameImages, LumaWeighsRedGreenBlueAndIgnoresAlpha) {
  const Pixels pixels = {255, 0, 0, 0, 0, 255, 0, 9, 0, 0, 255, 255, 255, 255, 255, 255, 10, 20, 30, 0, 7, 7};
  // (54*255+128)>>8 = 54, (183*255+128)>>8 = 182, (19*255+128)>>8 = 19, white 255,
  // (540+3660+570+128)>>8 = 19; the two trailing bytes are no whole pixel.
  EXPECT_EQ(FrameLuma(pixels), (Pixels{54, 182, 19, 255, 19}));
  EXPECT_TRUE(FrameLuma({}).empty());
}

TEST(FrameImages, CellMeansNeedAtLeastSixteenByNine) {
  Pixels luma(16 * 9);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i);
  const std::vector<double> cells = CellMeans(luma, 16, 9);
  ASSERT_EQ(cells.size(), 144u);
  EXPECT_EQ(cells[0], 0.0);
  EXPECT_EQ(cells[143], 143.0);
  // 32 x 18: each cell averages a 2 x 2 block.
  Pixels big(32 * 18, 0);
  big[0] = 4;
  big[1] = 8;
  big[32] = 12;
  const std::vector<double> coarse = CellMeans(big, 32, 18);
  ASSERT_EQ(coarse.size(), 144u);
  EXPECT_EQ(coarse[0], 6.0);
  EXPECT_EQ(coarse[1], 0.0);
  // 17 columns: x * 16 / 17 puts columns 0 and 1 in cell 0.
  Pixels odd(17 * 9, 0);
  odd[1] = 10;
  EXPECT_EQ(CellMeans(odd, 17, 9)[0], 5.0);
  EXPECT_TRUE(CellMeans(Pixels(15 * 9), 15, 9).empty());
  EXPECT_TRUE(CellMeans(Pixels(16 * 8), 16, 8).empty());
  EXPECT_TRUE(CellMeans(Pixels(16 * 9 - 1), 16, 9).empty());
}

TEST(FrameImages, PixelAndRegionFlicker) {
  const Pixels black(16 * 9, 0), bright(16 * 9, 200);
  EXPECT_EQ(PixelFlicker(black, black, black), 0.0);
  EXPECT_EQ(RegionFlicker(black, black, black, 16, 9, 4.0), 0.0);
  EXPECT_EQ(PixelFlicker(black, bright, black), 1.0);
  EXPECT_EQ(RegionFlicker(black, bright, black, 16, 9, 4.0), 1.0);
  EXPECT_EQ(PixelFlicker(bright, black, bright), 1.0);
  // A fade (same sign twice) and jumps below 25 do not flicker.
  EXPECT_EQ(PixelFlicker(Pixels{0, 0}, Pixels{30, 24}, Pixels{60, 0}), 0.0);
  // Exactly 25 either way does; the share is over the shortest image.
  EXPECT_EQ(PixelFlicker(Pixels{0, 0, 0, 0}, Pixels{25, 25}, Pixels{0, 50, 9}), 0.5);
  EXPECT_EQ(PixelFlicker(Pixels{}, bright, black), 0.0);
  // The region measure needs a move above the threshold both ways.
  const Pixels four(16 * 9, 4), eight(16 * 9, 8), nine(16 * 9, 9);
  EXPECT_EQ(RegionFlicker(four, eight, four, 16, 9, 4.0), 0.0);
  EXPECT_EQ(RegionFlicker(four, nine, four, 16, 9, 4.0), 1.0);
  // Below 16 x 9, or images of another size: 0.
  EXPECT_EQ(RegionFlicker(Pixels(15 * 9, 0), Pixels(15 * 9, 200), Pixels(15 * 9, 0), 15, 9, 4.0), 0.0);
  EXPECT_EQ(RegionFlicker(black, bright, Pixels(16 * 9 - 1, 0), 16, 9, 4.0), 0.0);
}

TEST(FrameImages, WritePngKeepsRowsAndChannels) {
  testkit::TempFolder folder;
  Pixels pixels = Grey(3, 2, 0);
  pixels[0] = 255;                 // first pixel red channel
  pixels[4 * 5 + 3] = 7;           // last pixel's alpha
  const std::string path = folder.File("no-extension");
  ASSERT_TRUE(WritePng(path, 3, 2, pixels));
  const Decoded back = Decode(path);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.channels, 4);
  EXPECT_EQ(back.pixels, pixels);

  pixels.pop_back();
  EXPECT_FALSE(WritePng(folder.File("short.png"), 3, 2, pixels));
  EXPECT_FALSE(fs::exists(folder.File("short.png")));
  EXPECT_FALSE(WritePng(folder.File("missing/a.png"), 1, 1, Grey(1, 1, 0)));
  EXPECT_FALSE(fs::exists(folder.File("missing")));
  EXPECT_FALSE(WritePng(folder.File("empty.png"), 0, 0, {}));
  // A failed write leaves an earlier file whole and no temporary beside it.
  const std::string kept = folder.File("kept.png");
  ASSERT_TRUE(WritePng(kept, 1, 1, Grey(1, 1, 9)));
  const std::string before = testkit::ReadFileBytes(kept);
  EXPECT_FALSE(WritePng(kept, 2, 2, Grey(1, 1, 0)));
  EXPECT_EQ(testkit::ReadFileBytes(kept), before);
  EXPECT_FALSE(fs::exists(kept + ".tmp"));
}

// ---------------------------------------------------------------------------------------
// Capture

TEST(Capture, WritesTheLastFrameAsPng) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  render->size = {4, 2};
  render->frame = Grey(4, 2, 0);
  const std::string path = folder.File("out.png");
  Capture capture(world, path, Lookup(render));
  EXPECT_EQ(capture.Finish(), 0);
  const Decoded back = Decode(path);
  EXPECT_EQ(back.width, 4);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, Grey(4, 2, 0));

  // With a timeline and no late pipelines: still 0.
  render->timeline = true;
  render->line.pipelines_after_first_frame = 0;
  EXPECT_EQ(Capture(world, path, Lookup(render)).Finish(), 0);
}

TEST(Capture, LatePipelinesFailTheRunButKeepTheImage) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  render->timeline = true;
  render->line.pipelines_after_first_frame = 3;
  const std::string path = folder.File("out.png");
  std::int32_t code = 0;
  const std::string logged = Logged([&] { code = Capture(world, path, Lookup(render)).Finish(); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(logged.find("3 pipelines were created after the first frame: each stalls the frame that needs it. "
                        "Create them at load (graph::PassPrecompile, docs/pipeline-cache.md)"),
            std::string::npos)
      << logged;
  EXPECT_TRUE(fs::exists(path));
}

TEST(Capture, FailuresWriteNoFile) {
  testkit::TempFolder folder;
  struct Case {
    const char* name;
    bool window;
    bool services;
    OutputExtent size;
  };
  const Case cases[] = {
      {"window", true, true, {16, 9}},
      {"no services", false, false, {16, 9}},
      {"size mismatch", false, true, {16, 10}},
  };
  for (const Case& c : cases) {
    kecs::world world;
    if (c.window) GiveWindow(world);
    auto render = c.services ? std::make_shared<FakeRender>() : nullptr;
    if (render) render->size = c.size;
    const std::string path = folder.File(std::string(c.name) + ".png");
    std::int32_t code = 0;
    const std::string logged = Logged([&] { code = Capture(world, path, Lookup(render)).Finish(); });
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_NE(logged.find("could not capture the last frame to " + path), std::string::npos) << c.name << logged;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Frames

Launch FramesLaunch(const std::string& dir, std::uint64_t every) {
  Launch launch;
  launch.frames_dir = dir;
  launch.frames_every = every;
  return launch;
}

TEST(Frames, LinesImagesAndFlicker) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  const std::string dir = folder.File("out/deeper");
  Frames frames(world, FramesLaunch(dir, 2), Lookup(render));
  std::string error;
  ASSERT_TRUE(frames.Start(error)) << error;
  const std::uint8_t levels[] = {0, 200, 0, 0, 0};
  for (std::uint64_t f = 0; f < 5; ++f) {
    render->frame = Grey(16, 9, levels[f]);
    frames.AfterFrame(f + 1, f + 1);
  }
  EXPECT_EQ(frames.Finish(), 0);
  const std::vector<nlohmann::json> lines = Lines(dir + "/frames.jsonl");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].dump(), R"({"frame":0,"jpg":"frame_000000.jpg","tick":1})");
  EXPECT_EQ(lines[1].dump(), R"({"frame":1,"tick":2})");
  EXPECT_EQ(lines[2]["flicker"], 1.0);
  EXPECT_EQ(lines[2]["region_flicker"], 1.0);
  EXPECT_EQ(lines[2]["jpg"], "frame_000002.jpg");
  EXPECT_EQ(lines[4]["flicker"], 0.0);
  EXPECT_FALSE(lines[0].contains("pos"));
  EXPECT_EQ(frames.images(), 3u);
  const Decoded jpg = Decode(dir + "/frame_000002.jpg");
  EXPECT_EQ(jpg.width, 16);
  EXPECT_EQ(jpg.height, 9);
  EXPECT_LT(jpg.pixels[0], 8);  // black survives the encoding
  EXPECT_FALSE(fs::exists(dir + "/frame_000001.jpg"));
  // The members in ascending key order, written compactly.
  EXPECT_EQ(testkit::ReadFileBytes(dir + "/frames.jsonl").substr(0, 46),
            R"({"frame":0,"jpg":"frame_000000.jpg","tick":1})" "\n");
}

TEST(Frames, PipelinedRunsSampleTheFrameThatLanded) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  Frames frames(world, FramesLaunch(folder.File("d"), 1), Lookup(render));
  std::string error;
  ASSERT_TRUE(frames.Start(error));
  frames.Measured(0, 0.0);  // nothing drawn yet
  frames.AfterFrame(1, 1);  // records the tick only
  frames.Measured(1, 0.0);  // frame 0 landed
  frames.AfterFrame(2, 2);
  EXPECT_EQ(frames.written(), 1u);
  EXPECT_EQ(frames.Finish(), 0);
  const std::vector<nlohmann::json> lines = Lines(folder.File("d/frames.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["frame"], 0);
  EXPECT_EQ(lines[0]["tick"], 1);
}

TEST(Frames, ThePlayersPositionAndLongImageNames) {
  testkit::TempFolder folder;
  kecs::world world;
  world.entity().set(ecs::Position{9, 9, 9});
  world.component<player::LocalPlayer>("::kemlin::player::LocalPlayer");
  world.entity().add<player::LocalPlayer>().set(ecs::Position{1.5, -2, 3});
  auto render = std::make_shared<FakeRender>();
  Frames frames(world, FramesLaunch(folder.File("d"), 1000000), Lookup(render));
  std::string error;
  ASSERT_TRUE(frames.Start(error));
  frames.Sample(1000000);
  EXPECT_EQ(frames.Finish(), 0);
  const std::vector<nlohmann::json> lines = Lines(folder.File("d/frames.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["pos"], nlohmann::json::array({1.5, -2.0, 3.0}));
  EXPECT_EQ(lines[0]["jpg"], "frame_1000000.jpg");
  EXPECT_EQ(FrameImageName(7), "frame_000007.jpg");
}

TEST(Frames, RefusalsAndEmptyRuns) {
  testkit::TempFolder folder;
  kecs::world windowed;
  GiveWindow(windowed);
  std::string error;
  EXPECT_FALSE(Frames(windowed, FramesLaunch(folder.File("w"), 1), Lookup(std::make_shared<FakeRender>())).Start(error));
  EXPECT_EQ(error, "--frames reads frames back: offscreen runs only (--headless --offscreen=WxH)");
  EXPECT_FALSE(fs::exists(folder.File("w")));

  kecs::world world;
  testkit::TempFolder other;
  const std::string blocked = other.Write("file", "x") + "/sub";
  error.clear();
  EXPECT_FALSE(Frames(world, FramesLaunch(blocked, 1), Lookup(nullptr)).Start(error));
  EXPECT_EQ(error, "--frames: cannot write " + blocked + "/frames.jsonl");

  // No read-back services: nothing recorded, exit 1.
  Frames idle(world, FramesLaunch(folder.File("idle"), 1), Lookup(nullptr));
  ASSERT_TRUE(idle.Start(error));
  idle.AfterFrame(1, 1);
  std::int32_t code = 0;
  const std::string logged = Logged([&] { code = idle.Finish(); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(logged.find("frames: 0 frames recorded, 0 images in " + folder.File("idle")), std::string::npos) << logged;
  EXPECT_NE(logged.find("--frames: nothing recorded in " + folder.File("idle")), std::string::npos) << logged;

  // A read-back of the wrong size: the line is written without an image.
  auto render = std::make_shared<FakeRender>();
  render->size = {16, 10};
  Frames odd(world, FramesLaunch(folder.File("odd"), 1), Lookup(render));
  ASSERT_TRUE(odd.Start(error));
  const std::string warned = Logged([&] { odd.AfterFrame(1, 1); });
  EXPECT_NE(warned.find("could not write " + folder.File("odd") + "/frame_000000.jpg"), std::string::npos) << warned;
  EXPECT_EQ(odd.Finish(), 0);
  EXPECT_EQ(Lines(folder.File("odd/frames.jsonl"))[0].dump(), R"({"frame":0,"tick":1})");
}

// ---------------------------------------------------------------------------------------
// Flicker

Launch FlickerLaunch(std::uint64_t from, std::uint64_t count, const std::string& bench) {
  Launch launch;
  launch.flicker_from = from;
  launch.flicker_count = count;
  launch.bench = bench;
  return launch;
}

TEST(Flicker, FlashesCountersAndTheWorstTriple) {
  testkit::TempFolder folder;
  fs::create_directories(folder.File("runs.v2"));
  const std::string report = folder.File("runs.v2/out.json");
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  Flicker flicker(world, FlickerLaunch(2, 6, report), Lookup(render));
  std::string error;
  ASSERT_TRUE(flicker.Start(error));
  // Frames 0..9; the window is 2..7. Frame 4 flashes white, frame 6 a little less.
  std::string logged = Logged([&] {
    for (std::uint64_t f = 0; f < 10; ++f) {
      std::uint8_t level = f == 4 ? 255 : 0;
      render->frame = Grey(16, 9, level);
      if (f == 6) {
        render->frame = Grey(16, 9, 0);
        for (int i = 0; i < 72; ++i) render->frame[static_cast<std::size_t>(i) * 4] = 255;  // half red
      }
      flicker.AfterFrame(f + 1, f + 1);
    }
  });
  EXPECT_EQ(render->read_backs, 6);
  EXPECT_EQ(flicker.triples(), 4u);
  // Frame 4, then frames 5 and 6: half the pixels go 255 -> 0 -> 54 and 0 -> 54 -> 0.
  EXPECT_EQ(flicker.flashes(), 3u);
  EXPECT_EQ(flicker.worst_frame(), 4u);
  EXPECT_EQ(flicker.max_fraction(), 1.0);
  EXPECT_NE(logged.find("flicker: flash at frame 4, 100.0000% of pixels\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("flicker: flash at frame 6, 50.0000% of pixels\n"), std::string::npos) << logged;

  std::map<std::string, double> metrics{{"flicker.frames", 99.0}};
  flicker.AddMetrics(metrics);
  EXPECT_EQ(metrics["flicker.frames"], 4.0);
  EXPECT_EQ(metrics["flicker.flash_frames"], 3.0);
  EXPECT_EQ(metrics["flicker.reset_flash_frames"], 0.0);
  EXPECT_EQ(metrics["flicker.resets"], 0.0);
  EXPECT_EQ(metrics["flicker.max_fraction"], 1.0);
  EXPECT_EQ(metrics["flicker.mean_fraction"], 0.5);

  logged = Logged([&] { EXPECT_EQ(flicker.Finish(), 0); });
  EXPECT_NE(logged.find("flicker: 4 frame triples from frame 2, 3 flashes (> 0.20% of pixels) + 0 after 0 history "
                        "resets, worst 100.0000% at frame 4"),
            std::string::npos)
      << logged;
  for (int k = 0; k < 3; ++k) {
    const Decoded image = Decode(folder.File("runs.v2/out.flicker-" + std::to_string(k) + ".png"));
    EXPECT_EQ(image.pixels, Grey(16, 9, k == 1 ? 255 : 0)) << k;
  }
}

TEST(Flicker, HistoryResetsAndFlashesAfterThem) {
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  std::uint32_t history = 40;
  Flicker flicker(world, FlickerLaunch(0, 100, ""), Lookup(render),
                  [&](const kecs::world&) { return std::optional<std::uint32_t>(history); });
  // Alternating frames flash at every triple; the history drops once, to 0.
  const std::uint32_t lengths[] = {40, 41, 42, 43, 0, 1, 2, 3};
  std::string logged = Logged([&] {
    for (std::uint64_t f = 0; f < 8; ++f) {
      history = lengths[f];
      render->frame = Grey(16, 9, f % 2 == 0 ? 0 : 100);
      flicker.AfterFrame(f + 1, f + 1);
    }
  });
  EXPECT_EQ(flicker.triples(), 6u);
  EXPECT_EQ(flicker.resets(), 1u);
  EXPECT_EQ(flicker.flashes(), 2u);
  EXPECT_EQ(flicker.reset_flashes(), 4u);
  EXPECT_EQ(flicker.worst_frame(), 1u);  // an equal share never replaces the earliest
  EXPECT_NE(logged.find("flicker: flash at frame 3, 100.0000% of pixels (after a history reset)"), std::string::npos)
      << logged;
  EXPECT_EQ(flicker.Finish(), 0);  // no bench report: no images
}

TEST(Flicker, ThresholdsAndWindowEdges) {
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  render->size = {1000, 1};
  Flicker flicker(world, FlickerLaunch(0, 3, ""), Lookup(render));
  // Exactly 2 of 1000 pixels blink: 0.002 is no flash.
  Pixels blink = Grey(1000, 1, 0);
  blink[0] = blink[4] = 255;
  blink[1] = blink[5] = 255;
  blink[2] = blink[6] = 255;
  const Pixels frames[] = {Grey(1000, 1, 0), blink, Grey(1000, 1, 0), blink};
  for (std::uint64_t f = 0; f < 4; ++f) {
    render->frame = frames[f];
    flicker.AfterFrame(f + 1, f + 1);
  }
  EXPECT_EQ(flicker.triples(), 1u);  // frame 3 is past the window
  EXPECT_EQ(flicker.flashes(), 0u);
  EXPECT_DOUBLE_EQ(flicker.max_fraction(), 0.002);

  // A window at the very end of the numbers does not wrap.
  Flicker far(world, FlickerLaunch(~0ull - 1, ~0ull, ""), Lookup(render));
  far.Sample(0);
  far.Sample(5);
  EXPECT_EQ(render->read_backs, 3);
  far.Sample(~0ull - 1);
  far.Sample(~0ull);
  EXPECT_EQ(render->read_backs, 5);
}

TEST(Flicker, EndsBeforeTheWindowAndRefusesWindows) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  Flicker flicker(world, FlickerLaunch(100, 2, folder.File("out.json")), Lookup(render));
  for (std::uint64_t f = 0; f < 120; ++f) flicker.AfterFrame(f + 1, f + 1);
  std::int32_t code = 0;
  const std::string logged = Logged([&] { code = flicker.Finish(); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(logged.find("--flicker: the run ended before frame 100 + 3"), std::string::npos) << logged;

  kecs::world windowed;
  GiveWindow(windowed);
  std::string error;
  EXPECT_FALSE(Flicker(windowed, FlickerLaunch(0, 3, ""), Lookup(render)).Start(error));
  EXPECT_EQ(error, "--flicker reads frames back: offscreen runs only (--headless --offscreen=WxH)");
}

TEST(Flicker, ImagePathsCutAtTheFileNamesLastDot) {
  const struct {
    const char* report;
    const char* first;
  } cases[] = {
      {"runs/out.json", "runs/out.flicker-0.png"},
      {"runs.v2/out", "runs.v2/out.flicker-0.png"},
      {"runs.v2/out.json", "runs.v2/out.flicker-0.png"},
      {"out.a.json", "out.a.flicker-0.png"},
      {"out", "out.flicker-0.png"},
      {"a.b\\c", "a.b\\c.flicker-0.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlickerImagePaths(c.report)[0], c.first) << c.report;
  EXPECT_EQ(FlickerImagePaths("x.json")[2], "x.flicker-2.png");
}

TEST(Flicker, UnwritableImagesWarnAndTheRunPasses) {
  testkit::TempFolder folder;
  kecs::world world;
  auto render = std::make_shared<FakeRender>();
  const std::string report = folder.File("missing/out.json");
  Flicker flicker(world, FlickerLaunch(0, 3, report), Lookup(render));
  for (std::uint64_t f = 0; f < 3; ++f) {
    render->frame = Grey(16, 9, f == 1 ? 255 : 0);
    flicker.AfterFrame(f + 1, f + 1);
  }
  std::int32_t code = 1;
  const std::string logged = Logged([&] { code = flicker.Finish(); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(logged.find("could not write " + folder.File("missing/out.flicker-2.png")), std::string::npos) << logged;
}

}  // namespace
}  // namespace kemlin::app::tools
