#include "tools/update/stage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "tools/update/install.h"
#include "tools/update/root.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

namespace kemlin::update {
namespace {

using testing::Depot;
using testing::TestFolder;
using testing::TestServer;

using testing::sample;

struct StageRun {
  Status status;
  std::vector<nlohmann::json> events;
};

StoreSettings quickRetries() {
  StoreSettings settings;
  settings.retryUnit = std::chrono::milliseconds(1);
  return settings;
}

StageRun runStage(const TestFolder& root, const std::string& depot, const Releases& releases,
             const std::string& version = {}) {
  Opts opts;
  opts.root = root.path();
  opts.depot = depot;
  opts.channel = "stable";
  opts.version = version;
  std::ostringstream out;
  EventWriter events(&out);
  StageRun run;
  run.status = stage(opts, events, [&](const Opts&) { return releases; }, quickRetries());
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) run.events.push_back(nlohmann::json::parse(line));
  return run;
}

Releases release(const std::string& version, const nlohmann::json& files) {
  Releases releases;
  releases["next"].version = version;
  releases["next"].files = files;
  return releases;
}

class UpdateStage : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateStage, BuildsFromTheStoreThenSeedsAndLinksTheNextVersion) {
  Depot depot(GetParam());
  const std::string program = sample(90000, 1);
  const std::string dataA = sample(600000, 2);
  const std::string dataB = sample(200000, 3);
  const nlohmann::json first{{"files/kemlin.exe", depot.add(program, "boot", true)},
                             {"files/data/a.bin", depot.add(dataA)},
                             {"files/data/b.bin", depot.add(dataB)}};
  TestFolder root;
  StageRun run = runStage(root, depot.url(), release("1.0", first));
  ASSERT_FALSE(run.status) << run.status->message;
  ASSERT_EQ(run.events.size(), 4U);
  const char* order[] = {"files/kemlin.exe", "files/data/a.bin", "files/data/b.bin"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.events[i]["event"], "progress");
    EXPECT_EQ(run.events[i]["file"], order[i]);
    EXPECT_EQ(run.events[i]["done"], i + 1);
    EXPECT_EQ(run.events[i]["total"], 3);
    EXPECT_EQ(run.events[i]["boot_ready"], true);
    EXPECT_GT(run.events[i]["chunks_from_store"], 0);
    EXPECT_EQ(run.events[i]["chunks_from_seed"], 0);
  }
  EXPECT_EQ(run.events[3], (nlohmann::json{{"event", "staged"}, {"version", "1.0"}, {"restart", true}}));
  EXPECT_TRUE(root.read("staging/1.0/kemlin.exe") == program);
  EXPECT_TRUE(root.read("staging/1.0/data/a.bin") == dataA);
  EXPECT_TRUE(root.read("staging/1.0/data/b.bin") == dataB);
  EXPECT_EQ(nlohmann::json::parse(root.read("staging/1.0/.complete")), first);

  Opts opts;
  opts.root = root.path();
  opts.version = "1.0";
  std::ostringstream ignored;
  EventWriter sink(&ignored);
  ASSERT_FALSE(commit(opts, sink));

  // 1.1 changes a.bin in its middle only; the program and b.bin are the same.
  std::string changed = dataA;
  changed.replace(300000, 5000, sample(5000, 9));
  nlohmann::json second = first;
  second["files/data/a.bin"] = depot.add(changed);
  run = runStage(root, depot.url(), release("1.1", second));
  ASSERT_FALSE(run.status) << run.status->message;
  ASSERT_EQ(run.events.size(), 4U);
  EXPECT_EQ(run.events[0]["linked"], true);
  EXPECT_GT(run.events[1]["chunks_from_seed"], 0);
  EXPECT_GT(run.events[1]["chunks_from_store"], 0);
  EXPECT_EQ(run.events[2]["linked"], true);
  EXPECT_EQ(run.events[3], (nlohmann::json{{"event", "staged"}, {"version", "1.1"}, {"restart", false}}));
  EXPECT_TRUE(root.read("staging/1.1/data/a.bin") == changed);

  // Staging an installed version reports at once.
  run = runStage(root, depot.url(), release("1.0", first));
  ASSERT_FALSE(run.status);
  ASSERT_EQ(run.events.size(), 1U);
  EXPECT_EQ(run.events[0]["event"], "complete");
}

INSTANTIATE_TEST_SUITE_P(Digests, UpdateStage, ::testing::Values("sha256", "sha512-256"));

