#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"
#include "libs/ksigstore/testing/sigstore.h"
#include "libs/ktuf/testing/repository.h"
#include "libs/testkit/api/testkit.h"

namespace ksigstore {
namespace {

using nlohmann::json;
using testing::BundleOptions;
using testing::TestSigstore;

template <class T>
std::string errorOf(const Result<T>& result) {
  if (const auto* error = std::get_if<Error>(&result)) return error->message;
  return "no error";
}

TEST(SigstoreBase64, DecodesOnlyTheCanonicalStandardForm) {
  EXPECT_EQ(base64Decode(""), "");
  EXPECT_EQ(base64Decode("Zg=="), "f");
  EXPECT_EQ(base64Decode("Zm8="), "fo");
  EXPECT_EQ(base64Decode("Zm9v"), "foo");
  EXPECT_EQ(base64Decode("+/+/"), "\xfb\xff\xbf");
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9v", "-_-_", "Zg=a"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
  for (const std::string& bytes : {std::string(), std::string("\0\1\2", 3), std::string(300, '\xff')}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
}

// One signed statement naming an artifact, checked against the fixture's trusted root.
class SigstoreVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    auto trusted = parseTrustedRoot(sigstore_.trustedRootJson());
    ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(trusted)) << errorOf(trusted);
    trusted_ = std::get<TrustedMaterial>(trusted);
  }

  json statement(const std::optional<std::string>& version = "0.1.500") const {
    return testing::statement({{"depot/versions/0.1.500.json", hex(sha256(artifact_))}, {"files/a", "00"}},
                              version);
  }

  Result<VerificationResult> verify(const json& bundle, const std::string& artifact,
                                    const std::string& issuer = testing::kTestIssuer,
                                    const std::string& san = testing::kTestPipeline) const {
    auto read = readBundle(bundle.dump());
    if (auto* error = std::get_if<Error>(&read)) return *error;
    auto verifier = Verifier::make(trusted_, VerifierConfig{1, 1});
    if (auto* error = std::get_if<Error>(&verifier)) return *error;
    auto identity = makeCertificateIdentity(issuer, san);
    if (auto* error = std::get_if<Error>(&identity)) return *error;
    return std::get<Verifier>(verifier).verify(std::get<Bundle>(read), ArtifactDigest{"sha256", sha256(artifact)},
                                               std::get<CertificateIdentity>(identity));
  }

  TestSigstore sigstore_;
  TrustedMaterial trusted_;
  std::string artifact_ = R"({"version":"0.1.500","files":{}})";
};

TEST_F(SigstoreVerify, AStatementSignedByThePipelineVerifies) {
  const auto result = verify(sigstore_.bundle(statement()), artifact_);
  ASSERT_TRUE(std::holds_alternative<VerificationResult>(result)) << errorOf(result);
  const VerificationResult& verified = std::get<VerificationResult>(result);
  ASSERT_TRUE(verified.statement);
  EXPECT_EQ(*verified.statement, statement());
  EXPECT_EQ(verified.issuer, testing::kTestIssuer);
  EXPECT_EQ(verified.subjectAlternativeName, testing::kTestPipeline);
  // The log's signed integration time and the authority's timestamp.
  EXPECT_EQ(verified.timestamps, (std::vector<std::int64_t>{sigstore_.now(), sigstore_.now()}));
}

