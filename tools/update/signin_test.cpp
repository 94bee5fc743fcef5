#include "tools/update/signin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

namespace kemlin::update {
namespace {

using testing::TestFolder;
using testing::TestServer;
using Clock = std::chrono::system_clock;

class UpdateSignIn : public ::testing::Test {
 protected:
  SignInSettings settings() {
    SignInSettings s;
    s.clientId = "client-1";
    s.githubHost = github_.url();
    s.sleep = [this](std::chrono::seconds d) { slept_.push_back(static_cast<int>(d.count())); };
    s.now = [this] { return now_; };
    s.openBrowser = [this](const std::string& url) { opened_ = url; };
    return s;
  }
  Opts opts() {
    Opts o;
    o.data = data_.at("KemlinData");
    o.depot = "https://depot.example/depot/";
    return o;
  }
  static std::string body(const nlohmann::json& value) { return value.dump(); }
  static std::optional<std::string> noEnv(const std::string&) { return std::nullopt; }

  TestServer github_;
  TestFolder data_;
  std::vector<int> slept_;
  std::string opened_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'900'000'000));
};

TEST_F(UpdateSignIn, DeviceFlowPollsSlowsDownAndStoresTheTokenPrivately) {
  github_.set("/login/device/code",
              {200, body({{"device_code", "dev-9"}, {"user_code", "ABCD-1234"},
                          {"verification_uri", "https://github.example/login/device"},
                          {"interval", 5}}), 0});
  github_.script("/login/oauth/access_token",
                 {{200, body({{"error", "authorization_pending"}}), 0},
                  {200, body({{"error", "slow_down"}, {"interval", 7}}), 0},
                  {200, body({{"Access_Token", "secret-token"}, {"refresh_token", "r-1"},
                              {"expires_in", 28800}}), 0}});
  std::ostringstream out;
  std::ostringstream err;
  EventWriter events(&out);
  const Status status = login(opts(), events, err, settings());
  ASSERT_FALSE(status) << status->message;
  EXPECT_EQ(out.str(),
            "{\"event\":\"login\",\"user_code\":\"ABCD-1234\",\"verification_uri\":"
            "\"https://github.example/login/device\"}\n{\"event\":\"logged_in\"}\n");
  EXPECT_EQ(err.str(), "Open https://github.example/login/device and enter the code ABCD-1234\n");
  EXPECT_EQ(opened_, "https://github.example/login/device");
  EXPECT_EQ(slept_, (std::vector<int>{5, 5, 10}));

  const auto received = github_.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_NE(received[0].find("\r\n\r\nclient_id=client-1"), std::string::npos);
  EXPECT_NE(received[1].find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"),
            std::string::npos);
  EXPECT_NE(received[1].find("Accept: application/json"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat(data_.at("KemlinData/download-sign-in").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto stored = nlohmann::json::parse(data_.read("KemlinData/download-sign-in"));
  EXPECT_EQ(stored["access_token"], "secret-token");
  EXPECT_EQ(stored["refresh_token"], "r-1");
  EXPECT_EQ(stored["expires"], "2030-03-18T01:46:40.000000000Z");
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "secret-token");
  EXPECT_EQ((out.str() + err.str()).find("secret-token"), std::string::npos);
}

TEST_F(UpdateSignIn, OtherAnswersEndTheLogin) {
  std::ostringstream out;
  std::ostringstream err;
  EventWriter events(&out);
  SignInSettings unconfigured = settings();
  unconfigured.clientId.clear();
  EXPECT_EQ(login(opts(), events, err, unconfigured)->message,
            "login is not configured yet: this build has no GitHub App client id");

  EXPECT_EQ(login(opts(), events, err, settings())->message, "/login/device/code: 404 X");

  github_.set("/login/device/code", {200, body({{"error", "unauthorized_client"},
                                                {"error_description", "no app"}}), 0});
  EXPECT_EQ(login(opts(), events, err, settings())->message, "device code: unauthorized_client no app");

  github_.set("/login/device/code", {200, body({{"device_code", "d"}, {"user_code", "U"},
                                                {"verification_uri", "https://v"}}), 0});
  github_.set("/login/oauth/access_token",
              {200, body({{"error", "expired_token"}, {"error_description", "The code expired."}}), 0});
  EXPECT_EQ(login(opts(), events, err, settings())->message, "login: expired_token The code expired.");
  EXPECT_EQ(slept_.back(), 1);
  github_.set("/login/oauth/access_token", {200, body(nlohmann::json::object()), 0});
  EXPECT_EQ(login(opts(), events, err, settings())->message, "login: GitHub answered no token");
  EXPECT_FALSE(data_.exists("KemlinData/download-sign-in"));
}

TEST_F(UpdateSignIn, TokenIsRefreshedWithinAMinuteOfExpiry) {
  Token token{"old-token", "r-1", now_ + std::chrono::seconds(90)};
  ASSERT_FALSE(saveToken(token, opts()));
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "old-token");
  EXPECT_TRUE(github_.requests().empty());

  // Later, inside the last minute: a refresh, and the new token is stored.
  ASSERT_FALSE(saveToken(token, opts()));  // drops the cached copy
  now_ += std::chrono::seconds(31);
  github_.set("/login/oauth/access_token",
              {200, body({{"access_token", "new-token"}, {"expires_in", 3600}}), 0});
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "new-token");
  ASSERT_EQ(github_.received().size(), 1u);
  EXPECT_NE(github_.received()[0].find("grant_type=refresh_token&refresh_token=r-1"),
            std::string::npos);
  const auto stored = nlohmann::json::parse(data_.read("KemlinData/download-sign-in"));
  EXPECT_EQ(stored["access_token"], "new-token");
  EXPECT_FALSE(stored.contains("refresh_token"));

  // A failed refresh gives no token and keeps the stored one.
  Token expiring{"t", "r-2", now_};
  ASSERT_FALSE(saveToken(expiring, opts()));
  const std::string before = data_.read("KemlinData/download-sign-in");
  github_.set("/login/oauth/access_token", {500, "down", 0});
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "");
  EXPECT_EQ(data_.read("KemlinData/download-sign-in"), before);

