#include "tools/update/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/update/test_folder.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;

const char* kComplete =
    R"({"files/kemlin.exe":{"length":3,"hashes":{"sha256":"ab"},"custom":{"group":"boot"}}})";

void install(const TestFolder& root, const std::string& version, bool isHealthy) {
  root.write("versions/" + version + "/.complete", kComplete);
  if (isHealthy) root.write("versions/" + version + "/.healthy", "");
}

TEST(UpdateVersionOrder, ComparesPartsAsNumbersOrText) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},  {"1.9", "1.10", false}, {"1.2.1", "1.2", true},
      {"1.2", "1.2", false},  {"1.2.0", "1.2", true}, {"1.2", "1.2.0", false},
      {"1.x", "1.y", false},  {"1.y", "1.x", true},   {"2", "1.99", true},
  };
  for (const Case& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateInstallRoot, InstalledNeedsAValidCompleteFile) {
  TestFolder root;
  install(root, "0.1", false);
  const auto list = installed(root.path(), "0.1");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["files/kemlin.exe"]["length"], 3);
  root.write("versions/0.2/.complete", "{not json");
  root.write("versions/0.3/.complete", "[]");
  root.write("versions/0.4/.complete", R"({"files/a":{"length":"x","hashes":{}}})");
  for (const char* version : {"0.2", "0.3", "0.4", "0.5", ""}) {
    EXPECT_FALSE(installed(root.path(), version)) << version;
  }
}

TEST(UpdateInstallRoot, MissingFilesReadAsEmpty) {
  TestFolder root;
  EXPECT_EQ(readCurrent(root.path()), "");
  EXPECT_TRUE(badVersions(root.path()).empty());
  EXPECT_EQ(launches(root.path(), "0.1"), 0);
  EXPECT_EQ(readPin(root.path()), "");
  root.write("current", "  0.2\r\n");
  root.write("bad", "0.1\n\n  0.3 \n0.1\n");
  root.write("versions/0.2/.launches", " 7\n");
  root.write("versions/0.3/.launches", "seven\n");
  EXPECT_EQ(readCurrent(root.path()), "0.2");
  EXPECT_EQ(badVersions(root.path()), (std::set<std::string>{"0.1", "0.3"}));
  EXPECT_EQ(launches(root.path(), "0.2"), 7);
  EXPECT_EQ(launches(root.path(), "0.3"), 0);
}

TEST(UpdateInstallRoot, PinMustBeAVersionName) {
  TestFolder root;
  root.write("pin", "latest\n");
  EXPECT_EQ(readPin(root.path()), "");
  root.write("pin", "0.1.500\n");
  EXPECT_EQ(readPin(root.path()), "0.1.500");
}

TEST(UpdateInstallRoot, WriteCurrentReplacesThroughATemporaryFile) {
  TestFolder root;
  ASSERT_FALSE(writeCurrent(root.path(), "0.3"));
  EXPECT_EQ(root.read("current"), "0.3\n");
  EXPECT_FALSE(root.exists("current.tmp"));
  EXPECT_TRUE(writeCurrent(root.at("missing"), "0.3"));
}

TEST(UpdateInstallRoot, FallbackPicksTheNewestHealthyOther) {
  TestFolder root;
  install(root, "0.1.9", true);
  install(root, "0.1.10", true);
  install(root, "0.2", true);
  install(root, "0.3", false);
  EXPECT_EQ(fallback(root.path(), "0.2"), "0.1.10");
  EXPECT_EQ(fallback(root.path(), "0.1.10"), "0.2");
  EXPECT_EQ(fallback(root.path(), "0.2", false), "0.3");
}

TEST(UpdateInstallRoot, FolderNamesThatAreNoVersionAreSkipped) {
  TestFolder root;
  install(root, "0.1", true);
  install(root, "9.9-evil", true);
  install(root, "latest", true);
  EXPECT_EQ(fallback(root.path(), "0.2"), "0.1");
}