TEST(UpdateStageFailures, RefusesBadIndexesHashesPathsAndVersions) {
  Depot depot("sha256");
  const std::string bytes = sample(100000, 4);
  const nlohmann::json good = depot.add(bytes);
  nlohmann::json wrongHash = good;
  wrongHash["hashes"]["sha256"] = std::string(64, 'a');
  nlohmann::json tampered = good;
  const std::string name = good["custom"]["caibx"];
  tampered["custom"]["caibx"] = "b" + name.substr(1);
  depot.server().set("/indexes/" + tampered["custom"]["caibx"].get<std::string>() + ".caibx",
                     {200, "x", 0, {}});
  nlohmann::json missing = good;
  missing["custom"]["caibx"] = std::string(64, 'c');
  const struct {
    const char* case_;
    nlohmann::json files;
    std::string version;
    std::string message;
  } cases[] = {
      {"tampered index", {{"files/a", tampered}}, "", "files/a: index " + tampered["custom"]["caibx"].get<std::string>() + ": hash mismatch"},
      {"wrong hash", {{"files/a", wrongHash}}, "", "files/a: sha256 " + Depot::sha256(bytes) + ", want " + std::string(64, 'a')},
      {"missing index", {{"files/a", missing}}, "", "files/a: index " + std::string(64, 'c') + ": object does not exist: " + depot.url() + "/indexes/" + std::string(64, 'c') + ".caibx"},
      {"climbs out", {{"files/../x", good}}, "", "unsafe target files/../x"},
      {"climbs out later", {{"files/a/../../x", good}}, "", "unsafe target files/a/../../x"},
      {"absolute", {{"files//etc/x", good}}, "", "unsafe target files//etc/x"},
      {"device", {{"files/nul.txt", good}}, "", "unsafe target files/nul.txt"},
      {"not signed", {{"files/a", good}}, "3.0", "version 3.0 is not signed on stable (next 1.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    TestFolder root;
    const StageRun run = runStage(root, depot.url(), release("1.0", c.files), c.version);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.status->message, c.message);
    EXPECT_FALSE(root.exists("staging/1.0/.complete"));
    EXPECT_FALSE(root.exists("staging/1.0/a.part"));
  }
  TestFolder root;
  const StageRun run = runStage(root, depot.url(), release("../1", {{"files/a", good}}));
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->message, "version \"../1\" is no version name");
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/1"));
}

TEST(UpdateStageFailures, RetriesServerErrorsFiveTimesInAll) {
  Depot depot("sha256");
  const std::string bytes = sample(50000, 5);
  const nlohmann::json meta = depot.add(bytes);
  const std::string path = "/indexes/" + meta["custom"]["caibx"].get<std::string>() + ".caibx";
  const TestServer::Answer real{200, depot.lastIndex(), 0, {}};
  const TestServer::Answer busy{503, "busy", 0, {}};
  {
    depot.server().script(path, {busy, {500, "oops", 0, {}}, real});
    TestFolder root;
    const StageRun run = runStage(root, depot.url(), release("1.0", {{"files/a", meta}}));
    ASSERT_FALSE(run.status) << run.status->message;
    EXPECT_TRUE(root.read("staging/1.0/a") == bytes);
  }
  {
    depot.server().script(path, {busy, busy, busy, busy, busy, real});
    TestFolder root;
    const StageRun run = runStage(root, depot.url(), release("1.0", {{"files/a", meta}}));
    ASSERT_TRUE(run.status);
    EXPECT_NE(run.status->message.find("unexpected status code 503 from " + depot.url() + path), std::string::npos)
        << run.status->message;
  }
  {
    depot.server().script(path, {{418, "teapot", 0, {}}, real});
    TestFolder root;
    const StageRun run = runStage(root, depot.url(), release("1.0", {{"files/a", meta}}));
    ASSERT_TRUE(run.status);
    EXPECT_NE(run.status->message.find("unexpected status code 418"), std::string::npos) << run.status->message;
  }
}

TEST(UpdateStageRepair, RebuildsMissingFilesInPlaceAndKeepsRightSizedOnes) {
  Depot depot("sha256");
  const std::string program = sample(40000, 6);
  const std::string data = sample(80000, 7);
  const nlohmann::json files{{"files/kemlin.exe", depot.add(program, "boot", true)},
                             {"files/data.bin", depot.add(data)}};
  TestFolder root;
  root.write("current", "1.0\n");
  // No .complete: the version reads as not installed; the boot file is missing.
  const std::string sameSizeOtherContent(data.size(), 'z');
  root.write("versions/1.0/data.bin", sameSizeOtherContent);
  const StageRun run = runStage(root, depot.url(), release("1.0", files));
  ASSERT_FALSE(run.status) << run.status->message;
  ASSERT_EQ(run.events.size(), 3U);
  EXPECT_GT(run.events[0]["chunks_from_store"], 0);
  EXPECT_FALSE(run.events[1].contains("chunks_from_store"));
  EXPECT_EQ(run.events[2], (nlohmann::json{{"event", "complete"}, {"version", "1.0"}}));
  EXPECT_TRUE(root.read("versions/1.0/kemlin.exe") == program);
  EXPECT_TRUE(root.read("versions/1.0/data.bin") == sameSizeOtherContent);
  EXPECT_TRUE(installed(root.path(), "1.0").has_value());
}

TEST(UpdateStagePaths, LocalPaths) {
  const struct {
    const char* path;
    bool local;
  } cases[] = {
      {"a", true}, {"a/b.txt", true}, {"a/../b", true}, {"./a", true}, {"", false}, {"..", false},
      {"../a", false}, {"a/../..", false}, {"a/../../b", false}, {"/a", false}, {"\\a", false},
      {"c:a", false}, {"a\\..\\..\\b", false}, {"CON", false}, {"aux.log", false}, {"a/com1", false},
      {"lpt9.txt", false}, {"com10", true}, {"console", true}, {".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalPath(c.path), c.local) << c.path;
}

}  // namespace
}  // namespace kemlin::update
