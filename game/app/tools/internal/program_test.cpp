// Runs the built program with the tools' switches: a recording replayed at any worker
// count, a diverging replay, a start snapshot, a refused snapshot, the checks' exit codes
// and the bench report.

#include "libs/testkit/api/testkit.h"

#include <stb_image.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
  int code = -1;
  std::string log;
};

class ToolsProgram : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(KEMLIN_PROGRAM, dir_ / "kemlin"); }

  Outcome Run(const std::vector<std::string>& args, bool headless = true) {
    fs::remove(dir_ / "kemlin.log");
    std::string command = "cd " + kemlin::testkit::ShellQuote(dir_.string()) + " && ./kemlin";
    if (headless) command += " --headless";
    for (const std::string& arg : args) command += " " + kemlin::testkit::ShellQuote(arg);
    command += " >out.txt 2>err.txt";
    Outcome run;
    const int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.log = kemlin::testkit::ReadFileBytes(dir_ / "kemlin.log") + kemlin::testkit::ReadFileBytes(dir_ / "err.txt");
    return run;
  }

  kemlin::testkit::TempFolder folder_{"kemlin-tools-test-"};
  const fs::path dir_ = folder_.path();
  kemlin::testkit::ScopedEnv local_app_data_{"LOCALAPPDATA", dir_.string()};
  kemlin::testkit::ScopedEnv no_checkout_{"BUILD_WORKSPACE_DIRECTORY", std::nullopt};
  kemlin::testkit::ScopedEnv default_tick_graph_{"KEMLIN_TICK_GRAPH", std::nullopt};
};

std::string FirstHash(const std::string& recording) {
  const std::size_t at = recording.find("\"hash\": \"");
  return at == std::string::npos ? std::string() : recording.substr(at + 9, 16);
}

TEST_F(ToolsProgram, RecordThenReplayAtAnyWorkerCount) {
  const std::string out = (dir_ / "out.json").string();
  ASSERT_EQ(Run({"--ticks=200", "--record=" + out}).code, 0);
  const std::string recording = kemlin::testkit::ReadFileBytes(out);
  for (const char* tick : {"\"tick\": 64\n", "\"tick\": 128\n", "\"tick\": 192\n", "\"tick\": 200\n"}) {
    EXPECT_NE(recording.find(tick), std::string::npos) << tick;
  }
  EXPECT_NE(recording.find("\"checkpoint_ticks\": 64"), std::string::npos);
  for (const char* threads : {"--threads=1", "--threads=16"}) {
    const Outcome run = Run({"--replay=" + out, threads});
    EXPECT_EQ(run.code, 0) << threads << "\n" << run.log;
    EXPECT_EQ(run.log.find("diverged"), std::string::npos) << threads;
  }

  // One edited hash: the run goes on and exits 4, naming the tick and both hashes.
  const std::string hash = FirstHash(recording);
  ASSERT_EQ(hash.size(), 16u);
  std::string edited = recording;
  const std::string other = std::string(hash.substr(0, 15)) + (hash[15] == '0' ? '1' : '0');
  edited.replace(edited.find(hash), 16, other);
  WriteAll(dir_ / "edited.json", edited);
  const Outcome diverged = Run({"--replay=" + (dir_ / "edited.json").string()});
  EXPECT_EQ(diverged.code, 4);
  EXPECT_NE(diverged.log.find("replay diverged at tick 64: state hash " + hash + ", the replay file has " + other),
            std::string::npos)
      << diverged.log;
}

TEST_F(ToolsProgram, ChecksBecomeExitCodes) {
  struct Case {
    std::string members;
    int code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"("expect": [{"name": "none", "at": 3, "query": "kemlin.ecs.Position", "count": {"<": 0}}])", 5,
       "replay expectations: 0 passed, 1 failed"},
      {R"("soak": {"every": 4, "max_per_minute": {"heap_mb": 1}})", 6, "soak heap_mb: 0 samples, too few for a slope"},
      {R"("stuck": {"query": "kemlin.ecs.Position", "every": 8, "min_m": 5})", 7, "stuck: ticks 1 to 8: "},
      {R"("expect": [{"name": "none", "at": 3, "query": "kemlin.ecs.Position", "count": {"<": 0}}],
          "soak": {"every": 4, "max_per_minute": {"heap_mb": 1}})", 5, "soak heap_mb"},
  };
  for (const Case& c : cases) {
    WriteAll(dir_ / "scenario.json", R"({"input": [{"ticks": 16}], )" + c.members + "}");
    const Outcome run = Run({"--replay=" + (dir_ / "scenario.json").string()});
    EXPECT_EQ(run.code, c.code) << c.members << "\n" << run.log;
    EXPECT_NE(run.log.find(c.line), std::string::npos) << c.line;
  }
  WriteAll(dir_ / "bad.json", R"({"input": [{"ticks": 0}]})");
  const Outcome bad = Run({"--replay=" + (dir_ / "bad.json").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.log.find("--replay=" + (dir_ / "bad.json").string() + ": input span with 0 ticks"), std::string::npos)
      << bad.log;
}