TEST_F(SigstoreVerify, IdentityStatementAndSignatureRefusals) {
  const std::string digest = hex(sha256(artifact_));
  struct Case {
    const char* name;
    std::function<json()> bundle;
    std::string artifact;
    std::string issuer;
    std::string san;
    std::string error;
  };
  BundleOptions otherSan;
  otherSan.subjectAlternativeName = "https://github.com/evil/kemlin/.github/workflows/release.yml@refs/heads/main";
  BundleOptions otherIssuer;
  otherIssuer.issuer = "https://accounts.example.com";
  BundleOptions otherAuthority;
  otherAuthority.otherAuthority = true;
  BundleOptions notInToto;
  notInToto.payloadType = "text/plain";
  const std::vector<Case> cases{
      {"subject alternative name", [&] { return sigstore_.bundle(statement(), otherSan); }, artifact_,
       testing::kTestIssuer, testing::kTestPipeline,
       "certificate identity: subject alternative name "
       "\"https://github.com/evil/kemlin/.github/workflows/release.yml@refs/heads/main\" is not \"" +
           std::string(testing::kTestPipeline) + "\""},
      {"a SAN that is a prefix of the wanted one", [&] { return sigstore_.bundle(statement()); }, artifact_,
       testing::kTestIssuer, std::string(testing::kTestPipeline) + "x",
       "certificate identity: subject alternative name \"" + std::string(testing::kTestPipeline) + "\" is not \"" +
           testing::kTestPipeline + "x\""},
      {"issuer", [&] { return sigstore_.bundle(statement(), otherIssuer); }, artifact_, testing::kTestIssuer,
       testing::kTestPipeline,
       "certificate identity: issuer \"https://accounts.example.com\" is not "
       "\"https://token.actions.githubusercontent.com\""},
      {"authority", [&] { return sigstore_.bundle(statement(), otherAuthority); }, artifact_, testing::kTestIssuer,
       testing::kTestPipeline, "certificate: not issued by a trusted certificate authority at "},
      {"payload byte",
       [&] {
         json bundle = sigstore_.bundle(statement());
         std::string payload = *base64Decode(bundle["dsseEnvelope"]["payload"].get<std::string>());
         payload[payload.find("0.1.500")] = '1';
         bundle["dsseEnvelope"]["payload"] = base64Encode(payload);
         return bundle;
       },
       artifact_, testing::kTestIssuer, testing::kTestPipeline,
       "DSSE envelope: the signature does not verify with the certificate's key"},
      {"payload type", [&] { return sigstore_.bundle(statement(), notInToto); }, artifact_, testing::kTestIssuer,
       testing::kTestPipeline, "DSSE payload type \"text/plain\" is not an in-toto statement"},
      {"artifact digest", [&] { return sigstore_.bundle(statement()); }, artifact_ + " ", testing::kTestIssuer,
       testing::kTestPipeline,
       "artifact: no subject of the in-toto statement has sha256 " + hex(sha256(artifact_ + " "))},
      {"two signatures",
       [&] {
         json bundle = sigstore_.bundle(statement());
         bundle["dsseEnvelope"]["signatures"].push_back(bundle["dsseEnvelope"]["signatures"][0]);
         return bundle;
       },
       artifact_, testing::kTestIssuer, testing::kTestPipeline, "DSSE envelope: 2 signatures, not one"},
      {"statement type",
       [&] {
         json s = statement();
         s["_type"] = "https://example.com/Statement";
         return sigstore_.bundle(s);
       },
       artifact_, testing::kTestIssuer, testing::kTestPipeline,
       "in-toto statement: unsupported type \"https://example.com/Statement\""},
      {"no issuer configured", [&] { return sigstore_.bundle(statement()); }, artifact_, "", testing::kTestPipeline,
       "certificate identity: no issuer given"},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(verify(c.bundle(), c.artifact, c.issuer, c.san));
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.name << ": " << message;
  }
}

TEST_F(SigstoreVerify, AMessageSignatureVerifiesWithoutAStatement) {
  const auto result = verify(sigstore_.messageBundle(artifact_), artifact_);
  ASSERT_TRUE(std::holds_alternative<VerificationResult>(result)) << errorOf(result);
  EXPECT_FALSE(std::get<VerificationResult>(result).statement);
  EXPECT_EQ(errorOf(verify(sigstore_.messageBundle(artifact_), "other")).rfind("artifact: sha256 ", 0), 0U);
}

