#include "tools/update/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "tools/update/test_folder.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& arguments, const TestFolder& root,
        std::map<std::string, std::string> env = {}) {
  std::ostringstream out;
  std::ostringstream err;
  Process process{out, err,
                  [env](const std::string& name) -> std::optional<std::string> {
                    const auto it = env.find(name);
                    if (it == env.end()) return std::nullopt;
                    return it->second;
                  },
                  root.at("Kemlin.exe")};
  const int code = runLauncher(arguments, process);
  return {code, out.str(), err.str()};
}

TEST(UpdateCommands, CommitWithoutVersionPrintsOneErrorLine) {
  TestFolder root;
  const Outcome r = run({"commit"}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"event\":\"error\",\"message\":\"commit needs --version\"}\n");
}

TEST(UpdateCommands, BadFlagWritesUsageToStandardErrorOnly) {
  TestFolder root;
  const Outcome bad = run({"check", "--nope"}, root);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("Usage of check:"), std::string::npos);
  const Outcome help = run({"rollback", "-h"}, root);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_NE(help.err.find("Usage of rollback:"), std::string::npos);
}

TEST(UpdateCommands, ErrorTextIsEscapedInTheErrorLine) {
  TestFolder root;
  root.write("current", "<x>&\n");
  const Outcome r = run({"rollback", "--root", root.path()}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\"event\":\"error\",\"message\":\"no other installed version to roll back to from "
            "\\\"\\u003cx\\u003e\\u0026\\\"\"}\n");
}

TEST(UpdateCommands, RollbackUsesTheExecutablesFolderByDefault) {
  TestFolder root;
  root.write("versions/0.1/.complete", "{}");
  root.write("versions/0.2/.complete", "{}");
  root.write("current", "0.2\n");
  const Outcome r = run({"rollback"}, root);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "{\"event\":\"rolled_back\",\"from\":\"0.2\",\"to\":\"0.1\"}\n");
  EXPECT_EQ(root.read("current"), "0.1\n");
}

TEST(UpdateCommands, StoredChannelIsReadAndTheOldLayoutMoved) {
  TestFolder root;
  root.write("tuf/root.json", "{}");
  const Outcome r = run({"rollback"}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(root.read("channel"), "dev\n");
  EXPECT_TRUE(root.exists("tuf/dev/root.json"));
}

void installGame(const TestFolder& root, const std::string& version, const std::string& script) {
  root.write("versions/" + version + "/.complete", "{}");
  root.write("versions/" + version + "/kemlin.exe", "#!/bin/sh\n" + script);
  ::chmod(root.at("versions/" + version + "/kemlin.exe").c_str(), 0755);
}

const std::map<std::string, std::string> kNoUpdate{{"KEMLIN_LAUNCH_UPDATE_SECONDS", "0"}};

// The game runs on after the launcher returns; its traces appear a little later.
std::string awaitFile(const TestFolder& root, const std::string& relative) {
  for (int i = 0; i < 500 && !root.exists(relative); ++i) ::usleep(10000);
  ::usleep(20000);
  return root.read(relative);
}

TEST(UpdateLauncherMode, StartsTheCurrentGameWithTheArgumentsWithoutWaiting) {
  TestFolder root;
  installGame(root, "0.1",
              "[ -n \"$KEMLIN_LAUNCH_UNIX_NS\" ] || exit 9\n"
              "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
              "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\nexit 7\n");
  root.write("current", "0.1\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"run", "--root", "x"}, {"--root", "x"}}) {
    std::filesystem::remove(root.at("versions/0.1/args"));
    const Outcome r = run(arguments, root, kNoUpdate);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(awaitFile(root, "versions/0.1/args"), "--root|x|");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(root.read("versions/0.1/.launches"), "2\n");
}

TEST(UpdateLauncherMode, NothingInstalledIsExitOne) {
  TestFolder root;
  root.write("current", "../../etc\n");
  const Outcome r = run({}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kemlin: no installed version to run in " + root.path() + "\n");
}

TEST(UpdateLauncherMode, GuardRollsBackBeforeStarting) {
  TestFolder root;
  installGame(root, "0.1.10", "echo 0.1.10 > \"$(dirname \"$0\")/../../ran.tmp\"; mv \"$(dirname \"$0\")/../../ran.tmp\" \"$(dirname \"$0\")/../../ran\"\n");
  root.write("versions/0.1.10/.healthy", "");
  installGame(root, "0.2", "echo 0.2 > \"$(dirname \"$0\")/../../ran.tmp\"; mv \"$(dirname \"$0\")/../../ran.tmp\" \"$(dirname \"$0\")/../../ran\"\n");
  root.write("current", "0.2\n");
  for (const char* expected : {"0.2\n", "0.2\n", "0.1.10\n"}) {
    std::filesystem::remove(root.at("ran"));
    const Outcome r = run({}, root, kNoUpdate);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(awaitFile(root, "ran"), expected);
    if (std::string(expected) == "0.1.10\n") {
      EXPECT_EQ(r.err, "kemlin: 0.2 failed 2 runs on this PC, back to 0.1.10\n");
    }
  }
}

TEST(UpdateLauncherMode, TriesTheOtherVersionsWhenTheCurrentOneCannotStart) {
  TestFolder root;
  installGame(root, "0.3", "touch \"$(dirname \"$0\")/ran\"\n");
  installGame(root, "0.4", "touch \"$(dirname \"$0\")/ran\"\n");
  root.write("versions/0.5/.complete", "{}");  // no executable
  root.write("current", "0.5\n");
  EXPECT_EQ(run({}, root, kNoUpdate).code, 0);
  awaitFile(root, "versions/0.3/ran");
  EXPECT_TRUE(root.exists("versions/0.3/ran"));
  EXPECT_FALSE(root.exists("versions/0.4/ran"));
}

// The built program: exit codes and standard output as the game's helper sees them.
Outcome runProgram(const std::string& arguments) {
  TestFolder folder;
  const std::string command = std::string(KEMLIN_LAUNCHER_PATH) + " " + arguments + " 2>" +
                              folder.at("err");
  Outcome result{0, {}, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}, {}};
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = folder.read("err");
  return result;
}

TEST(UpdateProgram, ExitCodesAndOutput) {
  const Outcome commit = runProgram("commit");
  EXPECT_EQ(commit.code, 1);
  EXPECT_EQ(commit.out, "{\"event\":\"error\",\"message\":\"commit needs --version\"}\n");
  const Outcome bad = runProgram("check --nope");
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos);
  const Outcome help = runProgram("check -help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, "");
}

}  // namespace
}  // namespace kemlin::update
