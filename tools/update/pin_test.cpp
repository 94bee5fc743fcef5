#include "tools/update/pin.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <sstream>

#include "libs/ksigstore/testing/sigstore.h"
#include "tools/update/launcher.h"
#include "tools/update/root.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

namespace kemlin::update {
namespace {

using nlohmann::json;
using testing::Depot;
using testing::TestFolder;
using testing::sample;

std::vector<json> lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

std::string utc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

const char* const kLoginHint = " (run `Kemlin.exe login` with a GitHub account that can see the kemlin repository)";

// What the depot publishes for one version, each part open to change before it is served.
struct Publication {
  std::string version;
  json manifest;
  json statement;
  ksigstore::testing::BundleOptions options;
  std::function<void(json&)> editBundle;
  std::string servedManifest;  // the bytes served; the manifest's text unless set
  std::string provenanceTail = "\n{\"not\":\"read\"}\n";
};

class UpdatePin : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sample(70000, 11);
    data_ = sample(150000, 12);
    program_meta_ = depot_.add(program_, "boot", true);
    data_meta_ = depot_.add(data_);
  }

  Opts opts() const {
    Opts o;
    o.root = root_.path();
    o.data = root_.at("data");
    o.depot = depot_.url() + "/depot";
    o.channel = "stable";
    return o;
  }

  PinSettings settings(ReleaseCache& cache) const {
    PinSettings s;
    s.http.lowSpeedSeconds = 2;
    s.cache = &cache;
    const std::string trustedRoot = sigstore_.trustedRootJson();
    s.provenance.loadTrustRoot = [trustedRoot](const Opts&) -> std::variant<ksigstore::TrustedMaterial, Error> {
      return std::get<ksigstore::TrustedMaterial>(ksigstore::parseTrustedRoot(trustedRoot));
    };
    s.provenance.issuer = ksigstore::testing::kTestIssuer;
    s.provenance.subjectAlternativeName = ksigstore::testing::kTestPipeline;
    return s;
  }

  static json entryOf(const json& meta) {
    json entry{{"caibx", meta["custom"]["caibx"]}, {"sha256", meta["hashes"]["sha256"]}, {"size", meta["length"]}};
    if (meta["custom"].contains("group")) entry["group"] = meta["custom"]["group"];
    if (meta["custom"].contains("code")) entry["code"] = meta["custom"]["code"];
    return entry;
  }

  // A manifest of the two files and a statement naming it and them, for `version`.
  Publication publication(const std::string& version) const {
    Publication p;
    p.version = version;
    p.manifest = {{"version", version},
                  {"files", {{"kemlin.exe", entryOf(program_meta_)}, {"data/a.bin", entryOf(data_meta_)}}}};
    p.statement = ksigstore::testing::statement(
        {{"depot/versions/" + version + ".json", Depot::sha256(p.manifest.dump())},
         {"files/kemlin.exe", program_meta_["hashes"]["sha256"]},
         {"files/data/a.bin", data_meta_["hashes"]["sha256"]}},
        version);
    return p;
  }

  void serve(const Publication& p) {
    const std::string manifest = p.servedManifest.empty() ? p.manifest.dump() : p.servedManifest;
    json bundle = sigstore_.bundle(p.statement, p.options);
    if (p.editBundle) p.editBundle(bundle);
    depot_.server().set("/depot/versions/" + p.version + ".json", {200, manifest, 0, {}});
    depot_.server().set("/releases/dev/" + p.version + ".intoto.jsonl", {200, bundle.dump() + p.provenanceTail, 0, {}});
  }

  ksigstore::testing::TestSigstore sigstore_;
  Depot depot_{"sha256", "/depot"};
  TestFolder root_;
  std::string program_;
  std::string data_;
  json program_meta_;
  json data_meta_;
};