TEST(SigstoreBundle, MalformedBundlesAreRefusedWithAReason) {
  TestSigstore sigstore;
  const json good = sigstore.bundle(testing::statement({{"a", "00"}}, "1"));
  ASSERT_TRUE(std::holds_alternative<Bundle>(readBundle(good.dump()))) << errorOf(readBundle(good.dump()));
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string error;
  };
  const std::vector<Case> cases{
      {"media type", [](json& b) { b["mediaType"] = "application/json"; },
       "bundle: unsupported media type \"application/json\""},
      {"base64", [](json& b) { b["dsseEnvelope"]["payload"] = "e30"; }, "bundle: dsseEnvelope.payload is not base64"},
      {"url-safe base64", [](json& b) { b["dsseEnvelope"]["signatures"][0]["sig"] = "-_-_"; },
       "bundle: dsseEnvelope.signatures[0].sig is not base64"},
      {"log index", [](json& b) { b["verificationMaterial"]["tlogEntries"][0]["logIndex"] = "12x"; },
       "bundle: verificationMaterial.tlogEntries[0].logIndex is not a 64-bit integer"},
      {"chain in 0.3",
       [](json& b) {
         b["verificationMaterial"]["x509CertificateChain"] = {
             {"certificates", {b["verificationMaterial"]["certificate"]}}};
         b["verificationMaterial"].erase("certificate");
       },
       "bundle: a version 0.3 bundle carries one certificate, not a chain"},
      {"proof in 0.2",
       [](json& b) {
         b["mediaType"] = "application/vnd.dev.sigstore.bundle+json;version=0.2";
         b["verificationMaterial"]["tlogEntries"][0].erase("inclusionProof");
       },
       "bundle: verificationMaterial.tlogEntries[0] has no inclusion proof"},
      {"both contents", [](json& b) { b["messageSignature"] = json::object(); },
       "bundle: needs exactly one of dsseEnvelope and messageSignature"},
      {"no material", [](json& b) { b.erase("verificationMaterial"); }, "bundle: verificationMaterial is missing"},
      {"public key", [](json& b) {
         b["verificationMaterial"].erase("certificate");
         b["verificationMaterial"]["publicKey"] = {{"hint", "x"}};
       },
       "bundle: signed with a public key, not a certificate"},
  };
  for (const Case& c : cases) {
    json bundle = good;
    c.edit(bundle);
    const std::string message = errorOf(readBundle(bundle.dump()));
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.name << ": " << message;
  }
  EXPECT_EQ(errorOf(readBundle("")), "bundle: not a JSON object");
  EXPECT_EQ(errorOf(readBundle("[1]")), "bundle: not a JSON object");

  // Unknown members are ignored; a v0.2 bundle may carry the chain, whose first certificate counts.
  json extended = good;
  extended["futureField"] = {{"x", 1}};
  extended["verificationMaterial"]["tlogEntries"][0]["extra"] = true;
  extended["mediaType"] = "application/vnd.dev.sigstore.bundle+json;version=0.2";
  extended["verificationMaterial"]["x509CertificateChain"] = {
      {"certificates", {extended["verificationMaterial"]["certificate"], {{"rawBytes", "AAAA"}}}}};
  extended["verificationMaterial"].erase("certificate");
  const auto read = readBundle(extended.dump());
  ASSERT_TRUE(std::holds_alternative<Bundle>(read)) << errorOf(read);
  EXPECT_EQ(std::get<Bundle>(read).minorVersion, 2);
  EXPECT_EQ(std::get<Bundle>(read).certificateDer,
            *base64Decode(good["verificationMaterial"]["certificate"]["rawBytes"].get<std::string>()));
  EXPECT_EQ(std::get<Bundle>(read).transparencyLogEntries.at(0).logIndex,
            std::stoll(good["verificationMaterial"]["tlogEntries"][0]["logIndex"].get<std::string>()));
}

TEST(SigstoreTrustedRoot, ReadsLogsAuthoritiesAndValidity) {
  TestSigstore sigstore;
  const auto trusted = parseTrustedRoot(sigstore.trustedRootJson());
  ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(trusted)) << errorOf(trusted);
  const TrustedMaterial& t = std::get<TrustedMaterial>(trusted);
  ASSERT_EQ(t.transparencyLogs.size(), 1U);
  EXPECT_EQ(t.transparencyLogs[0].logId, sigstore.log().logId());
  EXPECT_EQ(t.transparencyLogs[0].validFor.start, sigstore.now() - 86400);
  ASSERT_EQ(t.certificateAuthorities.size(), 1U);
  EXPECT_EQ(t.certificateAuthorities[0].chainDer.size(), 2U);
  EXPECT_EQ(t.timestampAuthorities.size(), 1U);

  json root = json::parse(sigstore.trustedRootJson());
  root["certificateAuthorities"][0]["validFor"]["end"] = "2024-01-02T01:00:00.5+01:00";
  const auto offset = parseTrustedRoot(root.dump());
  ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(offset)) << errorOf(offset);
  EXPECT_EQ(std::get<TrustedMaterial>(offset).certificateAuthorities[0].validFor.end, 1704153600);
  root["certificateAuthorities"][0]["validFor"]["end"] = "2024-01-01 00:00:00Z";
  EXPECT_EQ(errorOf(parseTrustedRoot(root.dump())),
            "trusted root: certificateAuthorities[0].validFor.end is not an RFC 3339 time");
  root["mediaType"] = "application/json";
  EXPECT_EQ(errorOf(parseTrustedRoot(root.dump())), "trusted root: unsupported media type \"application/json\"");
}

}  // namespace
}  // namespace ksigstore

