#include "tools/update/channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "libs/ktuf/testing/repository.h"
#include "tools/update/launcher.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;
using testing::TestCertificates;
using testing::TestServer;

class UpdateDepot : public ::testing::Test {
 protected:
  void SetUp() override {
    rootText_ = repo_.firstRoot();
    repo_.publish({{"release.json",
                    {{"length", 2},
                     {"hashes", {{"sha256", "00"}}},
                     {"custom", {{"version", "0.3"}, {"rollout", {{"percent", 12.5}, {"salt", "s"}}}}}}},
                   {"files/kemlin.exe", {{"length", 3}, {"hashes", {{"sha256", "aa"}}}}},
                   {"previous/release.json",
                    {{"length", 2}, {"hashes", {{"sha256", "01"}}}, {"custom", {{"version", "0.2"}}}}}});
    serve("stable");
  }

  void serve(const std::string& channel) {
    for (const auto& [name, text] : repo_.files) {
      server_.set("/depot/" + channel + "/tuf/" + name, {200, text, 0, {}});
    }
    root_.write("tuf/" + channel + "/root.json", rootText_);
  }

  Opts opts(const std::string& channel = "stable") {
    Opts o;
    o.root = root_.path();
    o.data = root_.at("data");
    o.depot = server_.url() + "/depot";
    o.channel = channel;
    return o;
  }

  HttpSettings fast() {
    HttpSettings settings;
    settings.lowSpeedSeconds = 1;
    return settings;
  }

  std::string errorOf(const std::variant<Releases, Error>& result) {
    if (const auto* error = std::get_if<Error>(&result)) return error->message;
    return "no error";
  }

  ktuf::testing::Repository repo_;
  std::string rootText_;
  TestServer server_;
  TestFolder root_;
};