TEST_F(UpdatePin, PinsAVersionWhoseProvenanceVerifiesAndInstallsIt) {
  serve(publication("0.1.500"));
  ReleaseCache cache;
  std::ostringstream out;
  EventWriter events(&out);
  const Status status = pin([&] {
    Opts o = opts();
    o.args = {"0.1.500"};
    return o;
  }(), events, settings(cache));
  ASSERT_FALSE(status) << status->message;
  const std::vector<json> got = lines(out.str());
  ASSERT_EQ(got.size(), 5U) << out.str();
  EXPECT_EQ(got[0], (json{{"event", "pinned"}, {"version", "0.1.500"}}));
  EXPECT_EQ(got[1]["file"], "files/kemlin.exe");  // boot files first
  EXPECT_EQ(got[2]["file"], "files/data/a.bin");
  EXPECT_EQ(got[3], (json{{"event", "staged"}, {"version", "0.1.500"}, {"restart", true}}));
  EXPECT_EQ(got[4], (json{{"event", "committed"}, {"version", "0.1.500"}, {"restart", true}}));
  EXPECT_EQ(root_.read("pin"), "0.1.500\n");
  EXPECT_EQ(readCurrent(root_.path()), "0.1.500");
  EXPECT_TRUE(root_.read("versions/0.1.500/kemlin.exe") == program_);
  EXPECT_TRUE(root_.read("versions/0.1.500/data/a.bin") == data_);
  const json complete = json::parse(root_.read("versions/0.1.500/.complete"));
  EXPECT_EQ(complete["files/kemlin.exe"]["custom"]["group"], "boot");
  EXPECT_EQ(complete["files/kemlin.exe"]["custom"]["code"], true);
  EXPECT_EQ(complete["files/data/a.bin"]["length"], data_.size());
}

TEST_F(UpdatePin, ASecondCallForTheSameVersionMakesNoRequest) {
  Publication p = publication("0.1.500");
  p.statement = ksigstore::testing::statement({{"depot/versions/0.1.500.json", std::string(64, '0')}}, "0.1.500");
  serve(p);
  ReleaseCache cache;
  const auto refused = pinned("0.1.500", opts(), settings(cache));
  ASSERT_TRUE(std::holds_alternative<Error>(refused));
  EXPECT_EQ(std::get<Error>(refused).message.rfind("pin 0.1.500: provenance: artifact: ", 0), 0U);
  const std::size_t afterRefusal = depot_.server().requests().size();

  // A refused release is not kept: the next call asks again.
  serve(publication("0.1.500"));
  const auto first = pinned("0.1.500", opts(), settings(cache));
  ASSERT_TRUE(std::holds_alternative<Release>(first)) << std::get<Error>(first).message;
  EXPECT_EQ(depot_.server().requests().size(), afterRefusal + 2);
  const auto second = pinned("0.1.500", opts(), settings(cache));
  ASSERT_TRUE(std::holds_alternative<Release>(second));
  EXPECT_EQ(depot_.server().requests().size(), afterRefusal + 2);
  EXPECT_EQ(std::get<Release>(second).files, std::get<Release>(first).files);
  EXPECT_FALSE(std::get<Release>(second).rollout);
  const Custom custom = customOf(std::get<Release>(second).files["files/data/a.bin"]);
  EXPECT_EQ(custom.version, "0.1.500");
  EXPECT_EQ(custom.caibx, data_meta_["custom"]["caibx"]);
  EXPECT_FALSE(custom.patch);
}