TEST_F(ToolsProgram, StartSnapshots) {
  WriteAll(dir_ / "garbage.kmsnap", "garbage");
  const Outcome garbage = Run({"--ticks=3", "--snapshot=" + (dir_ / "garbage.kmsnap").string()});
  EXPECT_EQ(garbage.code, 1);
  EXPECT_NE(garbage.log.find("--snapshot: not a snapshot of this version"), std::string::npos) << garbage.log;

  // The smallest snapshot: the magic, version 1, tick 7, origin 0 and no records.
  WriteAll(dir_ / "empty.kmsnap", std::string("KMKMSNAP\x01\x07", 10) + std::string(9, '\0'));
  const Outcome empty = Run({"--ticks=3", "--snapshot=" + (dir_ / "empty.kmsnap").string(),
                             "--record=" + (dir_ / "rec.json").string()});
  EXPECT_EQ(empty.code, 0) << empty.log;
  EXPECT_NE(empty.log.find("snapshot (start): restored tick 7 in "), std::string::npos) << empty.log;
  EXPECT_EQ(empty.log.find("does not replay past this restore"), std::string::npos);
  // The recording carries the start snapshot's bytes.
  EXPECT_NE(kemlin::testkit::ReadFileBytes(dir_ / "rec.json").find("\"snapshot\": \"4b4d4b4d534e41500107"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ToolsProgram, BenchReport) {
  const std::string out = (dir_ / "out.json").string();
  const Outcome run = Run({"--manifest=headless", "--ticks=640", "--bench=" + out});
  ASSERT_EQ(run.code, 0) << run.log;
  const std::string text = kemlin::testkit::ReadFileBytes(out);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  const auto report = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(report.size(), 26u);
  EXPECT_EQ(report.begin().key(), "schema");
  EXPECT_EQ(report["schema"], 2);
  EXPECT_EQ(report["env"]["os"], "linux");
  EXPECT_EQ(report["warmup_ms"]["count"], 5);
  EXPECT_EQ(report["frame_ms"]["count"], 635);
  EXPECT_EQ(report["tick_ms"]["count"], 640);
  EXPECT_EQ(report["samples"]["frame_ms"].size(), 635u);
  for (const auto& value : report["samples"]["frame_ms"]) {
    const double ms = value.get<double>();
    EXPECT_EQ(ms, std::round(ms * 1000.0) / 1000.0) << "rounded to three decimals";
  }
  EXPECT_TRUE(report["counters"].contains("flecs_allocations_per_frame"));
  EXPECT_NE(run.log.find("cpu systems (avg ms per frame, all "), std::string::npos);

  const std::string missing = (dir_ / "missing" / "out.json").string();
  const Outcome refused = Run({"--manifest=headless", "--ticks=8", "--bench=" + missing});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.log.find("could not write " + missing), std::string::npos) << refused.log;
}

TEST_F(ToolsProgram, BenchOfAReplayWithSegments) {
  WriteAll(dir_ / "scenario.json",
           R"({"name": "walk", "input": [{"ticks": 96}], "segments": [{"name": "start", "tick": 0}, )"
           R"({"name": "later", "tick": 50}]})");
  const std::string out = (dir_ / "out.json").string();
  const Outcome run = Run({"--replay=" + (dir_ / "scenario.json").string(), "--bench=" + out});
  ASSERT_EQ(run.code, 0) << run.log;
  const auto report = nlohmann::ordered_json::parse(kemlin::testkit::ReadFileBytes(out));
  EXPECT_EQ(report["env"]["scenario"], "walk");
  // Frames 6 to 96 are measured; frames that begin after 5 to 49 ticks are in "start".
  EXPECT_EQ(report["segments"]["start"]["count"], 45);
  EXPECT_EQ(report["segments"]["later"]["count"], 46);
  EXPECT_EQ(report["counters"]["ticks"], 96.0);
  EXPECT_EQ(report["counters"]["frames"], 96.0);
  EXPECT_EQ(report["counters"]["replay_divergences"], 0.0);
}

TEST_F(ToolsProgram, ArchetypesListAndLookGoalSwitches) {
  const std::string first = (dir_ / "a.golden").string();
  const std::string second = (dir_ / "b.golden").string();
  const Outcome run = Run({"--ticks=40", "--archetypes=" + first, "--look-goal=dusk", "--look-goal="});
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("archetypes: "), std::string::npos) << run.log;
  ASSERT_EQ(Run({"--ticks=40", "--archetypes=" + second}).code, 0);
  const std::string text = kemlin::testkit::ReadFileBytes(first);
  EXPECT_EQ(text, kemlin::testkit::ReadFileBytes(second));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(text.find('#'), std::string::npos);
  // The look-goal module is not part of this build: one warning per switch.
  std::size_t warnings = 0;
  for (std::size_t at = run.log.find("--look-goal: the look_goal plugin is off"); at != std::string::npos;
       at = run.log.find("--look-goal: the look_goal plugin is off", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << run.log;

  const std::string missing = (dir_ / "missing" / "a.golden").string();
  const Outcome refused = Run({"--ticks=4", "--archetypes=" + missing});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.log.find("could not write " + missing), std::string::npos) << refused.log;
}

TEST_F(ToolsProgram, CaptureFramesAndFlickerOnTheNullRenderer) {
  const std::vector<std::string> offscreen = {"--offscreen=64x36", "--gpu=null"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), offscreen.begin(), offscreen.end());
    return args;
  };
  const std::string png = (dir_ / "out.png").string();
  const Outcome captured = Run(with({"--ticks=6", "--capture=" + png}));
  ASSERT_EQ(captured.code, 0) << captured.log;
  int width = 0, height = 0, channels = 0;
  const std::string bytes = kemlin::testkit::ReadFileBytes(png);
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 36);
  EXPECT_EQ(channels, 4);
  bool black = true;
  for (int i = 0; i < width * height; ++i) {
    black = black && pixels[i * 4] == 0 && pixels[i * 4 + 1] == 0 && pixels[i * 4 + 2] == 0 && pixels[i * 4 + 3] == 255;
  }
  stbi_image_free(pixels);
  EXPECT_TRUE(black);

  const std::string frames = (dir_ / "d").string();
  const Outcome recorded = Run(with({"--ticks=25", "--frames=" + frames + ",10"}));
  ASSERT_EQ(recorded.code, 0) << recorded.log;
  std::ifstream in(frames + "/frames.jsonl");
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_FALSE(lines[1].contains("flicker"));
  EXPECT_EQ(lines[2]["flicker"], 0.0);
  EXPECT_EQ(lines[2]["region_flicker"], 0.0);
  EXPECT_EQ(lines[10]["jpg"], "frame_000010.jpg");
  EXPECT_FALSE(lines[11].contains("jpg"));
  const std::string jpg = kemlin::testkit::ReadFileBytes(frames + "/frame_000010.jpg");
  ASSERT_EQ(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(jpg.data()), static_cast<int>(jpg.size()), &width,
                                  &height, &channels),
            1);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 36);
  EXPECT_NE(recorded.log.find("frames: 25 frames recorded, 3 images in " + frames), std::string::npos);

  const Outcome flicker = Run(with({"--ticks=25", "--flicker=100,2"}));
  EXPECT_EQ(flicker.code, 1);
  EXPECT_NE(flicker.log.find("--flicker: the run ended before frame 100 + 3"), std::string::npos) << flicker.log;
  // Beside a bench report: the counters join it; black frames blink nowhere, so no images.
  fs::create_directories(dir_ / "runs.v2");
  const std::string report = (dir_ / "runs.v2" / "out.json").string();
  const Outcome quiet = Run(with({"--ticks=25", "--flicker=3,10", "--bench=" + report}));
  ASSERT_EQ(quiet.code, 0) << quiet.log;
  EXPECT_NE(quiet.log.find("flicker: 8 frame triples from frame 3, 0 flashes"), std::string::npos) << quiet.log;
  const auto counters = nlohmann::ordered_json::parse(kemlin::testkit::ReadFileBytes(report))["counters"];
  EXPECT_EQ(counters["flicker.frames"], 8.0);
  EXPECT_EQ(counters["flicker.max_fraction"], 0.0);
  EXPECT_TRUE(counters.contains("archetypes_after_warmup"));
  EXPECT_FALSE(fs::exists(dir_ / "runs.v2" / "out.flicker-0.png"));

  // With a window nothing can be read back.
  kemlin::testkit::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  const std::string windowed = (dir_ / "w.png").string();
  const Outcome refused = Run({"--window=hidden", "--ticks=4", "--gpu=null", "--capture=" + windowed}, false);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.log.find("could not capture the last frame to " + windowed), std::string::npos) << refused.log;
  EXPECT_FALSE(fs::exists(windowed));
  const Outcome frames_refused = Run({"--window=hidden", "--ticks=4", "--gpu=null", "--frames=" + frames}, false);
  EXPECT_EQ(frames_refused.code, 1);
  EXPECT_NE(frames_refused.log.find("--frames reads frames back: offscreen runs only (--headless --offscreen=WxH)"),
            std::string::npos)
      << frames_refused.log;
}

}  // namespace
