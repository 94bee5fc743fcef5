#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/ktuf/api/ktuf.h"
#include "libs/ktuf/testing/repository.h"
#include "libs/testkit/api/testkit.h"

namespace ktuf {
namespace {

using testing::Repository;
using testing::signMetadata;
using testing::TestKey;

class TufClient : public ::testing::Test {
 protected:
  void SetUp() override {
    trustedRoot_ = repo_.firstRoot();
    repo_.publish(targets("0.1"));
  }

  static nlohmann::json targets(const std::string& version) {
    return {{"release.json",
             {{"length", 2}, {"hashes", {{"sha256", "00"}}}, {"custom", {{"version", version}}}}}};
  }

  Config config() {
    Config c;
    c.folder = folder_;
    c.trustedRoot = trustedRoot_;
    c.fetch = repo_.fetcher(&requests_);
    c.now = [] { return std::time_t{1'900'000'000}; };  // 2030
    return c;
  }

  std::variant<nlohmann::json, Error> run() { return refresh(config()); }

  std::map<std::string, std::string> trustedFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream buffer;
      buffer << in.rdbuf();
      files[entry.path().filename().string()] = buffer.str();
    }
    return files;
  }

  // Refreshes once, then expects the next refresh to fail and change nothing.
  void expectRefused(const std::string& fragment) {
    const auto before = trustedFiles();
    auto result = run();
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << "accepted";
    EXPECT_NE(std::get<Error>(result).message.find(fragment), std::string::npos)
        << std::get<Error>(result).message;
    EXPECT_EQ(trustedFiles(), before);
  }

  std::string releaseOf(const std::variant<nlohmann::json, Error>& result) {
    if (const auto* error = std::get_if<Error>(&result)) return "error: " + error->message;
    return std::get<nlohmann::json>(result)["targets"]["release.json"]["custom"]["version"];
  }

  nlohmann::json signedOf(const std::string& name) {
    return nlohmann::json::parse(repo_.files[name])["signed"];
  }

  kemlin::testkit::TempFolder temp_{"ktuf-"};
  const std::string folder_ = temp_.path().string();
  std::string trustedRoot_;
  Repository repo_;
  std::vector<std::string> requests_;
};

TEST(TufCanonical, SortedCompactAndOnlyQuoteAndBackslashEscaped) {
  const nlohmann::json value = {{"b", 1}, {"a", "x\"\\\n<"}, {"c", {true, nullptr, -3}}};
  EXPECT_EQ(*canonicalJson(value), "{\"a\":\"x\\\"\\\\\n<\",\"b\":1,\"c\":[true,null,-3]}");
  EXPECT_EQ(*canonicalJson(nlohmann::json{{"f", 12.5}, {"g", 100.0}}), "{\"f\":12.5,\"g\":100}");
  EXPECT_FALSE(canonicalJson(nlohmann::json{{"f", std::nan("")}}));
}

TEST(TufCanonical, MetadataShapeIsChecked) {
  EXPECT_TRUE(parseMetadata(R"({"signed":{},"signatures":[{"keyid":"a","sig":"b"}]})"));
  for (const char* bad : {"", "[]", "{", R"({"signed":[],"signatures":[]})",
                          R"({"signed":{}})", R"({"signed":{},"signatures":[{"keyid":1,"sig":"b"}]})"}) {
    EXPECT_FALSE(parseMetadata(bad)) << bad;
  }
}

TEST_F(TufClient, FetchesByConsistentNamesWithinLimitsAndStoresTheSet) {
  Config c = config();
  std::vector<std::pair<std::string, std::size_t>> asked;
  c.fetch = [this, &asked](const std::string& name, std::size_t limit) {
    asked.emplace_back(name, limit);
    return repo_.fetcher()(name, limit);
  };
  auto result = refresh(c);
  EXPECT_EQ(releaseOf(result), "0.1");
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::size_t>{"2.root.json", 512000}));
  EXPECT_EQ(asked[1], (std::pair<std::string, std::size_t>{"timestamp.json", 16384}));
  EXPECT_EQ(asked[2].first, "1.snapshot.json");
  EXPECT_EQ(asked[2].second, repo_.files["1.snapshot.json"].size());
  EXPECT_EQ(asked[3].first, "1.targets.json");
  const auto files = trustedFiles();
  EXPECT_EQ(files.count("timestamp.json"), 1u);
  EXPECT_EQ(files.at("targets.json"), repo_.files["1.targets.json"]);
  EXPECT_EQ(files.count("root.json"), 0u);  // no rotation yet: the built-in root serves

  repo_.publish(targets("0.2"));
  EXPECT_EQ(releaseOf(run()), "0.2");
}

TEST_F(TufClient, RootRotationIsAcceptedWhenBothKeySetsSign) {
  const TestKey newRoot;
  repo_.files["2.root.json"] =
      signMetadata(repo_.rootSigned(2, newRoot, repo_.onlineKey), {&repo_.rootKey, &newRoot});
  EXPECT_EQ(releaseOf(run()), "0.1");
  EXPECT_EQ(trustedFiles().at("root.json"), repo_.files["2.root.json"]);
  EXPECT_EQ(requests_.front(), "2.root.json");
  EXPECT_EQ(requests_[1], "3.root.json");
}