TEST_F(UpdatePin, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(Publication&)> change;
    std::string version;
    std::string error;
    std::function<void(PinSettings&)> tune = nullptr;
  };
  const std::string digest500 = Depot::sha256(publication("0.1.500").manifest.dump());
  const std::string url = depot_.url();
  const std::vector<Case> cases{
      {"subject alternative name",
       [](Publication& p) { p.options.subjectAlternativeName = "https://github.com/kemlin/fork/.github/workflows/release.yml@refs/heads/main"; },
       "0.1.500",
       "pin 0.1.500: provenance: certificate identity: subject alternative name "
       "\"https://github.com/kemlin/fork/.github/workflows/release.yml@refs/heads/main\" is not \"" +
           std::string(ksigstore::testing::kTestPipeline) + "\""},
      {"issuer", [](Publication& p) { p.options.issuer = "https://gitlab.example.com"; }, "0.1.500",
       "pin 0.1.500: provenance: certificate identity: issuer \"https://gitlab.example.com\" is not "
       "\"https://token.actions.githubusercontent.com\""},
      {"another authority", [](Publication& p) { p.options.otherAuthority = true; }, "0.1.500",
       "pin 0.1.500: provenance: certificate: not issued by a trusted certificate authority at " +
           utc(sigstore_.now()) + " (unable to get local issuer certificate)"},
      {"a changed payload byte",
       [](Publication& p) {
         p.editBundle = [](json& bundle) {
           std::string payload = *ksigstore::base64Decode(bundle["dsseEnvelope"]["payload"].get<std::string>());
           payload[payload.size() / 2] ^= 1;
           bundle["dsseEnvelope"]["payload"] = ksigstore::base64Encode(payload);
         };
       },
       "0.1.500", "pin 0.1.500: provenance: DSSE envelope: the signature does not verify with the certificate's key"},
      {"a manifest digest that differs", [](Publication& p) { p.servedManifest = p.manifest.dump() + " "; }, "0.1.500",
       "pin 0.1.500: provenance: artifact: no subject of the in-toto statement has sha256 " +
           Depot::sha256(publication("0.1.500").manifest.dump() + " ")},
      {"no log entry", [](Publication& p) { p.options.logEntry = false; }, "0.1.500",
       "pin 0.1.500: provenance: transparency log: 0 entries verified, 1 required"},
      {"a broken inclusion proof",
       [](Publication& p) {
         p.editBundle = [](json& bundle) {
           json& hashes = bundle["verificationMaterial"]["tlogEntries"][0]["inclusionProof"]["hashes"];
           std::string hash = *ksigstore::base64Decode(hashes[1].get<std::string>());
           hash[31] ^= 0x80;
           hashes[1] = ksigstore::base64Encode(hash);
         };
       },
       "0.1.500",
       "pin 0.1.500: provenance: transparency log: entry 0: inclusion proof: the audit path does not lead to the root "
       "hash"},
      {"no timestamp",
       [](Publication& p) {
         p.options.signedEntryTimestamp = false;
         p.options.rfc3161 = false;
       },
       "0.1.500", "pin 0.1.500: provenance: timestamps: 0 observer timestamps verified, 1 required"},
      {"a statement without a version",
       [](Publication& p) { p.statement["predicate"]["buildDefinition"]["externalParameters"].erase("version"); },
       "0.1.500", "pin 0.1.500: provenance: it is for version \"\""},
      {"a statement for another version",
       [](Publication& p) { p.statement["predicate"]["buildDefinition"]["externalParameters"]["version"] = "0.1.499"; },
       "0.1.500", "pin 0.1.500: provenance: it is for version \"0.1.499\""},
      {"the manifest under another name",
       [&](Publication& p) {
         p.version = "0.1.501";
         p.statement = ksigstore::testing::statement({{"depot/versions/0.1.500.json", digest500}}, "0.1.501");
       },
       "0.1.501", "pin 0.1.501: the provenance does not name depot/versions/0.1.501.json"},
      {"a manifest of another version",
       [&](Publication& p) {
         p.version = "0.1.501";
         p.statement = ksigstore::testing::statement({{"depot/versions/0.1.501.json", digest500}}, "0.1.501");
       },
       "0.1.501", "pin 0.1.501: manifest is for version \"0.1.500\" with 2 files"},
      {"a 63-character caibx",
       [](Publication& p) {
         std::string caibx = p.manifest["files"]["data/a.bin"]["caibx"];
         p.manifest["files"]["data/a.bin"]["caibx"] = caibx.substr(1);
         p.statement["subject"][0]["digest"]["sha256"] = Depot::sha256(p.manifest.dump());
       },
       "0.1.500", "pin 0.1.500: manifest: bad entry for data/a.bin"},
      {"an uppercase digest",
       [](Publication& p) {
         std::string sha = p.manifest["files"]["kemlin.exe"]["sha256"];
         for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p.manifest["files"]["kemlin.exe"]["sha256"] = sha;
         p.statement["subject"][0]["digest"]["sha256"] = Depot::sha256(p.manifest.dump());
       },
       "0.1.500", "pin 0.1.500: manifest: bad entry for kemlin.exe"},
      {"a file digest that differs from the provenance",
       [](Publication& p) { p.statement["subject"][2]["digest"]["sha256"] = std::string(64, 'b'); },
       "0.1.500",
       "pin 0.1.500: manifest: data/a.bin has sha256 " + data_meta_["hashes"]["sha256"].get<std::string>() +
           ", the provenance " + std::string(64, 'b')},
      {"a manifest that is no JSON",
       [](Publication& p) {
         p.servedManifest = "{\"version\":";
         p.statement["subject"][0]["digest"]["sha256"] = Depot::sha256(p.servedManifest);
       },
       "0.1.500", "pin 0.1.500: manifest: not JSON"},
      {"an empty first line", [](Publication& p) { p.editBundle = [](json& bundle) { bundle = nullptr; }; }, "0.1.500",
       "pin 0.1.500: provenance: bundle: not a JSON object"},
      {"a 401", [](Publication&) {}, "0.1.500",
       "pin 0.1.500: " + url + "/depot/versions/0.1.500.json: 401 X" + kLoginHint},
      {"no provenance", [](Publication&) {}, "0.1.500",
       "pin 0.1.500: no provenance: " + url + "/releases/dev/0.1.500.intoto.jsonl: 404 X"},
      {"no trust root", [](Publication&) {}, "0.1.500",
       "pin 0.1.500: provenance: sigstore trust root: no Sigstore TUF mirror and initial root in this build of the "
       "launcher",
       [](PinSettings& s) { s.provenance.loadTrustRoot = defaultProvenance().loadTrustRoot; }},
      {"no pipeline configured", [](Publication&) {}, "0.1.500",
       "pin 0.1.500: provenance: certificate identity: no subject alternative name given",
       [](PinSettings& s) { s.provenance.subjectAlternativeName.clear(); }},
      {"usage", [](Publication&) {}, "latest", "usage: Kemlin.exe pin <version>, for example 0.1.500"},
      {"usage", [](Publication&) {}, "../0.1", "usage: Kemlin.exe pin <version>, for example 0.1.500"},
  };
  root_.write("pin", "0.1.400\n");
  for (const Case& c : cases) {
    Publication p = publication("0.1.500");
    c.change(p);
    serve(p);
    if (std::string(c.name) == "a 401") depot_.server().set("/depot/versions/0.1.500.json", {401, "no", 0, {}});
    if (std::string(c.name) == "an empty first line") {
      depot_.server().set("/releases/dev/0.1.500.intoto.jsonl", {200, "\n" + sigstore_.bundle(p.statement).dump(), 0, {}});
    }
    if (std::string(c.name) == "no provenance") depot_.server().set("/releases/dev/0.1.500.intoto.jsonl", {404, "", 0, {}});
    ReleaseCache cache;
    PinSettings s = settings(cache);
    if (c.tune) c.tune(s);
    Opts o = opts();
    o.args = {c.version};
    std::ostringstream out;
    EventWriter events(&out);
    const std::size_t before = depot_.server().requests().size();
    const Status status = pin(o, events, s);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->message, c.error) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
    EXPECT_EQ(root_.read("pin"), "0.1.400\n") << c.name;
    EXPECT_FALSE(root_.exists("staging")) << c.name;
    EXPECT_FALSE(root_.exists("versions")) << c.name;
    EXPECT_FALSE(cache.find(c.version)) << c.name;
    const std::size_t requests = depot_.server().requests().size() - before;
    if (std::string(c.name) == "a 401") {
      EXPECT_EQ(requests, 1U) << "no retry";
    } else if (std::string(c.name) == "no provenance") {
      EXPECT_EQ(requests, 2U) << "no retry";
    } else if (std::string(c.name) == "usage") {
      EXPECT_EQ(requests, 0U);
    }
    EXPECT_LE(requests, 2U) << c.name;
  }
}

