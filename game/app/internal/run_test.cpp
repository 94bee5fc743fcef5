#include "game/app/internal/run.h"

#include "game/app/api/loop.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/plugins/tests/test_product.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::app {
namespace {

using plugin::testing::BuildProduct;
using plugin::testing::Scripts;

class ScriptedTool : public loop::Tool {
 public:
  ScriptedTool(std::int32_t finish, bool abort_after, std::vector<std::string>& journal, std::string name)
      : finish_(finish), abort_after_(abort_after), journal_(journal), name_(std::move(name)) {}
  void AfterTick(std::uint64_t, const platform::InputFrame&) override { ++ticks; }
  bool AbortRequested() override { return abort_after_ && ticks >= 3; }
  void EndFrames() override { journal_.push_back(name_ + ".EndFrames"); }
  std::int32_t Finish() override {
    journal_.push_back(name_ + ".Finish");
    return finish_;
  }
  std::uint64_t ticks = 0;

 private:
  std::int32_t finish_;
  bool abort_after_;
  std::vector<std::string>& journal_;
  std::string name_;
};

class RunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& script : Scripts()) script = nullptr;
  }
};

struct Outcome {
  std::int32_t code = 0;
  std::vector<std::string> journal;
  std::uint64_t ticks = 0;
};

// Runs a one-plugin product whose import installs tools finishing with `finishes`; the
// run stops after `limit` ticks.
Outcome RunWith(const std::vector<std::int32_t>& finishes, bool abort, Options options, bool start_error = false,
                bool cursor = true, std::uint64_t limit = 5) {
  auto product = BuildProduct("test", {{"@@//test/app:plugin", "kemlin::test::App"}});
  Outcome outcome;
  std::vector<std::shared_ptr<ScriptedTool>> tools;
  for (std::size_t i = 0; i < finishes.size(); ++i) {
    tools.push_back(std::make_shared<ScriptedTool>(finishes[i], abort && i == 0, outcome.journal,
                                                   "tool" + std::to_string(i)));
  }
  Scripts()[0] = [&](kecs::world& w) {
    if (cursor) {
      w.component<platform::Cursor>().add(kecs::Singleton);
      w.set(platform::Cursor{});
    }
    w.component<RunPlan>().add(kecs::Singleton);
    w.set(RunPlan{limit, false});
    for (std::size_t i = 0; i < tools.size(); ++i) loop::AddTool(w, tools[i], static_cast<std::int32_t>(i));
    if (start_error) w.set(plugin::StartError{"no device"});
  };
  const plugin::Product view = product.product();
  outcome.code = app::Run(options, &view);
  if (!tools.empty()) outcome.ticks = tools[0]->ticks;
  return outcome;
}

Options Headless() {
  Options options;
  options.headless = true;
  return options;
}

TEST_F(RunTest, ExitCodeComesFromTheTools) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> finishes;
    bool abort;
    std::int32_t code;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"no tools", {}, false, 0, {}},
      {"first non-zero wins", {0, 5, 7}, false, 5,
       {"tool2.EndFrames", "tool1.EndFrames", "tool0.EndFrames", "tool0.Finish", "tool1.Finish", "tool2.Finish"}},
      {"zero then seven", {0, 7}, false, 7, {"tool1.EndFrames", "tool0.EndFrames", "tool0.Finish", "tool1.Finish"}},
      {"abort skips the wind-down", {0, 5}, true, 3, {}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWith(c.finishes, c.abort, Headless());
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_EQ(outcome.journal, c.journal) << c.name;
    if (!c.finishes.empty()) {
      EXPECT_EQ(outcome.ticks, c.abort ? 3u : 5u) << c.name;
    }
  }
}

TEST_F(RunTest, ProcessExitCodeNeverTurnsAFailureIntoSuccess) {
  struct Case {
    std::int32_t code;
    std::int32_t status;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {255, 255}, {256, 1}, {512, 1}, {-1, 1}, {INT32_MIN, 1}};
  for (const Case& c : cases) {
    const std::int32_t status = ProcessExitCode(c.code);
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(status != 0, c.code != 0) << c.code;
  }
  // Run itself hands on the tool's own code unchanged.
  EXPECT_EQ(RunWith({256}, false, Headless()).code, 256);
}

TEST_F(RunTest, FailuresAndTunablesRunsEndEarly) {
  EXPECT_EQ(RunWith({0}, false, Headless(), /*start_error=*/true).code, 1);
  Options tunables = Headless();
  tunables.tunables = true;
  const Outcome outcome = RunWith({4}, false, tunables);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.ticks, 0u);
  EXPECT_TRUE(outcome.journal.empty());
  Options unknown = Headless();
  unknown.manifest = "nope";
  EXPECT_EQ(app::Run(unknown), 1);
}

TEST_F(RunTest, WindowlessRunWithoutHeadlessStillStepsAndArmsTheWatchdog) {
  const Outcome outcome = RunWith({0}, false, Options{});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.ticks, 5u);
  EXPECT_EQ(RunWith({0}, false, Options{}, false, /*cursor=*/false).code, 1)
      << "a missing cursor ends the run as a failure; it does not crash it";
  EXPECT_EQ(RunWith({6}, false, Headless(), false, /*cursor=*/false).code, 6) << "a tool's own code comes first";
}

}  // namespace
}  // namespace kemlin::app
