#include "tools/update/release.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tools/update/test_folder.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;

nlohmann::json targets(double percent, const std::string& salt, bool withPrevious) {
  nlohmann::json t = {
      {"release.json",
       {{"length", 2},
        {"hashes", {{"sha256", "00"}}},
        {"custom", {{"Version", "0.3"}, {"ROLLOUT", {{"percent", percent}, {"salt", salt}}}}}}},
      {"files/kemlin.exe",
       {{"length", 5}, {"hashes", {{"sha256", "aa"}}}, {"custom", {{"group", "boot"}, {"code", true}}}}},
      {"other/x", {{"length", 1}, {"hashes", {{"sha256", "bb"}}}}},
  };
  if (withPrevious) {
    t["previous/release.json"] = {{"length", 2},
                                  {"hashes", {{"sha256", "01"}}},
                                  {"custom", {{"version", "0.2"}}}};
    t["previous/files/kemlin.exe"] = {{"length", 4}, {"hashes", {{"sha256", "cc"}}}};
  }
  return t;
}

Releases parsed(const nlohmann::json& t) {
  auto result = releasesFromTargets(t);
  EXPECT_TRUE(std::holds_alternative<Releases>(result));
  return std::get<Releases>(result);
}

// SHA-256 by the system's own tool, so the bucket is not checked against itself.
std::uint64_t bucketBySha256sum(const std::string& text) {
  TestFolder folder;
  folder.write("in", text);
  std::FILE* pipe = ::popen(("sha256sum " + folder.at("in")).c_str(), "r");
  char hex[17] = {};
  const std::size_t n = pipe != nullptr ? std::fread(hex, 1, 16, pipe) : 0;
  if (pipe != nullptr) ::pclose(pipe);
  EXPECT_EQ(n, 16u);
  return std::stoull(hex, nullptr, 16) % 10000;
}

TEST(UpdateRelease, TargetsBecomeNextAndPrevious) {
  const Releases releases = parsed(targets(50, "s", true));
  ASSERT_EQ(releases.size(), 2u);
  const Release& next = releases.at("next");
  EXPECT_EQ(next.version, "0.3");
  ASSERT_TRUE(next.rollout && next.rollout->percent);
  EXPECT_EQ(*next.rollout->percent, 50);
  EXPECT_EQ(next.rollout->salt, "s");
  EXPECT_EQ(next.files.size(), 1u);
  EXPECT_EQ(next.files["files/kemlin.exe"]["length"], 5);
  const Release& previous = releases.at("previous");
  EXPECT_EQ(previous.version, "0.2");
  EXPECT_FALSE(previous.rollout);
  EXPECT_EQ(previous.files["files/kemlin.exe"]["length"], 4);

  const Custom custom = customOf(next.files["files/kemlin.exe"]);
  EXPECT_EQ(custom.group, "boot");
  EXPECT_TRUE(custom.code);
  EXPECT_EQ(customOf(nlohmann::json{{"custom", "x"}}).version, "");
}

TEST(UpdateRelease, NoReleaseJsonIsAnError) {
  nlohmann::json t = targets(50, "s", true);
  t.erase("release.json");
  auto result = releasesFromTargets(t);
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).message, "tuf: targets have no release.json");
}

TEST(UpdateRelease, OfferFollowsTheBucket) {
  const std::string salt = "salt-1";
  int nextCount = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    const Offer o = offer(parsed(targets(12.5, salt, true)), id);
    EXPECT_EQ(o.percent, 12.5);
    if (i < 20) {
      const bool expectNext = bucketBySha256sum(id + salt) < 1250;
      EXPECT_EQ(o.version, expectNext ? "0.3" : "0.2") << id;
    }
    nextCount += o.version == "0.3" ? 1 : 0;
  }
  // About one in eight; far from all or none.
  EXPECT_GT(nextCount, 5);
  EXPECT_LT(nextCount, 60);
}

TEST(UpdateRelease, PercentClampedMissingAndNoPrevious) {
  const std::string id = "5b7c7e0a-58a2-4d7e-9b0c-0d3f0ad1c111";
  EXPECT_EQ(offer(parsed(targets(150, "s", true)), id).percent, 100);
  EXPECT_EQ(offer(parsed(targets(150, "s", true)), id).version, "0.3");
  EXPECT_EQ(offer(parsed(targets(-5, "s", true)), id).percent, 0);
  EXPECT_EQ(offer(parsed(targets(-5, "s", true)), id).version, "0.2");
  EXPECT_EQ(offer(parsed(targets(0, "s", false)), id).version, "0.3");
  nlohmann::json missing = targets(0, "s", true);
  missing["release.json"]["custom"]["ROLLOUT"].erase("percent");
  EXPECT_EQ(offer(parsed(missing), id).percent, 100);
  EXPECT_EQ(offer(parsed(missing), id).version, "0.3");
}

TEST(UpdateRelease, BadVersionsAreTakenOut) {
  const Releases releases = parsed(targets(100, "s", true));
  EXPECT_EQ(withoutBad("0.3", releases, {}, "0.1"), "0.3");
  EXPECT_EQ(withoutBad("0.3", releases, {"0.3"}, "0.1"), "0.2");
  EXPECT_EQ(withoutBad("0.3", releases, {"0.3", "0.2"}, "0.1"), "0.1");
  EXPECT_EQ(withoutBad("0.3", parsed(targets(100, "s", false)), {"0.3"}, "0.1"), "0.1");
}

TEST(UpdateRelease, CheckPrintsTheOfferAndTheInstall) {
  TestFolder root;
  root.write("versions/0.2/.complete", "{}");
  root.write("current", "0.2\n");
  root.write("data/install-id", "11111111-2222-4333-8444-555555555555\n");
  Opts opts;
  opts.root = root.path();
  opts.data = root.at("data");
  std::ostringstream out;
  EventWriter events(&out);
  const auto source = [](const Opts&) -> std::variant<Releases, Error> {
    return parsed(targets(100, "s", true));
  };
  ASSERT_FALSE(check(opts, events, source));
  EXPECT_EQ(out.str(),
            "{\"complete\":true,\"current\":\"0.2\",\"event\":\"check\",\"install_id\":"
            "\"11111111-2222-4333-8444-555555555555\",\"next\":\"0.3\",\"offer\":\"0.3\","
            "\"previous\":\"0.2\",\"rollout_percent\":100}\n");

  const auto failing = [](const Opts&) -> std::variant<Releases, Error> {
    return makeError("tuf: down");
  };
  const Status status = check(opts, events, failing);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "tuf: down");
}

}  // namespace
}  // namespace kemlin::update