TEST_F(UpdatePin, DownloadsAreCutAt64MiBAndCarryTheTokenOnlyOverHttps) {
  const std::string big(std::size_t{64} << 20, 'x');
  depot_.server().set("/big", {200, big + "0123456789", 0, {}});
  ReleaseCache cache;
  PinSettings s = settings(cache);
  s.token = "secret";
  const auto body = download(depot_.url() + "/big", opts(), s);
  ASSERT_TRUE(std::holds_alternative<std::string>(body)) << std::get<Error>(body).message;
  EXPECT_EQ(std::get<std::string>(body).size(), big.size());
  EXPECT_EQ(std::get<std::string>(body).find('0'), std::string::npos);
  // The depot is plain HTTP here: the token stays home.
  for (const std::string& request : depot_.server().received()) {
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
  }
  // Over HTTPS to the depot's own origin it goes along.
  testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  testing::TestServer secure(certificates.cert(), certificates.key());
  secure.set("/depot/versions/0.1.500.json", {200, "{}", 0, {}});
  Opts o = opts();
  o.depot = secure.url() + "/depot";
  s.http.caFile = certificates.ca();
  const auto manifest = download(secure.url() + "/depot/versions/0.1.500.json", o, s);
  ASSERT_TRUE(std::holds_alternative<std::string>(manifest)) << std::get<Error>(manifest).message;
  ASSERT_EQ(secure.received().size(), 1U);
  EXPECT_NE(secure.received()[0].find("Authorization: Bearer secret\r\n"), std::string::npos);

  depot_.server().set("/private", {403, "", 0, {}});
  const auto refused = download(depot_.url() + "/private", opts(), s);
  ASSERT_TRUE(std::holds_alternative<Error>(refused));
  EXPECT_EQ(std::get<Error>(refused).message, depot_.url() + "/private: 403 X" + kLoginHint);
}

// An installed version's files as its .complete lists them.
void install(const TestFolder& root, const std::string& version, const std::string& program) {
  root.write("versions/" + version + "/kemlin.exe", program);
  const json complete{{"files/kemlin.exe",
                       {{"length", program.size()}, {"hashes", {{"sha256", Depot::sha256(program)}}}}}};
  root.write("versions/" + version + "/.complete", complete.dump());
}