namespace ksigstore {
namespace {

TEST(SigstoreMerkle, AuditPathsOfEveryLeafLeadToTheRoot) {
  testing::TestLog log;
  for (int i = 0; i < 12; ++i) log.add("entry " + std::to_string(i));
  for (std::int64_t size = 1; size <= log.size(); ++size) {
    const std::string root = log.rootHash(size);
    for (std::int64_t index = 0; index < size; ++index) {
      const std::string leaf = merkleLeafHash(index < 5 ? "other entry " + std::to_string(index)
                                                        : "entry " + std::to_string(index - 5));
      const std::vector<std::string> path = log.auditPath(index, size);
      ASSERT_TRUE(merkleInclusion(index, size, leaf, path, root)) << index << " of " << size;
      if (size > 1) {
        EXPECT_FALSE(merkleInclusion((index + 1) % size, size, leaf, path, root)) << index << " of " << size;
        std::vector<std::string> broken = path;
        broken.back()[7] ^= 1;
        EXPECT_FALSE(merkleInclusion(index, size, leaf, broken, root)) << index << " of " << size;
        broken = path;
        broken.push_back(path.front());
        EXPECT_FALSE(merkleInclusion(index, size, leaf, broken, root)) << index << " of " << size;
      }
    }
  }
  EXPECT_FALSE(merkleInclusion(3, 3, merkleLeafHash("x"), {}, log.rootHash(3)));
  EXPECT_FALSE(merkleInclusion(-1, 3, merkleLeafHash("x"), {}, log.rootHash(3)));
}

TEST_F(SigstoreVerify, LogAndTimestampRefusals) {
  struct Case {
    const char* name;
    std::function<json()> bundle;
    std::string error;
  };
  BundleOptions noEntry;
  noEntry.logEntry = false;
  BundleOptions noTimestamp;
  noTimestamp.signedEntryTimestamp = false;
  noTimestamp.rfc3161 = false;
  BundleOptions late;
  late.timestampAt = sigstore_.now() + 3600;
  BundleOptions afterTheAuthority;
  afterTheAuthority.timestampAt = sigstore_.now() + 40 * 86400;
  const auto edited = [&](const std::function<void(json&)>& edit) {
    return [this, edit] {
      json bundle = sigstore_.bundle(statement());
      edit(bundle);
      return bundle;
    };
  };
  const auto entry = [](json& bundle) -> json& { return bundle["verificationMaterial"]["tlogEntries"][0]; };
  const std::vector<Case> cases{
      {"no log entry", [&] { return sigstore_.bundle(statement(), noEntry); },
       "transparency log: 0 entries verified, 1 required"},
      {"broken inclusion proof", edited([&](json& b) {
         json& hashes = entry(b)["inclusionProof"]["hashes"];
         std::string hash = *base64Decode(hashes[0].get<std::string>());
         hash[0] ^= 1;
         hashes[0] = base64Encode(hash);
       }),
       "transparency log: entry 0: inclusion proof: the audit path does not lead to the root hash"},
      {"proof of another index", edited([&](json& b) { entry(b)["inclusionProof"]["logIndex"] = "2"; }),
       "transparency log: entry 0: inclusion proof: the audit path does not lead to the root hash"},
      {"proof to an unsigned root", edited([&](json& b) {
         entry(b)["inclusionProof"]["rootHash"] = base64Encode(std::string(32, 'r'));
       }),
       "transparency log: entry 0: inclusion proof: the checkpoint signs another tree"},
      {"checkpoint signature", edited([&](json& b) {
         std::string note = entry(b)["inclusionProof"]["checkpoint"]["envelope"].get<std::string>();
         note[note.size() - 6] = note[note.size() - 6] == 'A' ? 'B' : 'A';
         entry(b)["inclusionProof"]["checkpoint"]["envelope"] = note;
       }),
       "transparency log: entry 0: checkpoint: "},
      {"signed entry timestamp", edited([&](json& b) {
         entry(b)["integratedTime"] = std::to_string(sigstore_.now() - 60);
       }),
       "transparency log: entry 0: the signed entry timestamp does not verify"},
      {"unknown log", edited([&](json& b) { entry(b)["logId"]["keyId"] = base64Encode(std::string(32, 'x')); }),
       "transparency log: entry 0: log " + hex(std::string(32, 'x')) + " is not trusted"},
      {"body of another entry", edited([&](json& b) {
         entry(b)["canonicalizedBody"] = base64Encode(R"({"apiVersion":"0.0.1","kind":"dsse","spec":{}})");
       }),
       "transparency log: entry 0: body names another payload"},
      {"version 0.1 without a promise", edited([&](json& b) {
         b["mediaType"] = "application/vnd.dev.sigstore.bundle+json;version=0.1";
         entry(b).erase("inclusionPromise");
       }),
       "bundle: verificationMaterial.tlogEntries[0] has no inclusion promise"},
      {"no timestamp", [&] { return sigstore_.bundle(statement(), noTimestamp); },
       "timestamps: 0 observer timestamps verified, 1 required"},
      {"timestamp of another signature", edited([&](json& b) {
         json other = sigstore_.bundle(statement());
         b["verificationMaterial"]["timestampVerificationData"] = other["verificationMaterial"]["timestampVerificationData"];
       }),
       "RFC 3161 timestamp: not signed by a trusted timestamp authority ("},
      {"malformed timestamp", edited([&](json& b) {
         b["verificationMaterial"]["timestampVerificationData"]["rfc3161Timestamps"][0]["signedTimestamp"] = "MAA=";
       }),
       "RFC 3161 timestamp: malformed"},
      {"timestamp authority expired when it signed", [&] { return sigstore_.bundle(statement(), afterTheAuthority); },
       "RFC 3161 timestamp: not signed by a trusted timestamp authority (certificate verify error: Verify "
       "error:certificate has expired)"},
      {"certificate expired when observed", [&] { return sigstore_.bundle(statement(), late); },
       "certificate: not issued by a trusted certificate authority at "},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(verify(c.bundle(), artifact_));
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.name << ": " << message;
  }
}

TEST_F(SigstoreVerify, EitherObserverTimeIsEnough) {
  BundleOptions onlyAuthority;
  onlyAuthority.signedEntryTimestamp = false;
  auto result = verify(sigstore_.bundle(statement(), onlyAuthority), artifact_);
  ASSERT_TRUE(std::holds_alternative<VerificationResult>(result)) << errorOf(result);
  EXPECT_EQ(std::get<VerificationResult>(result).timestamps, std::vector<std::int64_t>{sigstore_.now()});

  BundleOptions onlyLog;
  onlyLog.rfc3161 = false;
  onlyLog.inclusionProof = false;
  json bundle = sigstore_.bundle(statement(), onlyLog);
  bundle["mediaType"] = "application/vnd.dev.sigstore.bundle+json;version=0.1";
  result = verify(bundle, artifact_);
  ASSERT_TRUE(std::holds_alternative<VerificationResult>(result)) << errorOf(result);
  EXPECT_EQ(std::get<VerificationResult>(result).timestamps, std::vector<std::int64_t>{sigstore_.now()});

  // With no timestamp authority trusted, the authority's timestamp proves nothing.
  json root = json::parse(sigstore_.trustedRootJson());
  root.erase("timestampAuthorities");
  trusted_ = std::get<TrustedMaterial>(parseTrustedRoot(root.dump()));
  EXPECT_EQ(errorOf(verify(sigstore_.bundle(statement(), onlyAuthority), artifact_)),
            "RFC 3161 timestamp: not signed by a trusted timestamp authority (no timestamp authority is trusted at " +
                formatTime(sigstore_.now()) + ")");
}

}  // namespace
}  // namespace ksigstore