TEST_F(UpdateDepot, RefreshReadsTheReleasesAndCheckReportsThem) {
  auto result = refresh(opts(), fast());
  ASSERT_TRUE(std::holds_alternative<Releases>(result)) << errorOf(result);
  EXPECT_EQ(std::get<Releases>(result).at("next").version, "0.3");
  EXPECT_EQ(std::get<Releases>(result).at("previous").version, "0.2");
  EXPECT_TRUE(root_.exists("tuf/stable/targets.json"));

  root_.write("data/install-id", "11111111-2222-4333-8444-555555555555\n");
  root_.write("current", "0.2\n");
  std::ostringstream out;
  std::ostringstream err;
  Process process{out, err, [](const std::string&) { return std::optional<std::string>(); },
                  root_.at("Kemlin.exe")};
  const int code = runLauncher({"check", "--depot", server_.url() + "/depot", "--data",
                                root_.at("data")},
                               process);
  ASSERT_EQ(code, 0) << out.str() << err.str();
  const auto line = nlohmann::json::parse(out.str());
  EXPECT_EQ(line["event"], "check");
  EXPECT_EQ(line["install_id"], "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(line["current"], "0.2");
  EXPECT_EQ(line["complete"], false);
  EXPECT_EQ(line["next"], "0.3");
  EXPECT_EQ(line["previous"], "0.2");
  EXPECT_EQ(line["rollout_percent"], 12.5);
  const bool inRollout = rolloutBucket("11111111-2222-4333-8444-555555555555", "s") < 1250;
  EXPECT_EQ(line["offer"], inRollout ? "0.3" : "0.2");
}

TEST_F(UpdateDepot, RootRotationOverHttp) {
  const ktuf::testing::TestKey newRoot;
  repo_.files["2.root.json"] = ktuf::testing::signMetadata(
      repo_.rootSigned(2, newRoot, repo_.onlineKey), {&repo_.rootKey, &newRoot});
  serve("stable");
  auto result = refresh(opts(), fast());
  ASSERT_TRUE(std::holds_alternative<Releases>(result)) << errorOf(result);
  EXPECT_EQ(root_.read("tuf/stable/root.json"), repo_.files["2.root.json"]);
}

TEST_F(UpdateDepot, EndlessAndSlowTransfersAreAbandoned) {
  server_.set("/depot/stable/tuf/timestamp.json", {200, std::string(100000, ' '), 0});
  EXPECT_EQ(errorOf(refresh(opts(), fast())),
            "tuf: timestamp.json: GET timestamp.json: more than 16384 bytes");

  server_.set("/depot/stable/tuf/timestamp.json", {200, repo_.files["timestamp.json"], 20});
  const auto start = std::chrono::steady_clock::now();
  const std::string message = errorOf(refresh(opts(), fast()));
  EXPECT_EQ(message.rfind("tuf: timestamp.json: GET timestamp.json: ", 0), 0u) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(root_.exists("tuf/stable/timestamp.json"));
}

TEST_F(UpdateDepot, ChannelNamesAndPrivateChannels) {
  EXPECT_EQ(errorOf(refresh(opts("Beta"), fast())), "bad channel name \"Beta\"");
  EXPECT_FALSE(root_.exists("tuf/Beta"));

  server_.set("/depot/team/tuf/2.root.json", {401, "no", 0, {}});
  root_.write("tuf/team/root.json", rootText_);
  EXPECT_EQ(errorOf(refresh(opts("team"), fast())),
            "tuf: channel team is private: run `Kemlin.exe login` with a GitHub account that "
            "can see the kemlin repository (2.root.json: GET 2.root.json: HTTP status 401)");
  server_.set("/depot/beta/tuf/2.root.json", {401, "no", 0, {}});
  root_.write("tuf/beta/root.json", rootText_);
  EXPECT_EQ(errorOf(refresh(opts("beta"), fast())),
            "tuf: 2.root.json: GET 2.root.json: HTTP status 401");
}

TEST_F(UpdateDepot, PrivateChannelsAreListedForASignedInUser) {
  Opts o = opts();
  EXPECT_EQ(available(o, fast(), ""), (std::vector<std::string>{"stable", "beta"}));
  server_.set("/channels", {200, R"({"Channels":["team","Bad","stable","team","qa-2"]})", 0});
  EXPECT_EQ(available(o, fast(), "tok"),
            (std::vector<std::string>{"stable", "beta", "team", "qa-2"}));
  server_.set("/channels", {200, R"(["x1"])", 0});
  EXPECT_EQ(available(o, fast(), "tok"), (std::vector<std::string>{"stable", "beta", "x1"}));
  server_.set("/channels", {200, R"({"other":1})", 0});
  EXPECT_EQ(available(o, fast(), "tok"), (std::vector<std::string>{"stable", "beta"}));
  server_.set("/channels", {403, R"(["x1"])", 0});
  EXPECT_EQ(available(o, fast(), "tok"), (std::vector<std::string>{"stable", "beta"}));
  // The depot here is plain HTTP: the token stays home.
  for (const std::string& request : server_.received()) {
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
  }
}

TEST_F(UpdateDepot, NewChannelFolderWithoutABuiltInRootIsRefused) {
  const std::string message = errorOf(refresh(opts("beta"), fast()));
  EXPECT_EQ(message.rfind("tuf: ", 0), 0u) << message;
}

TEST_F(UpdateDepot, ChannelCommandListsAndSwitches) {
  std::ostringstream out;
  EventWriter events(&out);
  ASSERT_FALSE(channelCommand(opts(), events, fast()));
  EXPECT_EQ(out.str(),
            "{\"available\":[\"stable\",\"beta\"],\"current\":\"stable\",\"event\":\"channels\"}\n");

  serve("beta");
  out.str("");
  Opts switching = opts();
  switching.args = {"beta"};
  const Status status = channelCommand(switching, events, fast());
  EXPECT_EQ(out.str(), "{\"channel\":\"beta\",\"event\":\"channel\",\"next\":\"0.3\"}\n");
  ASSERT_TRUE(status);  // the next release's files are not in this depot
  EXPECT_EQ(root_.read("channel"), "beta\n");

  root_.write("pin", "0.1.500\n");
  out.str("");
  EXPECT_EQ(channelCommand(switching, events, fast())->message,
            "pinned to 0.1.500: run `Kemlin.exe unpin` first");
  switching.args = {"../x"};
  EXPECT_EQ(channelCommand(switching, events, fast())->message, "bad channel name \"../x\"");
  EXPECT_EQ(out.str(), "");
}

TEST(UpdateChannelSwitch, InstallsTheNewChannelsNextRelease) {
  testing::Depot depot("sha256", "/depot");
  const std::string program = testing::sample(50000, 5);
  ktuf::testing::Repository repo;
  const std::string rootText = repo.firstRoot();
  repo.publish({{"release.json",
                 {{"length", 2}, {"hashes", {{"sha256", "00"}}}, {"custom", {{"version", "0.5"}}}}},
                {"files/kemlin.exe", depot.add(program, "boot", true)}});
  for (const auto& [name, text] : repo.files) depot.server().set("/depot/beta/tuf/" + name, {200, text, 0, {}});
  TestFolder root;
  root.write("tuf/beta/root.json", rootText);
  Opts o;
  o.root = root.path();
  o.data = root.at("data");
  o.depot = depot.url() + "/depot";
  o.channel = "stable";
  o.args = {"beta"};
  std::ostringstream out;
  EventWriter events(&out);
  const Status status = channelCommand(o, events, HttpSettings{});
  ASSERT_FALSE(status) << status->message;
  std::vector<nlohmann::json> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4U) << out.str();
  EXPECT_EQ(lines[0], (nlohmann::json{{"event", "channel"}, {"channel", "beta"}, {"next", "0.5"}}));
  EXPECT_EQ(lines[1]["event"], "progress");
  EXPECT_EQ(lines[2]["event"], "staged");
  EXPECT_EQ(lines[3], (nlohmann::json{{"event", "committed"}, {"version", "0.5"}, {"restart", true}}));
  EXPECT_EQ(root.read("channel"), "beta\n");
  EXPECT_TRUE(root.read("versions/0.5/kemlin.exe") == program);
}