struct Launch {
  std::string ran;
  std::string err;
};

Launch guardedLaunch(const TestFolder& root) {
  std::ostringstream err;
  Launch launch;
  launch.ran = guard(root.path(), readCurrent(root.path()), err);
  launch.err = err.str();
  return launch;
}

TEST(UpdateGuard, FallsBackAfterTwoUnhealthyLaunches) {
  TestFolder root;
  install(root, "0.1.9", true);
  install(root, "0.1.10", true);
  install(root, "0.2", false);
  root.write("current", "0.2\n");

  const Launch first = guardedLaunch(root);
  EXPECT_EQ(first.ran, "0.2");
  EXPECT_EQ(root.read("versions/0.2/.launches"), "1\n");
  const Launch second = guardedLaunch(root);
  EXPECT_EQ(second.ran, "0.2");
  EXPECT_EQ(root.read("versions/0.2/.launches"), "2\n");
  EXPECT_EQ(first.err + second.err, "");

  const Launch third = guardedLaunch(root);
  EXPECT_EQ(third.ran, "0.1.10");
  EXPECT_EQ(third.err, "kemlin: 0.2 failed 2 runs on this PC, back to 0.1.10\n");
  EXPECT_EQ(root.read("bad"), "0.2\n");
  EXPECT_EQ(root.read("current"), "0.1.10\n");
  EXPECT_EQ(root.read("versions/0.2/.launches"), "2\n");
  EXPECT_FALSE(root.exists("versions/0.1.10/.launches"));
}

TEST(UpdateGuard, KeepsCountingWithoutAHealthyFallback) {
  TestFolder root;
  install(root, "0.1", false);
  install(root, "0.2", false);
  root.write("current", "0.2\n");
  for (int i = 1; i <= 4; ++i) {
    const Launch launch = guardedLaunch(root);
    EXPECT_EQ(launch.ran, "0.2");
    EXPECT_EQ(launch.err, "");
    EXPECT_EQ(root.read("versions/0.2/.launches"), std::to_string(i) + "\n");
  }
  EXPECT_FALSE(root.exists("bad"));
}

TEST(UpdateGuard, HealthyMissingOrNonVersionCurrentIsLeftAlone) {
  TestFolder root;
  install(root, "0.1", true);
  std::ostringstream err;
  EXPECT_EQ(guard(root.path(), "0.1", err), "0.1");
  EXPECT_EQ(guard(root.path(), "0.7", err), "0.7");
  EXPECT_EQ(guard(root.path(), "", err), "");
  EXPECT_FALSE(root.exists("versions/0.1/.launches"));
  EXPECT_FALSE(root.exists("versions/0.7"));
  // A current naming a folder outside the root writes nothing there.
  root.write("outside/.keep", "");
  EXPECT_EQ(guard(root.at("versions"), "../outside", err), "../outside");
  EXPECT_FALSE(root.exists("outside/.launches"));
}

TEST(UpdateGuard, FailedRollbackIsReportedAndTheVersionStillRuns) {
  TestFolder root;
  install(root, "0.1", true);
  install(root, "0.2", false);
  root.write("versions/0.2/.launches", "2\n");
  // `current` cannot be replaced: a folder holds its temporary name.
  std::filesystem::create_directories(root.at("current.tmp/x"));
  std::ostringstream err;
  EXPECT_EQ(guard(root.path(), "0.2", err), "0.2");
  EXPECT_EQ(err.str().rfind("kemlin: rolling back from 0.2 failed: ", 0), 0u) << err.str();
  EXPECT_EQ(root.read("versions/0.2/.launches"), "3\n");
}

struct Rolled {
  Status status;
  std::string out;
};

Rolled runRollback(const TestFolder& root) {
  std::ostringstream out;
  EventWriter events(&out);
  Opts opts;
  opts.root = root.path();
  Rolled rolled;
  rolled.status = rollback(opts, events);
  rolled.out = out.str();
  return rolled;
}