namespace ksigstore {
namespace {

// A TUF repository that publishes the test Sigstore's trusted root.
class SigstoreTrustRootLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    initialRoot_ = repo_.firstRoot();
    publish(sigstore_.trustedRootJson());
  }

  void publish(const std::string& trustedRoot) {
    const std::string digest = hex(sha256(trustedRoot));
    repo_.publish({{"trusted_root.json", {{"length", trustedRoot.size()}, {"hashes", {{"sha256", digest}}}}}});
    targets_["targets/" + digest + ".trusted_root.json"] = trustedRoot;
  }

  TufSource source() {
    TufSource s;
    s.folder = folder_.File("sigstore");
    s.initialRoot = initialRoot_;
    s.mirror = "https://tuf.kemlin.invalid";
    s.fetch = [this](const std::string& url, std::size_t maxBytes) -> std::variant<std::string, ktuf::Error> {
      requests_.push_back(url);
      const std::string name = url.substr(std::string("https://tuf.kemlin.invalid/").size());
      std::string body;
      if (const auto target = targets_.find(name); target != targets_.end()) {
        body = target->second;
      } else if (const auto file = repo_.files.find(name); file != repo_.files.end()) {
        body = file->second;
      } else {
        return ktuf::Error{"HTTP status 404", 404};
      }
      if (body.size() > maxBytes) return ktuf::Error{"more than " + std::to_string(maxBytes) + " bytes", 0};
      return body;
    };
    return s;
  }

