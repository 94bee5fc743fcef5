#include "game/app/tools/internal/replay_tool.h"

#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/component_hashes.h"
#include "engine/serialize/api/ecs_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kemlin::app::tools::replay_test {

struct Speed {
  double value = 0;
  std::int32_t steps = 0;
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<double>("value", offsetof(Speed, value)),
            ecs::Member<std::int32_t>("steps", offsetof(Speed, steps))};
  }
};
struct Walker {};

namespace {

// A small world that moves along x by its Speed singleton each tick; the key W (26)
// doubles the step, so the input changes the state.
class SmallWorld {
 public:
  SmallWorld() {
    w.import<ecs::Identity>();
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<ecs::Position>(w));
    ecs::SetSingleton(ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Speed>(w)));
    w.component<Walker>(kecs::root);
    w.set(Speed{0.5, 0});
    walker = w.entity().set(ecs::Position{0, 0, 0}).add<Walker>();
  }
  void Tick(const platform::InputFrame& input) {
    const double step = w.get<Speed>()->value * (platform::KeyBit(input.keys_down, 26) ? 2 : 1);
    walker.get_mut<ecs::Position>()->x += step;
    w.get_mut<Speed>()->steps += 1;
  }
  // Runs `ticks` ticks through the tool as the host does; W is held from tick 10 to 20.
  void Run(ReplayTool& tool, std::uint64_t ticks) {
    for (std::uint64_t tick = 0; tick < ticks; ++tick) {
      platform::InputFrame input;
      if (tick >= 10 && tick < 20) input.keys_down[0] |= 1ull << 26;
      tool.BeforeTick(tick, input);
      Tick(input);
      tool.AfterTick(tick + 1, input);
      tool.AfterFrame(tick + 1, tick + 1);
    }
  }
  kecs::world w;
  kecs::entity walker;
};

std::shared_ptr<const Replay> Load(const std::string& path) {
  const std::optional<std::string> text = text::ReadTextFile(path);
  EXPECT_TRUE(text.has_value()) << path;
  kecs::result<Replay> replay = ParseReplay(text.value_or(""));
  EXPECT_TRUE(replay) << replay.error();
  return std::make_shared<const Replay>(replay ? replay.value() : Replay{});
}

TEST(ReplayTool, RecordsThenReplaysWithTheSameCheckpoints) {
  testkit::TempFolder folder("kemlin-replay-");
  const std::string path = folder.File("out.json");
  Launch launch;
  launch.seed = 77;
  launch.record = path;
  {
    SmallWorld world;
    ReplayTool recorder(world.w, launch);
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    EXPECT_FALSE(recorder.DrivesFrames());
    world.Run(recorder, 200);
    EXPECT_EQ(recorder.Finish(), 0);
  }
  const std::shared_ptr<const Replay> recorded = Load(path);
  ASSERT_EQ(recorded->checkpoints.size(), 4u);
  EXPECT_EQ(recorded->checkpoints[0].tick, 64u);
  EXPECT_EQ(recorded->checkpoints[1].tick, 128u);
  EXPECT_EQ(recorded->checkpoints[2].tick, 192u);
  EXPECT_EQ(recorded->checkpoints[3].tick, 200u);
  EXPECT_FALSE(recorded->checkpoints[0].components.empty());
  EXPECT_EQ(recorded->seed, 77u);
  EXPECT_EQ(TotalTicks(recorded->input), 200u);
  EXPECT_EQ(recorded->input.size(), 3u);  // idle, W, idle

  // Played back in a fresh world, the platform's input is ignored and every checkpoint holds.
  Launch play;
  play.replay = recorded;
  {
    SmallWorld world;
    ReplayTool player(world.w, play);
    std::string error;
    ASSERT_TRUE(player.Start(error)) << error;
    EXPECT_TRUE(player.DrivesFrames());
    for (std::uint64_t tick = 0; tick < 200; ++tick) {
      platform::InputFrame input;  // nothing held: the feed's W must come through
      player.BeforeTick(tick, input);
      world.Tick(input);
      player.AfterTick(tick + 1, input);
    }
    EXPECT_EQ(player.divergences(), 0u);
    std::map<std::string, double> metrics;
    player.AddMetrics(metrics);
    EXPECT_EQ(metrics["replay_divergences"], 0.0);
    EXPECT_EQ(player.Finish(), 0);
  }

  // One edited hash diverges at its tick and exits 4.
  auto edited = std::make_shared<Replay>(*recorded);
  edited->checkpoints[0].hash ^= 1;
  play.replay = edited;
  SmallWorld world;
  ReplayTool player(world.w, play);
  std::string error;
  ASSERT_TRUE(player.Start(error));
  world.Run(player, 200);
  EXPECT_EQ(player.divergences(), 1u);
  EXPECT_EQ(player.Finish(), 4);

  // Under live streaming nothing is compared.
  play.live_streaming = true;
  SmallWorld live;
  ReplayTool streamed(live.w, play);
  ASSERT_TRUE(streamed.Start(error));
  live.Run(streamed, 200);
  EXPECT_EQ(streamed.divergences(), 0u);
  EXPECT_EQ(streamed.Finish(), 0);
}

