#include "tools/update/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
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

TEST(UpdateLauncherMode, RunsTheCurrentGameWithTheArguments) {
  TestFolder root;
  installGame(root, "0.1",
              "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\n"
              "[ -n \"$KEMLIN_LAUNCH_UNIX_NS\" ] || exit 9\nexit 7\n");
  root.write("current", "0.1\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"run", "--root", "x"}, {"--root", "x"}}) {
    const Outcome r = run(arguments, root);
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(root.read("versions/0.1/args"), "--root|x|");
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
  installGame(root, "0.1.10", "exit 3\n");
  root.write("versions/0.1.10/.healthy", "");
  installGame(root, "0.2", "exit 4\n");
  root.write("current", "0.2\n");
  EXPECT_EQ(run({}, root).code, 4);
  EXPECT_EQ(run({}, root).code, 4);
  const Outcome third = run({}, root);
  EXPECT_EQ(third.code, 3);
  EXPECT_EQ(third.err, "kemlin: 0.2 failed 2 runs on this PC, back to 0.1.10\n");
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
