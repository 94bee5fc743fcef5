// In a source checkout an edit of verbs.json reaches the verb table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/commands/api/verb_table.h"
#include "engine/commands/plugin/commands_module.h"
#include "engine/datareload/api/data_reload.h"
#include "engine/datareload/tests/checkout.h"
#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDir = "engine/commands/internal";

TEST(VerbsReload, AnEditInACheckoutRecompilesTheTable) {
  log::Init(log::Options{});
  testkit::TempFolder folder{"kemlin-verbs-checkout-"};
  const fs::path source = std::getenv("KEMLIN_SOURCE_DIR");
  fs::create_directories(folder.path() / kDir);
  for (const char* name : {"verbs.json", "verbs.fbs"}) {
    fs::copy_file(source / kDir / name, folder.path() / kDir / name);
  }
  ::setenv("BUILD_WORKSPACE_DIRECTORY", folder.path().c_str(), 1);

  kecs::world world;
  world.import<datareload::DataReloadModule>();
  world.import<Commands>();
  const auto frame = [&world] {
    world.run_pipeline(ecs::FramePipeline(world), 0.016f);
    world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64);
  };
  const std::uint32_t first = world.get<VerbTable>()->generation;
  ASSERT_EQ(FindVerb(*world.get<VerbTable>(), "carry")->ticks, 64);
  // Let the reloader take the files as they are before editing them.
  datareload::test::RunFramesFor(frame, std::chrono::milliseconds(1500));

  const std::string path = (folder.path() / kDir / "verbs.json").string();
  std::string json = text::ReadTextFile(path).value_or("");
  const std::string carry = R"("name": "carry", "reach_m": 1.2, "ticks": 64)";
  const std::size_t at = json.find(carry);
  ASSERT_NE(at, std::string::npos);
  json.replace(at, carry.size(), R"("name": "carry", "reach_m": 1.2, "ticks": 70)");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(text::WriteTextFileReplacing(path, json), "");
  const bool recompiled = datareload::test::RunFramesUntil(frame, [&world, first] {
    return world.get<VerbTable>()->generation > first;
  });
  const std::string log = datareload::test::CapturedLog();
  ::unsetenv("BUILD_WORKSPACE_DIRECTORY");
  ASSERT_TRUE(recompiled) << log;
  EXPECT_NE(log.find("data reload: engine/commands/internal/verbs.json applied"), std::string::npos) << log;
  EXPECT_EQ(FindVerb(*world.get<VerbTable>(), "carry")->ticks, 70);
  EXPECT_EQ(world.get<VerbTable>()->entries.size(), 17u);
}

}  // namespace
}  // namespace kemlin::commands
