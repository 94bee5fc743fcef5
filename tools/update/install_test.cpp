#include "tools/update/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tools/update/root.h"
#include "tools/update/test_folder.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;

std::string fileList(const std::string& codeSha) {
  return R"({"files/kemlin.exe":{"length":3,"hashes":{"sha256":")" + codeSha +
         R"("},"custom":{"group":"boot","code":true}},"files/data.bin":{"length":1,"hashes":{"sha256":"cc"}}})";
}

std::set<std::string> entries(const TestFolder& root, const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root.at(folder), error), end; !error && it != end;
       it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

struct Result {
  Status status;
  std::string out;
};

Result runCommit(const TestFolder& root, const std::string& version) {
  Opts opts;
  opts.root = root.path();
  opts.version = version;
  std::ostringstream out;
  EventWriter events(&out);
  Result result;
  result.status = commit(opts, events);
  result.out = out.str();
  return result;
}

TEST(UpdateSame, NeedsBothWithEqualLengthAndHash) {
  const auto a = nlohmann::json::parse(R"({"length":3,"hashes":{"sha256":"AB"}})");
  const auto b = nlohmann::json::parse(R"({"length":3,"hashes":{"sha256":"ab"}})");
  const auto longer = nlohmann::json::parse(R"({"length":4,"hashes":{"sha256":"ab"}})");
  const auto other = nlohmann::json::parse(R"({"length":3,"hashes":{"sha256":"ac"}})");
  const auto noHash = nlohmann::json::parse(R"({"length":3})");
  EXPECT_TRUE(same(&a, &b));
  EXPECT_FALSE(same(&a, &longer));
  EXPECT_FALSE(same(&a, &other));
  EXPECT_FALSE(same(&a, nullptr));
  EXPECT_FALSE(same(nullptr, &b));
  EXPECT_FALSE(same(&a, &noHash));
  EXPECT_TRUE(same(&noHash, &noHash));
}

TEST(UpdateRestart, OnlyChangedCodeOrNoOldVersion) {
  const auto files = nlohmann::json::parse(fileList("aa"));
  auto contentChanged = files;
  contentChanged["files/data.bin"]["hashes"]["sha256"] = "dd";
  const auto codeChanged = nlohmann::json::parse(fileList("bb"));
  EXPECT_FALSE(restart(files, contentChanged));
  EXPECT_TRUE(restart(files, codeChanged));
  EXPECT_TRUE(restart(std::nullopt, files));
  EXPECT_FALSE(restart(files, files));
}

TEST(UpdateCommit, MovesTheStagedVersionInAndKeepsOnlyItAndTheReplacedOne) {
  TestFolder root;
  root.write("versions/1.0/.complete", fileList("aa"));
  root.write("versions/0.9/.complete", fileList("aa"));
  root.write("versions/0.8/kemlin.exe", "half");  // never installed
  root.write("versions/.0.7.removing/x", "left by a kill");
  root.write("current", "1.0\n");
  root.write("staging/1.1/.complete", fileList("bb"));
  root.write("staging/1.1/kemlin.exe", "new");
  root.write("staging/1.2/.complete", fileList("bb"));

  const Result result = runCommit(root, "1.1");
  ASSERT_FALSE(result.status) << result.status->message;
  EXPECT_EQ(result.out, "{\"event\":\"committed\",\"restart\":true,\"version\":\"1.1\"}\n");
  EXPECT_EQ(readCurrent(root.path()), "1.1");
  EXPECT_EQ(entries(root, "versions"), (std::set<std::string>{"1.0", "1.1"}));
  EXPECT_EQ(root.read("versions/1.1/kemlin.exe"), "new");
  EXPECT_EQ(entries(root, "staging"), (std::set<std::string>{"1.2"}));
}

TEST(UpdateCommit, InstalledVersionBecomesCurrentWithoutMoving) {
  TestFolder root;
  root.write("versions/1.0/.complete", fileList("aa"));
  root.write("versions/0.9/.complete", fileList("aa"));
  root.write("versions/0.8/.complete", fileList("aa"));
  root.write("current", "1.0\n");
  root.write("staging/0.9/.complete", "{}");  // ignored: 0.9 is installed

  const Result result = runCommit(root, "0.9");
  ASSERT_FALSE(result.status) << result.status->message;
  EXPECT_EQ(result.out, "{\"event\":\"committed\",\"restart\":false,\"version\":\"0.9\"}\n");
  EXPECT_EQ(readCurrent(root.path()), "0.9");
  EXPECT_EQ(entries(root, "versions"), (std::set<std::string>{"0.9", "1.0"}));
  EXPECT_TRUE(root.exists("staging/0.9/.complete"));
}

TEST(UpdateCommit, FirstCommitOnAnEmptyRootRestartsAndReplacesAHalfFolder) {
  TestFolder root;
  root.write("staging/1.0/.complete", fileList("aa"));
  root.write("versions/1.0/stale", "from an interrupted move");
  const Result result = runCommit(root, "1.0");
  ASSERT_FALSE(result.status) << result.status->message;
  EXPECT_EQ(result.out, "{\"event\":\"committed\",\"restart\":true,\"version\":\"1.0\"}\n");
  EXPECT_EQ(entries(root, "versions"), (std::set<std::string>{"1.0"}));
  EXPECT_FALSE(root.exists("versions/1.0/stale"));
  EXPECT_TRUE(installed(root.path(), "1.0").has_value());
}

TEST(UpdateCommit, RefusesWhatIsNotStaged) {
  TestFolder root;
  root.write("versions/1.0/.complete", fileList("aa"));
  root.write("current", "1.0\n");
  root.write("staging/1.1/kemlin.exe", "no marker yet");
  const struct {
    const char* version;
    const char* message;
  } cases[] = {
      {"", "commit needs --version"},
      {"1.1", "version 1.1 is not staged"},
      {"2.0", "version 2.0 is not staged"},
      {"../1.0", "version ../1.0 is not staged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const Result result = runCommit(root, c.version);
    ASSERT_TRUE(result.status);
    EXPECT_EQ(result.status->message, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readCurrent(root.path()), "1.0");
    EXPECT_TRUE(root.exists("staging/1.1/kemlin.exe"));
  }
}

}  // namespace
}  // namespace kemlin::update