TEST(ReplayTool, ARunWithoutTicksAndAnUnwritablePath) {
  testkit::TempFolder folder("kemlin-replay-");
  Launch launch;
  launch.record = folder.File("empty.json");
  {
    SmallWorld world;
    ReplayTool recorder(world.w, launch);
    EXPECT_EQ(recorder.Finish(), 0);
  }
  const std::shared_ptr<const Replay> empty = Load(launch.record);
  EXPECT_TRUE(empty->input.empty());
  ASSERT_EQ(empty->checkpoints.size(), 1u);
  EXPECT_EQ(empty->checkpoints[0].tick, 0u);

  launch.record = folder.File("missing/out.json");
  SmallWorld world;
  ReplayTool recorder(world.w, launch);
  EXPECT_EQ(recorder.Finish(), 1);
}

std::int32_t ExitOf(const std::string& text, std::uint64_t ticks, bool live = false) {
  kecs::result<Replay> replay = ParseReplay(text);
  EXPECT_TRUE(replay) << replay.error();
  Launch launch;
  launch.replay = std::make_shared<const Replay>(replay.value());
  launch.live_streaming = live;
  SmallWorld world;
  ReplayTool tool(world.w, launch);
  std::string error;
  EXPECT_TRUE(tool.Start(error)) << error;
  world.Run(tool, ticks);
  return tool.Finish();
}

TEST(ReplayTool, ExitCodesAndTheirOrder) {
  const std::string input = R"("input": [{"ticks": 40}])";
  const std::string failing = R"("expect": [{"name": "far", "at": 5, "component": "kemlin::ecs::Position", "member": "x", "all": {">": 100}}])";
  const std::string passing = R"("expect": [{"name": "near", "at": 5, "component": "kemlin.ecs.Position", "member": "x", "all": {"<": 100}}])";
  const std::string soak = R"("soak": {"max_per_minute": {"heap_mb": 1}})";  // never sampled: fails
  const std::string stuck = R"("stuck": {"query": "kemlin::app::tools::replay_test::Walker", "every": 10, "min_m": 1000})";
  const std::string wrong = R"("checkpoints": [{"tick": 3, "hash": "0000000000000001"}])";
  struct Case {
    std::string members;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {passing, 0},
      {failing, 5},
      {soak, 6},
      {stuck, 7},
      {wrong + ", " + failing, 4},
      {failing + ", " + soak + ", " + stuck, 5},
      {soak + ", " + stuck, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitOf("{" + input + ", " + c.members + "}", 40), c.code) << c.members;
  }
  // Under live streaming failed expectations are only logged; soak and stuck still count.
  EXPECT_EQ(ExitOf("{" + input + ", " + failing + "}", 40, true), 0);
  EXPECT_EQ(ExitOf("{" + input + ", " + failing + ", " + stuck + "}", 40, true), 7);
}

TEST(ReplayTool, SetValuesAndStartRefusals) {
  SmallWorld world;
  std::string error;
  EXPECT_TRUE(ApplyReplaySet(world.w, R"({"::kemlin::app::tools::replay_test::Speed":{"value":2}})", error)) << error;
  EXPECT_EQ(world.w.get<Speed>()->value, 2.0);
  EXPECT_TRUE(ApplyReplaySet(world.w, R"({"kemlin.app.tools.replay_test.Speed":{"steps":9}})", error)) << error;
  EXPECT_EQ(world.w.get<Speed>()->steps, 9);
  EXPECT_EQ(world.w.get<Speed>()->value, 2.0);

  EXPECT_FALSE(ApplyReplaySet(world.w, R"({"kemlin.Nothing":1})", error));
  EXPECT_EQ(error, "replay \"set\": no component kemlin.Nothing");
  world.w.entity("::kemlin::plain");
  EXPECT_FALSE(ApplyReplaySet(world.w, R"({"kemlin.plain":1})", error));
  EXPECT_EQ(error, "replay \"set\": no component kemlin.plain");
  EXPECT_FALSE(ApplyReplaySet(world.w, R"({"a.b":1,"kemlin.app.tools.replay_test.Speed":{"value":"fast"}})", error));
  EXPECT_EQ(error, "replay \"set\": no component a.b");
  EXPECT_FALSE(ApplyReplaySet(world.w, R"({"kemlin.app.tools.replay_test.Speed":{"value":"fast"}})", error));
  EXPECT_EQ(error, "replay \"set\": kemlin.app.tools.replay_test.Speed does not take {\"value\":\"fast\"}");

  // A scenario whose set or checks cannot start refuses the run with their text.
  struct Case {
    std::string scenario;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"input": [], "set": {"x.Y": 1}})", "replay \"set\": no component x.Y"},
      {R"({"input": [], "stuck": {"query": "x::Y"}})", "stuck: the query does not parse: x.Y"},
      {R"({"input": [], "expect": [{"name": "e", "at": 1, "query": "x.Y", "count": {">": 0}}]})",
       "expectation \"e\": the query does not parse: x.Y"},
  };
  for (const Case& c : cases) {
    Launch launch;
    launch.replay = std::make_shared<const Replay>(ParseReplay(c.scenario).value());
    ReplayTool tool(world.w, launch);
    std::string why;
    EXPECT_FALSE(tool.Start(why));
    EXPECT_EQ(why, c.error);
  }
}

TEST(ReplayTool, CheckpointIsTheStateHash) {
  SmallWorld world;
  const Checkpoint c = MakeCheckpoint(world.w, 12);
  EXPECT_EQ(c.tick, 12u);
  EXPECT_EQ(c.hash, serialize::HashState(world.w, serialize::kSelectAll));
  ASSERT_EQ(c.components.size(), serialize::HashComponents(world.w, serialize::kSelectAll).size());
  world.Tick({});
  EXPECT_NE(MakeCheckpoint(world.w, 13).hash, c.hash);
}

}  // namespace
}  // namespace kemlin::app::tools::replay_test
