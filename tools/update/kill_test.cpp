// Kills the launcher (SIGKILL) at each change it makes to the install root during `stage`,
// `commit` and `rollback`, checks that the root is sound, then runs it again to the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "libs/ktuf/testing/repository.h"
#include "tools/update/root.h"
#include "tools/update/stage.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"

namespace kemlin::update {
namespace {

using testing::Depot;
using testing::sample;
using testing::TestFolder;

namespace fs = std::filesystem;

struct Exit {
  bool killed = false;
  int code = 0;
};

// Problems with the root: `current` names a version that is not whole, or an installed
// version's files do not match its .complete. Empty when sound.
std::string problems(const std::string& root) {
  std::string found;
  const std::string current = readCurrent(root);
  if (!current.empty() && !installed(root, current)) found += "current " + current + " is not installed; ";
  std::error_code error;
  for (fs::directory_iterator it(joinPath(root, "versions"), error), end; !error && it != end; it.increment(error)) {
    const std::string version = it->path().filename().string();
    const auto files = installed(root, version);
    if (!files) continue;
    for (const auto& [name, meta] : files->items()) {
      const std::string path = it->path().string() + "/" + name.substr(6);
      const auto got = fileSHA256(path);
      if (!std::holds_alternative<std::string>(got) || std::get<std::string>(got) != meta["hashes"]["sha256"]) {
        found += version + " " + name + " does not match; ";
      }
    }
  }
  return found;
}

class UpdateKill : public ::testing::Test {
 protected:
  void SetUp() override {
    files10_ = {{"files/kemlin.exe", depot_.add(program10_, "boot", true)},
                {"files/data/a.bin", depot_.add(dataA_)},
                {"files/data/b.bin", depot_.add(dataB_)}};
    std::string changed = dataA_;
    changed.replace(200000, 3000, sample(3000, 40));
    files11_ = files10_;
    files11_["files/kemlin.exe"] = depot_.add(sample(60000, 41), "boot", true);
    files11_["files/data/a.bin"] = depot_.add(changed);
    nlohmann::json targets = files11_;
    targets["release.json"] = {{"length", 2}, {"hashes", {{"sha256", "00"}}}, {"custom", {{"version", "1.1"}}}};
    rootText_ = repo_.firstRoot();
    repo_.publish(targets);
    for (const auto& [name, text] : repo_.files) {
      depot_.server().set("/depot/stable/tuf/" + name, {200, text, 0, {}});
    }
  }

  // 1.0 current and installed, 0.9 installed, the channel's trusted root in place.
  void prepare(const TestFolder& root) {
    for (const char* version : {"0.9", "1.0"}) {
      const std::string folder = std::string("versions/") + version + "/";
      root.write(folder + "kemlin.exe", program10_);
      root.write(folder + "data/a.bin", dataA_);
      root.write(folder + "data/b.bin", dataB_);
      root.write(folder + ".complete", files10_.dump());
    }
    root.write("current", "1.0\n");
    root.write("tuf/stable/root.json", rootText_);
  }

  Exit launch(const TestFolder& root, const std::string& arguments, long killAt) {
    const std::string command = "KEMLIN_LAUNCH_UPDATE_SECONDS=0 KEMLIN_TEST_ROOT='" + root.path() + "' KEMLIN_TEST_KILL_AT=" +
                                std::to_string(killAt) + " '" + KEMLIN_KILLABLE_LAUNCHER + "' " + arguments +
                                " --data '" + root.at("data") + "' >'" + root.at("out") + "' 2>&1";
    const int status = std::system(command.c_str());
    Exit exit;
    if (WIFSIGNALED(status)) exit.killed = WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) {
      exit.code = WEXITSTATUS(status);
      exit.killed = exit.code == 128 + SIGKILL;
    }
    return exit;
  }

  std::string stageArguments() const { return "stage --depot " + depot_.url() + "/depot --channel stable"; }

  // Kills `arguments` at each step in turn (after `before` ran whole), checks the root, reruns.
  void killEachStep(const std::string& arguments, const std::vector<std::string>& before,
                    const std::function<void(const TestFolder&, bool)>& finished,
                    const std::function<void(const TestFolder&)>& setUp = {}) {
    long steps = 0;
    for (long at = 1; at < 200; ++at) {
      SCOPED_TRACE(arguments + " killed at step " + std::to_string(at));
      TestFolder root;
      prepare(root);
      if (setUp) setUp(root);
      for (const std::string& earlier : before) ASSERT_EQ(launch(root, earlier, 0).code, 0) << root.read("out");
      const Exit killed = launch(root, arguments, at);
      if (!killed.killed) {
        ASSERT_EQ(killed.code, 0) << root.read("out");
        finished(root, false);
        break;
      }
      ++steps;
      EXPECT_EQ(problems(root.path()), "");
      if (root.exists("versions/1.0/launcher/Kemlin.exe")) {
        const std::string program = root.read("Kemlin.exe");
        EXPECT_TRUE(program == "#!/bin/sh\n# launcher 1.0\n" || program == "#!/bin/sh\n# launcher 1.1\n")
            << "the program must stay whole: " << program;
      }
      const Exit rerun = launch(root, arguments, 0);
      ASSERT_EQ(rerun.code, 0) << root.read("out");
      EXPECT_EQ(problems(root.path()), "");
      finished(root, true);
    }
    EXPECT_GT(steps, 2) << arguments << " made too few changes to be tested";
  }