  const auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "KEMLIN_DOWNLOAD_TOKEN") return std::string("env-token");
    return std::nullopt;
  };
  EXPECT_EQ(loadToken(opts(), settings(), env), "env-token");
}

TEST_F(UpdateSignIn, NoExpiryAndLogout) {
  ASSERT_FALSE(saveToken(Token{"forever", "", {}}, opts()));
  EXPECT_EQ(nlohmann::json::parse(data_.read("KemlinData/download-sign-in"))["expires"],
            "0001-01-01T00:00:00Z");
  now_ += std::chrono::hours(24 * 3650);
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "forever");
  std::ostringstream out;
  EventWriter events(&out);
  ASSERT_FALSE(logout(opts(), events));
  ASSERT_FALSE(logout(opts(), events));
  EXPECT_EQ(out.str(), "{\"event\":\"logged_out\"}\n{\"event\":\"logged_out\"}\n");
  EXPECT_EQ(loadToken(opts(), settings(), noEnv), "");
}

TEST(UpdateSignInOrigin, TokenGoesOnlyToTheDepotsExactHttpsOrigin) {
  EXPECT_EQ(origin("https://h.example/depot//"), "https://h.example");
  EXPECT_EQ(origin("https://h.example/x"), "https://h.example/x");
  Opts o;
  o.depot = "https://Depot.example/depot";
  struct Case {
    const char* url;
    bool sent;
  };
  const Case cases[] = {
      {"https://depot.example/team/tuf/timestamp.json", true},
      {"https://depot.example:443/channels", true},
      {"http://depot.example/team/tuf/timestamp.json", false},
      {"https://depot.example:8443/x", false},
      {"https://depot.example.evil/x", false},
      {"https://evil.example/depot.example", false},
      {"https://user@depot.example/x", false},
      {"depot.example/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authorizationFor(c.url, o, "tok").size(), c.sent ? 1u : 0u) << c.url;
  }
  EXPECT_EQ(authorizationFor("https://depot.example/x", o, "tok")[0], "Authorization: Bearer tok");
  EXPECT_TRUE(authorizationFor("https://depot.example/x", o, "").empty());
  o.depot = "http://depot.example/depot";
  EXPECT_TRUE(authorizationFor("http://depot.example/x", o, "tok").empty());
}

}  // namespace
}  // namespace kemlin::update
