#include "game/app/tools/internal/look_goal_start.h"

#include "engine/log/api/log.h"
#include "game/app/api/launch.h"
#include "game/app/tools/internal/archetype_watch.h"
#include "game/app/tools/internal/run_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kemlin::look_goal {

// Stands in for the look-goal module's request, with its fields.
struct LookGoalRequest {
  bool start = false;
  bool accept = false;
  bool cancel = false;
  std::string spec;
  std::string reference;
  std::uint32_t population = 0;
  std::uint32_t generations = 0;
  std::uint32_t settle_frames = 0;
  std::uint32_t seed = 0;
  float sigma = 0.0f;
};

}  // namespace kemlin::look_goal

namespace kemlin::app::tools {
namespace {

template <class Fn>
std::string Logged(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  log::FlushLog();
  return testing::internal::GetCapturedStderr();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LookGoalStart, SetsTheStartFlagAndSpecAndKeepsTheRest) {
  kecs::world world;
  look_goal::LookGoalRequest before;
  before.reference = "photo.png";
  before.generations = 7;
  before.sigma = 0.5f;
  before.cancel = true;
  world.set(before);
  int sets = 0;
  world.observer<look_goal::LookGoalRequest>().event(kecs::OnSet).each([&](look_goal::LookGoalRequest&) { ++sets; });

  std::string error;
  ASSERT_TRUE(LookGoalStart(world, "dusk").Start(error));
  const auto* request = world.get<look_goal::LookGoalRequest>();
  EXPECT_TRUE(request->start);
  EXPECT_EQ(request->spec, "dusk");
  EXPECT_EQ(request->reference, "photo.png");
  EXPECT_EQ(request->generations, 7u);
  EXPECT_EQ(request->sigma, 0.5f);
  EXPECT_TRUE(request->cancel);
  EXPECT_EQ(sets, 1);  // the module hears of the request
  EXPECT_TRUE(error.empty());

  // Two switches: both start before any frame, so the last goal is the one read. An
  // empty goal goes on as an empty text.
  ASSERT_TRUE(LookGoalStart(world, "noon").Start(error));
  ASSERT_TRUE(LookGoalStart(world, "").Start(error));
  EXPECT_EQ(world.get<look_goal::LookGoalRequest>()->spec, "");
  EXPECT_TRUE(world.get<look_goal::LookGoalRequest>()->start);
}

TEST(LookGoalStart, WithoutTheModuleItWarnsAndTheRunGoesOn) {
  kecs::world empty;
  std::string error;
  bool started = false;
  std::string logged = Logged([&] { started = LookGoalStart(empty, "dusk").Start(error); });
  EXPECT_TRUE(started);
  EXPECT_EQ(Count(logged, "--look-goal: the look_goal plugin is off"), 1u) << logged;

  // A placeholder's one-byte stand-in is not the request.
  kecs::world placeholder;
  kecs::entity standin = placeholder.component("::kemlin::look_goal::LookGoalRequest", 1, 1).value();
  const std::uint8_t zero = 0;
  ASSERT_TRUE(standin.set_ptr(standin.id(), 1, &zero));
  logged = Logged([&] { started = LookGoalStart(placeholder, "dusk").Start(error); });
  EXPECT_TRUE(started);
  EXPECT_EQ(Count(logged, "--look-goal: the look_goal plugin is off"), 1u) << logged;
  EXPECT_EQ(*static_cast<const std::uint8_t*>(placeholder.singleton_get_mut(standin.id())), 0);
}

TEST(LookGoalStart, OneToolPerSwitchAfterTheOtherTools) {
  EXPECT_EQ(LookGoalSpecs({"--ticks=4", "--look-goal=a", "--look-goalx", "--look-goal=", "--look-goal=b,c"}),
            (std::vector<std::string>{"a", "", "b,c"}));
  kecs::world world;
  Launch launch;
  launch.args = {"--look-goal=a", "--ticks=3", "--look-goal=b"};
  world.set(launch);
  world.import<RunTools>();
  const auto& entries = world.get<loop::Tools>()->entries;
  const auto looks = std::count_if(entries.begin(), entries.end(), [](const loop::ToolEntry& entry) {
    return dynamic_cast<LookGoalStart*>(entry.tool.get()) != nullptr;
  });
  EXPECT_EQ(looks, 2);
  for (const loop::ToolEntry& entry : entries) {
    if (dynamic_cast<LookGoalStart*>(entry.tool.get()) != nullptr) {
      EXPECT_EQ(entry.order, kLookGoalStartOrder);
    }
  }
}

TEST(RunTools, TheArchetypeWatchRunsAlsoWithoutALaunchRequest) {
  kecs::world world;
  world.import<RunTools>();
  const auto& entries = world.get<loop::Tools>()->entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(dynamic_cast<ArchetypeWatch*>(entries[0].tool.get()), nullptr);
  EXPECT_EQ(entries[0].order, kArchetypeWatchOrder);
}

}  // namespace
}  // namespace kemlin::app::tools
