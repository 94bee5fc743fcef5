#include "game/app/tunables/internal/player_file.h"

#include <gtest/gtest.h>

#include "engine/datareload/tests/captured_log.h"
#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"

namespace kemlin::app {
namespace {

using testkit::ScopedEnv;
using testkit::TempFolder;

using datareload::test::CapturedLog;

TEST(PlayerFile, PathFollowsCheckoutUserFolderAndRunFlags) {
  struct Case {
    std::optional<std::string> workspace, local_app_data;
    bool headless, replay, measured;
    std::string local, player;
  };
  const Case cases[] = {
      {"/src", "/home/u/data", false, false, false, "/src/tunables.local.json", "/src/tunables.local.json"},
      {"/src", "/home/u/data", true, false, false, "/src/tunables.local.json", ""},
      {"/src", std::nullopt, false, true, false, "/src/tunables.local.json", ""},
      {"", "/home/u/data", false, false, false, "", "/home/u/data/KemlinData/player.json"},
      {std::nullopt, "/home/u/data", false, false, true, "", ""},
      {std::nullopt, std::nullopt, false, false, false, "", ""},
      {std::nullopt, "", false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workspace.value_or("<unset>") + " " + c.local_app_data.value_or("<unset>"));
    ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", c.workspace);
    ScopedEnv data("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(LocalTunablesPath(), c.local);
    EXPECT_EQ(PlayerFilePath(c.headless, c.replay, c.measured), c.player);
  }
}

TEST(PlayerFile, LoadSavedKeepsStringMembersInNameOrder) {
  log::Init(log::Options{});
  TempFolder folder;
  const std::string file = folder.Write("player.json", R"({"b.c.d": "2", "a.b.c": "true", "n.o": 3, "x": null})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadSaved(file), (std::vector<std::string>{"a.b.c=true", "b.c.d=2"}));
  std::string logged = CapturedLog();
  EXPECT_NE(logged.find("tune: 2 saved values from " + file), std::string::npos) << logged;
  EXPECT_EQ(logged.find("WARN"), std::string::npos) << "non-string members are skipped silently";

  const std::string empty = folder.Write("empty.json", "{}");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadSaved(empty).empty());
  logged = CapturedLog();
  EXPECT_NE(logged.find("tune: 0 saved values from " + empty), std::string::npos) << logged;

  for (const char* text : {"[1, 2]", "{\"a\": ", "{} // comment"}) {
    SCOPED_TRACE(text);
    const std::string bad = folder.Write("bad.json", text);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadSaved(bad).empty());
    logged = CapturedLog();
    EXPECT_NE(logged.find(bad + ": not a JSON object of path: value; ignored"), std::string::npos) << logged;
  }

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadSaved(folder.File("missing.json")).empty());
  EXPECT_TRUE(LoadSaved("").empty());
  EXPECT_EQ(CapturedLog(), "");
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing.json")));
}

}  // namespace
}  // namespace kemlin::app
