#include "tools/update/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tools/update/root.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

extern char** environ;

namespace kemlin::update {
namespace {

using testing::Depot;
using testing::sample;
using testing::TestFolder;

void installGame(const TestFolder& root, const std::string& version, const std::string& script) {
  root.write("versions/" + version + "/.complete", "{}");
  root.write("versions/" + version + "/kemlin.exe", "#!/bin/sh\n" + script);
  ::chmod(root.at("versions/" + version + "/kemlin.exe").c_str(), 0755);
}

std::string awaitFile(const TestFolder& root, const std::string& relative) {
  for (int i = 0; i < 500 && !root.exists(relative); ++i) ::usleep(10000);
  return root.read(relative);
}

pid_t spawnSleep(const char* seconds) {
  std::string program = "/bin/sleep";
  std::string argument = seconds;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(UpdateRun, WaitsForThePidThenPassesTheArgumentsAfterTheDashes) {
  TestFolder root;
  installGame(root, "1.0",
              "printf '%s|' \"$KEMLIN_LAUNCH_UNIX_NS\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
              "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
  root.write("current", "1.0\n");
  const std::int64_t spawnedNs = nowNs();
  const pid_t sleeper = spawnSleep("0.3");
  std::ostringstream err;
  const int code = run(root.path(), {"--wait-pid", std::to_string(sleeper), "--", "-x", "y"}, err);
  // The waited process must have ended by the time run returns: it is a zombie until this
  // test, its parent, reaps it, so a non-blocking look that leaves it in place sees it.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(sleeper), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, sleeper) << "run returned before the process ended";
  int status = 0;
  ::waitpid(sleeper, &status, 0);
  EXPECT_EQ(code, 0) << err.str();
  const std::string args = awaitFile(root, "versions/1.0/args");
  const std::int64_t launchNs = std::stoll(args.substr(0, args.find('|')));
  // The launch is stamped after the 0.3 s wait, not when the launcher started.
  EXPECT_GE(launchNs, spawnedNs + 250'000'000);
  EXPECT_EQ(args.substr(args.find('|')), "|-x|y|");
}

TEST(UpdateRun, AWaitPidThatIsNoNumberIsDroppedWithoutWaiting) {
  TestFolder root;
  installGame(root, "1.0",
              "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
              "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
  root.write("current", "1.0\n");
  std::ostringstream err;
  EXPECT_EQ(run(root.path(), {"--wait-pid", "zz", "a"}, err), 0);
  EXPECT_EQ(awaitFile(root, "versions/1.0/args"), "a|");
}

Opts optsFor(const TestFolder& root, const std::string& version) {
  Opts opts;
  opts.root = root.path();
  opts.data = root.at("data");
  opts.version = version;
  return opts;
}

TEST(UpdateWarm, ReportsEachOutcomeAndSucceeds) {
  const struct {
    const char* name;
    std::string script;
    bool ok;
    const char* error;
    // Runs that should end get time to spare on a loaded machine; only the slow one is cut.
    std::chrono::milliseconds limit;
  } cases[] = {
      {"headless idle run",
       "[ \"$*\" = \"--headless --offscreen=64x64 --ticks=2 --set=update.enabled=0 --set=telemetry.enabled=0\" ] || exit 5\n"
       "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 6\n"
       "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] || exit 7\n"
       "[ \"$(cut -d' ' -f41 /proc/$$/stat)\" = 5 ] || exit 8\n",
       true, "", std::chrono::seconds(20)},
      {"failing", "exit 3\n", false, "exit status 3", std::chrono::seconds(20)},
      {"too slow", "exec sleep 5\n", false, "killed after 300 ms", std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder root;
    installGame(root, "1.0", c.script);
    std::ostringstream out;
    EventWriter events(&out);
    WarmSettings settings;
    settings.limit = c.limit;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(warm(optsFor(root, "1.0"), events, settings));
    if (c.limit < std::chrono::seconds(1)) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
    const auto line = nlohmann::json::parse(out.str());
    EXPECT_EQ(line["event"], "warmed");
    EXPECT_EQ(line["version"], "1.0");
    EXPECT_EQ(line["ok"], c.ok);
    EXPECT_EQ(line.value("error", std::string()), c.error);
    EXPECT_TRUE(line["ms"].is_number_integer());
  }
}

TEST(UpdateWarm, NeedsAnInstalledVersion) {
  TestFolder root;
  std::ostringstream out;
  EventWriter events(&out);
  EXPECT_EQ(warm(optsFor(root, ""), events)->message, "warm needs --version");
  EXPECT_EQ(warm(optsFor(root, "2.0"), events)->message, "version 2.0 is not installed");
  EXPECT_EQ(out.str(), "");
}

TEST(UpdateSelfUpdate, ReplacesTheProgramOnlyWithAVerifiedDifferentCopy) {
  const std::string fresh = "new launcher";
  const std::string freshSha = Depot::sha256(fresh);
  const struct {
    const char* name;
    bool listed;
    std::string listedSha;
    std::string running;
    bool replaced;
  } cases[] = {
      {"not in the release", false, freshSha, "old", false},
      {"already the same", true, freshSha, fresh, false},
      {"different", true, freshSha, "old", true},
      {"copy does not match", true, std::string(64, 'e'), "old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder root;
    nlohmann::json files = nlohmann::json::object();
    if (c.listed) files["files/launcher/Kemlin.exe"] = {{"length", fresh.size()}, {"hashes", {{"sha256", c.listedSha}}}};
    root.write("versions/1.0/.complete", files.dump());
    root.write("versions/1.0/launcher/Kemlin.exe", fresh);
    root.write("current", "1.0\n");
    root.write("Kemlin.exe", c.running);
    root.write("Kemlin.exe.old", "from an earlier update");
    EXPECT_EQ(selfUpdate(root.path(), root.at("Kemlin.exe")), c.replaced);
    EXPECT_EQ(root.read("Kemlin.exe"), c.replaced ? fresh : c.running);
    EXPECT_EQ(root.exists("Kemlin.exe.old"), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(root.read("Kemlin.exe.old"), c.running);
    }
    EXPECT_FALSE(root.exists("Kemlin.exe.new"));
  }
}

TEST(UpdateFinish, WaitsThenInstallsTheOfferQuietly) {
  Depot depot("sha256");
  const std::string program = sample(30000, 50);
  const nlohmann::json files{{"files/kemlin.exe", depot.add(program, "boot", true)}};
  Releases releases;
  releases["next"].version = "2.0";
  releases["next"].files = files;
  TestFolder root;
  Opts opts = optsFor(root, "");
  opts.depot = depot.url();
  const pid_t sleeper = spawnSleep("0.2");
  std::thread reaper([&] {
    int status = 0;
    ::waitpid(sleeper, &status, 0);
  });
  opts.waitPid = sleeper;
  std::ostringstream out;
  std::ostringstream err;
  EventWriter events(&out);
  StoreSettings settings;
  settings.retryUnit = std::chrono::milliseconds(1);
  const Status status = finish(opts, events, err, [&](const Opts&) { return releases; }, settings);
  reaper.join();
  ASSERT_FALSE(status) << status->message;
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "kemlin: installed 2.0 after the game exited\n");
  EXPECT_EQ(readCurrent(root.path()), "2.0");
  EXPECT_TRUE(root.read("versions/2.0/kemlin.exe") == program);

  // Nothing newer on offer: nothing to say.
  std::ostringstream again;
  opts.waitPid = 0;
  ASSERT_FALSE(finish(opts, events, again, [&](const Opts&) { return releases; }, settings));
  EXPECT_EQ(again.str(), "");
}

TEST(UpdateBeforeLaunch, BudgetFromTheEnvironment) {
  const struct {
    std::optional<std::string> value;
    long long seconds;
  } cases[] = {{std::nullopt, 20}, {"", 20}, {"abc", 20}, {"-3", 20}, {"5x", 20}, {"0", 0}, {"7", 7}};
  for (const auto& c : cases) {
    const auto budget = launchBudget([&](const std::string& name) {
      return name == "KEMLIN_LAUNCH_UPDATE_SECONDS" ? c.value : std::nullopt;
    });
    EXPECT_EQ(budget.count(), c.seconds) << c.value.value_or("(unset)");
  }
}

class UpdateBeforeLaunchDepot : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"files/kemlin.exe", depot_.add(sample(300000, 60), "boot", true)}};
    releases_ = std::make_shared<Releases>();
    (*releases_)["next"].version = "2.0";
    (*releases_)["next"].files = files_;
    opts_.root = root_.path();
    opts_.data = root_.at("data");
    opts_.depot = depot_.url();
    root_.write("current", "1.0\n");
    root_.write("versions/1.0/.complete", "{}");
    settings_.retryUnit = std::chrono::milliseconds(1);
  }
  ReleaseSource source() {
    auto releases = releases_;
    auto calls = calls_;
    return [releases, calls](const Opts&) {
      ++*calls;
      return std::variant<Releases, Error>(*releases);
    };
  }

  Depot depot_{"sha256"};
  TestFolder root_;
  nlohmann::json files_;
  std::shared_ptr<Releases> releases_;
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
  Opts opts_;
  StoreSettings settings_;
};

TEST_F(UpdateBeforeLaunchDepot, ZeroBudgetAsksNothing) {
  EXPECT_EQ(updateBeforeLaunch(std::chrono::milliseconds(0), opts_, source(), settings_), "");
  EXPECT_EQ(*calls_, 0);
  EXPECT_TRUE(depot_.server().requests().empty());
}

TEST_F(UpdateBeforeLaunchDepot, InstallsWithinTheBudget) {
  EXPECT_EQ(updateBeforeLaunch(std::chrono::seconds(20), opts_, source(), settings_), "2.0");
  EXPECT_EQ(readCurrent(root_.path()), "2.0");
}

TEST_F(UpdateBeforeLaunchDepot, ASlowStageIsAbandonedAndCommitsNothing) {
  // Every chunk trickles in far slower than the budget allows.
  for (const std::string& path : depot_.server().paths()) {
    if (path.find("/chunks/") == std::string::npos) continue;
    depot_.server().set(path, {200, std::string(4000, 'x'), 200, {}});
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(updateBeforeLaunch(std::chrono::milliseconds(300), opts_, source(), settings_,
                               std::chrono::milliseconds(200)),
            "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // The cancelled task ends at its transfer's next progress report; give it that long.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(readCurrent(root_.path()), "1.0");
  EXPECT_FALSE(root_.exists("versions/2.0"));
}

TEST(UpdateTlsFallback, RetriesClassicalOnceRemembersItAndReportsABlockedNetwork) {
  testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  // Stand-ins: the first list offers only X448, the classical one X25519.
  setTlsGroups({"X448", "X25519"});
  HttpSettings http;
  http.caFile = certificates.ca();
  const auto fetch = [&](const std::string& url) {
    return [&http, url]() -> Status {
      const HttpResult result = httpGet(url + "/x", 100, http);
      if (!result.error.empty()) return makeError("fetch: " + result.error);
      return std::nullopt;
    };
  };
  TestFolder data;
  {
    testing::TestServer classicalOnly(certificates.cert(), certificates.key(), "X25519");
    EXPECT_TRUE(handshakeRefused(fetch(classicalOnly.url())()->message));
    // The marker is what switches a new process; this one switches when it retries.
    ASSERT_FALSE(classicTLSOn());
    classicalOnly.set("/x", {200, "ok", 0, {}});
    EXPECT_FALSE(withTLSFallback(data.path(), fetch(classicalOnly.url())));
    EXPECT_TRUE(classicTLSOn());
    EXPECT_EQ(data.read("tls-classic"), "X25519MLKEM768 refused by this network; classical key exchange works\n");
  }
  {
    testing::TestServer neither(certificates.cert(), certificates.key(), "P-521");
    const Status status = withTLSFallback(data.path(), fetch(neither.url()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, "network_blocked");
    EXPECT_EQ(status->message.rfind("this network blocks the update server (a firewall or proxy that intercepts "
                                    "HTTPS, as many office networks have): fetch: ",
                                    0),
              0U)
        << status->message;
  }
  // Other failures pass through unchanged.
  const Status other = withTLSFallback(data.path(), [] { return Status(makeError("disk full")); });
  EXPECT_EQ(other->message, "disk full");
  EXPECT_EQ(other->kind, "");
  setTlsGroups({});
}

}  // namespace
}  // namespace kemlin::update