  TestSigstore sigstore_;
  ktuf::testing::Repository repo_;
  std::string initialRoot_;
  std::map<std::string, std::string> targets_;
  std::vector<std::string> requests_;
  kemlin::testkit::TempFolder folder_{"ksigstore-"};
};

TEST_F(SigstoreTrustRootLoader, LoadsTheSignedTrustedRootAndKeepsIt) {
  auto loaded = loadTrustedRoot(source());
  ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(loaded)) << errorOf(loaded);
  EXPECT_EQ(std::get<TrustedMaterial>(loaded).transparencyLogs.at(0).logId, sigstore_.log().logId());
  EXPECT_EQ(kemlin::testkit::ReadFileBytes(folder_.File("sigstore/trusted_root.json")), sigstore_.trustedRootJson());

  // The kept copy serves while it matches the signed targets; only metadata is fetched again.
  targets_.clear();
  requests_.clear();
  loaded = loadTrustedRoot(source());
  ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(loaded)) << errorOf(loaded);
  for (const std::string& url : requests_) EXPECT_EQ(url.find("/targets/"), std::string::npos) << url;

  // A new trusted root replaces it.
  TestSigstore next;
  publish(next.trustedRootJson());
  loaded = loadTrustedRoot(source());
  ASSERT_TRUE(std::holds_alternative<TrustedMaterial>(loaded)) << errorOf(loaded);
  EXPECT_EQ(std::get<TrustedMaterial>(loaded).transparencyLogs.at(0).logId, next.log().logId());
}

TEST_F(SigstoreTrustRootLoader, RefusesWhatTheRepositoryDoesNotSign) {
  // Other bytes under the signed name.
  for (auto& [name, bytes] : targets_) bytes[bytes.size() / 2] ^= 1;
  EXPECT_EQ(errorOf(loadTrustedRoot(source())),
            "tuf: trusted_root.json: length or sha256 differs from the signed targets");
  EXPECT_FALSE(std::filesystem::exists(folder_.File("sigstore/trusted_root.json")));
  // A kept copy that no longer matches is not used.
  folder_.Write("sigstore/trusted_root.json", sigstore_.trustedRootJson() + " ");
  EXPECT_EQ(errorOf(loadTrustedRoot(source())),
            "tuf: trusted_root.json: length or sha256 differs from the signed targets");

  repo_.publish({{"other.json", {{"length", 1}, {"hashes", {{"sha256", std::string(64, '0')}}}}}});
  EXPECT_EQ(errorOf(loadTrustedRoot(source())), "tuf: the repository has no trusted_root.json");

  TufSource unsigned_ = source();
  unsigned_.initialRoot = ktuf::testing::Repository().firstRoot();
  std::filesystem::remove_all(unsigned_.folder);
  EXPECT_EQ(errorOf(loadTrustedRoot(unsigned_)).rfind("tuf: ", 0), 0U);

  TufSource none = source();
  none.mirror.clear();
  EXPECT_EQ(errorOf(loadTrustedRoot(none)), "no TUF mirror given");
}

}  // namespace
}  // namespace ksigstore