TEST(UpdatePinInstalled, PinningAnInstalledVersionNeedsNoServer) {
  TestFolder root;
  install(root, "0.1.400", "old program");
  install(root, "0.1.401", "new program");
  root.write("current", "0.1.401\n");
  std::ostringstream out;
  std::ostringstream err;
  Process process{out, err, [](const std::string&) { return std::optional<std::string>(); }, root.at("Kemlin.exe")};
  // Nothing listens on port 1.
  const int code = runLauncher({"pin", "0.1.400", "--depot", "http://127.0.0.1:1/depot", "--data", root.at("data")},
                               process);
  ASSERT_EQ(code, 0) << out.str() << err.str();
  const std::vector<json> got = lines(out.str());
  ASSERT_EQ(got.size(), 3U) << out.str();
  EXPECT_EQ(got[0], (json{{"event", "pinned"}, {"version", "0.1.400"}}));
  EXPECT_EQ(got[1]["event"], "staged");
  EXPECT_EQ(got[2]["event"], "committed");
  EXPECT_EQ(root.read("pin"), "0.1.400\n");
  EXPECT_EQ(readCurrent(root.path()), "0.1.400");

  // While pinned, updates offer the pin alone and never ask the channel.
  bool channelAsked = false;
  const ReleaseSource source = releases(
      [&](const Opts&) -> std::variant<Releases, Error> {
        channelAsked = true;
        return makeError("no channel here");
      },
      PinSettings{});
  Opts o;
  o.root = root.path();
  o.depot = "http://127.0.0.1:1/depot";
  auto offered = source(o);
  ASSERT_TRUE(std::holds_alternative<Releases>(offered)) << std::get<Error>(offered).message;
  EXPECT_EQ(std::get<Releases>(offered).size(), 1U);
  EXPECT_EQ(std::get<Releases>(offered).at("next").version, "0.1.400");
  EXPECT_FALSE(channelAsked);

  // `check` offers the pin too, without the network.
  out.str("");
  ASSERT_EQ(runLauncher({"check", "--depot", "http://127.0.0.1:1/depot", "--data", root.at("data")}, process), 0)
      << out.str();
  const json checked = json::parse(out.str());
  EXPECT_EQ(checked["next"], "0.1.400");
  EXPECT_EQ(checked["offer"], "0.1.400");

  out.str("");
  EXPECT_EQ(runLauncher({"channel", "beta", "--data", root.at("data")}, process), 1);
  EXPECT_EQ(json::parse(out.str())["message"], "pinned to 0.1.400: run `Kemlin.exe unpin` first");
  EXPECT_EQ(root.read("pin"), "0.1.400\n");
}

TEST_F(UpdatePin, UnpinReturnsToTheChannelsNextRelease) {
  install(root_, "0.1.400", "old program");
  root_.write("current", "0.1.400\n");
  root_.write("pin", "0.1.400\n");
  const json files{{"files/kemlin.exe", program_meta_}, {"files/data/a.bin", data_meta_}};
  std::vector<std::string> pinsSeen;
  const ReleaseSource channel = [&](const Opts& o) -> std::variant<Releases, Error> {
    pinsSeen.push_back(readPin(o.root));
    Releases r;
    r["next"].version = "0.1.600";
    r["next"].files = files;
    return r;
  };
  std::ostringstream out;
  EventWriter events(&out);
  const Status status = unpin(opts(), events, channel);
  ASSERT_FALSE(status) << status->message;
  const std::vector<json> got = lines(out.str());
  ASSERT_EQ(got.size(), 5U) << out.str();
  EXPECT_EQ(got[0], (json{{"event", "unpinned"}, {"channel", "stable"}}));
  EXPECT_EQ(got[3]["event"], "staged");
  EXPECT_EQ(got[4], (json{{"event", "committed"}, {"version", "0.1.600"}, {"restart", true}}));
  EXPECT_FALSE(root_.exists("pin"));
  EXPECT_EQ(pinsSeen, std::vector<std::string>{""});
  EXPECT_EQ(readCurrent(root_.path()), "0.1.600");

  // A second unpin finds no pin and installs the same release again.
  out.str("");
  ASSERT_FALSE(unpin(opts(), events, channel));
  EXPECT_EQ(lines(out.str()).front()["event"], "unpinned");
  EXPECT_EQ(lines(out.str()).back()["event"], "committed");
}

}  // namespace
}  // namespace kemlin::update