TEST(UpdateHttps, PrivateChannelSendsTheTokenToItsOwnOriginOnly) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  TestServer depot(certificates.cert(), certificates.key());
  TestServer elsewhere(certificates.cert(), certificates.key());
  ktuf::testing::Repository repo;
  const std::string rootText = repo.firstRoot();
  repo.publish({{"release.json",
                 {{"length", 2}, {"hashes", {{"sha256", "00"}}}, {"custom", {{"version", "0.4"}}}}}});
  for (const auto& [name, text] : repo.files) {
    depot.set("/depot/team/tuf/" + name, {200, text, 0, {}});
  }
  TestFolder root;
  root.write("tuf/team/root.json", rootText);
  Opts o;
  o.root = root.path();
  o.depot = depot.url() + "/depot";
  o.channel = "team";
  HttpSettings http;
  http.caFile = certificates.ca();

  auto result = refresh(o, http, "secret-token");
  ASSERT_TRUE(std::holds_alternative<Releases>(result))
      << std::get<Error>(result).message;
  EXPECT_EQ(std::get<Releases>(result).at("next").version, "0.4");
  const auto received = depot.received();
  ASSERT_FALSE(received.empty());
  for (const std::string& request : received) {
    EXPECT_NE(request.find("Authorization: Bearer secret-token\r\n"), std::string::npos);
  }

  // A redirect to another origin is not followed, so the token stays with the depot.
  depot.set("/depot/team/tuf/timestamp.json",
            {302, "", 0, "Location: " + elsewhere.url() + "/steal\r\n"});
  result = refresh(o, http, "secret-token");
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).message,
            "tuf: timestamp.json: GET timestamp.json: HTTP status 302");
  EXPECT_TRUE(elsewhere.received().empty());

  // Without the test authority the depot's certificate is refused.
  result = refresh(o, HttpSettings{}, "secret-token");
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).message.rfind("tuf: ", 0), 0u);
}

}  // namespace
}  // namespace kemlin::update