  std::string program10_ = sample(50000, 30);
  std::string dataA_ = sample(400000, 31);
  std::string dataB_ = sample(100000, 32);
  nlohmann::json files10_;
  nlohmann::json files11_;
  Depot depot_{"sha256", "/depot"};
  ktuf::testing::Repository repo_;
  std::string rootText_;
};

TEST_F(UpdateKill, StageSurvivesAKillAtEveryStep) {
  killEachStep(stageArguments(), {}, [&](const TestFolder& root, bool) {
    EXPECT_EQ(nlohmann::json::parse(root.read("staging/1.1/.complete")), files11_);
    EXPECT_EQ(readCurrent(root.path()), "1.0");
    EXPECT_EQ(problems(root.path()), "");
  });
}

TEST_F(UpdateKill, CommitSurvivesAKillAtEveryStep) {
  killEachStep("commit --version 1.1", {stageArguments()}, [&](const TestFolder& root, bool wasKilled) {
    EXPECT_EQ(readCurrent(root.path()), "1.1");
    std::set<std::string> versions;
    for (const auto& entry : fs::directory_iterator(root.at("versions"))) {
      versions.insert(entry.path().filename().string());
    }
    // A kill after `current` moved leaves the sweep of older versions to the next commit, but
    // nothing set aside survives the rerun.
    if (wasKilled) versions.erase("0.9");
    EXPECT_EQ(versions, (std::set<std::string>{"1.0", "1.1"}));
    EXPECT_TRUE(installed(root.path(), "1.1").has_value());
  });
}

TEST_F(UpdateKill, RollbackSurvivesAKillAtEveryStep) {
  killEachStep("rollback", {}, [&](const TestFolder& root, bool) {
    // A rerun after a kill that already moved `current` rolls back once more, to 1.0.
    const std::string current = readCurrent(root.path());
    EXPECT_TRUE(current == "0.9" || current == "1.0") << current;
    EXPECT_NE(root.read("bad").find("1.0\n"), std::string::npos);
  });
}

TEST_F(UpdateKill, SelfUpdateSurvivesAKillAtEveryStep) {
  const std::string fresh = "#!/bin/sh\n# launcher 1.1\n";
  const std::string old = "#!/bin/sh\n# launcher 1.0\n";
  const auto setUp = [&](const TestFolder& root) {
    const nlohmann::json files{{"files/launcher/Kemlin.exe",
                                {{"length", fresh.size()}, {"hashes", {{"sha256", Depot::sha256(fresh)}}}}},
                               {"files/kemlin.exe", {{"length", 10}, {"hashes", {{"sha256", Depot::sha256("#!/bin/sh\n")}}}}}};
    root.write("versions/1.0/launcher/Kemlin.exe", fresh);
    root.write("versions/1.0/kemlin.exe", "#!/bin/sh\n");
    ::chmod(root.at("versions/1.0/kemlin.exe").c_str(), 0755);
    root.write("versions/1.0/.complete", files.dump());
    root.write("Kemlin.exe", old);
  };
  // After a kill the program is whole, old or new; the rerun leaves the new one.
  killEachStep("", {}, [&](const TestFolder& root, bool) {
    EXPECT_EQ(root.read("Kemlin.exe"), fresh);
    EXPECT_FALSE(root.exists("Kemlin.exe.new"));
  }, setUp);
}

TEST_F(UpdateKill, GuardSurvivesAKillAtEveryStep) {
  const auto setUp = [&](const TestFolder& root) {
    const std::string game = "#!/bin/sh\n";
    const nlohmann::json files{{"files/kemlin.exe", {{"length", game.size()}, {"hashes", {{"sha256", Depot::sha256(game)}}}}}};
    for (const char* version : {"0.9", "1.0"}) {
      const std::string folder = std::string("versions/") + version + "/";
      fs::remove_all(root.at(folder));
      root.write(folder + "kemlin.exe", game);
      ::chmod(root.at(folder + "kemlin.exe").c_str(), 0755);
      root.write(folder + ".complete", files.dump());
    }
    root.write("versions/0.9/.healthy", "");
    root.write("versions/1.0/.launches", "2\n");
  };
  // 1.0 failed twice: the guard marks it bad and goes back to 0.9, which then runs.
  killEachStep("", {}, [&](const TestFolder& root, bool) {
    EXPECT_EQ(readCurrent(root.path()), "0.9");
    EXPECT_NE(root.read("bad").find("1.0\n"), std::string::npos);
  }, setUp);
}

}  // namespace
}  // namespace kemlin::update