TEST(UpdateRollback, MovesToTheHealthyFallbackAndMarksCurrentBad) {
  TestFolder root;
  install(root, "0.1", true);
  install(root, "0.2", true);
  install(root, "0.3", false);
  root.write("current", "0.3\n");
  const Rolled rolled = runRollback(root);
  ASSERT_FALSE(rolled.status) << rolled.status->message;
  EXPECT_EQ(rolled.out, "{\"event\":\"rolled_back\",\"from\":\"0.3\",\"to\":\"0.2\"}\n");
  EXPECT_EQ(root.read("current"), "0.2\n");
  EXPECT_EQ(root.read("bad"), "0.3\n");
}

TEST(UpdateRollback, TakesAnUnhealthyVersionWhenNoHealthyOneIsLeft) {
  TestFolder root;
  install(root, "0.1", false);
  install(root, "0.2", false);
  root.write("current", "0.1\n");
  const Rolled rolled = runRollback(root);
  ASSERT_FALSE(rolled.status);
  EXPECT_EQ(root.read("current"), "0.2\n");
}

TEST(UpdateRollback, OnlyOneInstalledVersionFailsNamingIt) {
  TestFolder root;
  install(root, "0.2", true);
  root.write("current", "0.2\n");
  const Rolled rolled = runRollback(root);
  ASSERT_TRUE(rolled.status);
  EXPECT_EQ(rolled.status->message, "no other installed version to roll back to from \"0.2\"");
  EXPECT_EQ(rolled.out, "");
  EXPECT_FALSE(root.exists("bad"));
}

TEST(UpdateRollback, EmptyCurrentTakesTheOnlyVersion) {
  TestFolder root;
  install(root, "0.2", false);
  const Rolled rolled = runRollback(root);
  ASSERT_FALSE(rolled.status);
  EXPECT_EQ(rolled.out, "{\"event\":\"rolled_back\",\"from\":\"\",\"to\":\"0.2\"}\n");
  EXPECT_FALSE(root.exists("bad"));
}

TEST(UpdateInstallId, KeptWhenWholeReplacedWhenShort) {
  TestFolder data;
  const std::string first = installID(data.at("nested/KemlinData"));
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  EXPECT_EQ(data.read("nested/KemlinData/install-id"), first + "\n");
  EXPECT_EQ(installID(data.at("nested/KemlinData")), first);

  const std::string shortId(35, 'a');
  data.write("d/install-id", shortId + "\n");
  const std::string replaced = installID(data.at("d"));
  EXPECT_NE(replaced, shortId);
  EXPECT_EQ(replaced.size(), 36u);
  EXPECT_EQ(data.read("d/install-id"), replaced + "\n");
  EXPECT_NE(replaced, first);
}

TEST(UpdateChannel, StoredNameOrStableOrTheOldLayoutMovedToDev) {
  TestFolder root;
  EXPECT_EQ(storedChannel(root.path()), "stable");
  root.write("channel", "Beta\n");
  EXPECT_EQ(storedChannel(root.path()), "stable");
  root.write("channel", "beta\n");
  EXPECT_EQ(storedChannel(root.path()), "beta");

  TestFolder old;
  old.write("tuf/root.json", "R");
  old.write("tuf/timestamp.json", "T");
  old.write("tuf/stable/root.json", "S");
  EXPECT_EQ(storedChannel(old.path()), "dev");
  EXPECT_EQ(old.read("channel"), "dev\n");
  EXPECT_EQ(old.read("tuf/dev/root.json"), "R");
  EXPECT_EQ(old.read("tuf/dev/timestamp.json"), "T");
  EXPECT_FALSE(old.exists("tuf/root.json"));
  EXPECT_EQ(old.read("tuf/stable/root.json"), "S");
  EXPECT_EQ(storedChannel(old.path()), "dev");
}

}  // namespace
}  // namespace kemlin::update