TEST_F(TufClient, RootSignedOnlyByTheNewKeyIsRefused) {
  const TestKey newRoot;
  repo_.files["2.root.json"] =
      signMetadata(repo_.rootSigned(2, newRoot, repo_.onlineKey), {&newRoot});
  expectRefused("2.root.json: 0 of 1 root signatures");
}

TEST_F(TufClient, RootWithTheWrongVersionIsRefused) {
  repo_.files["2.root.json"] =
      signMetadata(repo_.rootSigned(3, repo_.rootKey, repo_.onlineKey), {&repo_.rootKey});
  expectRefused("version 3, expected 2");
}

TEST_F(TufClient, RollbackOfTheTimestampIsRefused) {
  const std::string old = repo_.files["timestamp.json"];
  repo_.publish(targets("0.2"));
  ASSERT_EQ(releaseOf(run()), "0.2");
  repo_.files["timestamp.json"] = old;
  expectRefused("older than the trusted");
}

TEST_F(TufClient, FreezeWithAnExpiredTimestampIsRefused) {
  ASSERT_EQ(releaseOf(run()), "0.1");
  repo_.expires = "2029-01-01T00:00:00Z";
  repo_.publish(targets("0.2"));
  expectRefused("timestamp.json: expired");
}

TEST_F(TufClient, MixAndMatchTargetsAreRefused) {
  ASSERT_EQ(releaseOf(run()), "0.1");
  repo_.publish(targets("0.2"));
  // The new snapshot names version 2, but an attacker serves version 1's content.
  repo_.files["2.targets.json"] = repo_.files["1.targets.json"];
  expectRefused("2.targets.json: sha256 differs from the signed hash");
}

TEST_F(TufClient, EndlessDataStopsAtTheLimit) {
  ASSERT_EQ(releaseOf(run()), "0.1");
  repo_.files["timestamp.json"] = std::string(20000, ' ') + repo_.files["timestamp.json"];
  expectRefused("more than 16384 bytes");
}

TEST_F(TufClient, ArbitrarySoftwareIsRefused) {
  ASSERT_EQ(releaseOf(run()), "0.1");
  const TestKey stranger;

  // Signed by a key the root does not know.
  repo_.publish(targets("0.2"));
  repo_.files["timestamp.json"] = signMetadata(signedOf("timestamp.json"), {&stranger});
  expectRefused("timestamp.json: 0 of 1 timestamp signatures");

  // Content changed after signing: the signature no longer holds.
  repo_.publish(targets("0.3"));
  nlohmann::json document = nlohmann::json::parse(repo_.files["timestamp.json"]);
  document["signed"]["expires"] = "2098-01-01T00:00:00Z";
  repo_.files["timestamp.json"] = document.dump();
  expectRefused("timestamp.json: 0 of 1 timestamp signatures");
}

TEST_F(TufClient, ThresholdNeedsDistinctValidKeys) {
  const TestKey second;
  nlohmann::json rootTwo = repo_.rootSigned(2, repo_.rootKey, repo_.onlineKey);
  rootTwo["keys"][second.id()] = second.publicKey();
  rootTwo["roles"]["timestamp"] = {{"keyids", {repo_.onlineKey.id(), second.id()}}, {"threshold", 2}};
  repo_.files["2.root.json"] = signMetadata(rootTwo, {&repo_.rootKey});
  // The same key twice does not make two.
  const nlohmann::json stamp = signedOf("timestamp.json");
  repo_.files["timestamp.json"] = signMetadata(stamp, {&repo_.onlineKey, &repo_.onlineKey});
  auto result = run();
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_NE(std::get<Error>(result).message.find("1 of 2 timestamp signatures"), std::string::npos);
  repo_.files["timestamp.json"] = signMetadata(stamp, {&repo_.onlineKey, &second});
  EXPECT_EQ(releaseOf(run()), "0.1");
}

TEST_F(TufClient, EcdsaKeysSignToo) {
  const TestKey ecdsa(TestKey::Type::ecdsaP256);
  nlohmann::json rootTwo = repo_.rootSigned(2, repo_.rootKey, repo_.onlineKey);
  rootTwo["keys"][ecdsa.id()] = ecdsa.publicKey();
  rootTwo["roles"]["timestamp"] = {{"keyids", {ecdsa.id()}}, {"threshold", 1}};
  repo_.files["2.root.json"] = signMetadata(rootTwo, {&repo_.rootKey});
  const nlohmann::json stamp = signedOf("timestamp.json");
  repo_.files["timestamp.json"] = signMetadata(stamp, {&repo_.onlineKey});
  auto refused = run();
  ASSERT_TRUE(std::holds_alternative<Error>(refused));
  EXPECT_NE(std::get<Error>(refused).message.find("0 of 1 timestamp"), std::string::npos);
  repo_.files["timestamp.json"] = signMetadata(stamp, {&ecdsa});
  EXPECT_EQ(releaseOf(run()), "0.1");
}

TEST_F(TufClient, MalformedMetadataIsAnErrorNotACrash) {
  repo_.files["timestamp.json"] = signMetadata({{"_type", "timestamp"}, {"version", "x"}}, {&repo_.onlineKey});
  auto result = run();
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  repo_.files["timestamp.json"] = "{nope";
  result = run();
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).message, "timestamp.json: malformed metadata");
}

}  // namespace
}  // namespace ktuf
