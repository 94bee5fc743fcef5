#pragma once
// Tests only: a throw-away Sigstore — a certificate authority issuing short-lived signing
// certificates with the identity extensions, a small Merkle log with signed checkpoints and
// entry timestamps, an RFC 3161 timestamp authority — and bundles signed through it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ksigstore::testing {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newP256Key();
std::string publicKeyDer(EVP_PKEY* key);
std::string sign(EVP_PKEY* key, const std::string& message);  // ECDSA over SHA-256, DER
std::string certificateDer(X509* certificate);

// A root and an intermediate that issues leaf certificates.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name);
  // A code-signing certificate for `key`, valid from notBefore to notAfter (Unix seconds).
  Cert issue(EVP_PKEY* key, const std::string& subjectAlternativeName, const std::string& issuer,
             std::int64_t notBefore, std::int64_t notAfter) const;
  std::vector<std::string> chainDer() const;  // intermediate, root

 private:
  Key rootKey_;
  Cert root_;
  Key intermediateKey_;
  Cert intermediate_;
};

// An RFC 6962 Merkle log of entry bodies.
class TestLog {
 public:
  TestLog();
  std::int64_t add(const std::string& body);  // its index
  std::int64_t size() const { return static_cast<std::int64_t>(leaves_.size()); }
  std::string rootHash(std::int64_t size) const;
  std::vector<std::string> auditPath(std::int64_t index, std::int64_t size) const;
  std::string checkpoint(std::int64_t size) const;  // the signed note
  std::string signEntry(const std::string& payload) const;
  const std::string& logId() const { return logId_; }  // raw SHA-256 of the key
  std::string publicKeyDer() const;

 private:
  std::string hashRange(std::size_t begin, std::size_t end) const;
  void path(std::size_t index, std::size_t begin, std::size_t end, std::vector<std::string>& out) const;
  Key key_;
  std::string logId_;
  std::vector<std::string> leaves_;
};

// A timestamp authority: a root and a time-stamping leaf.
class TestTimestampAuthority {
 public:
  TestTimestampAuthority();
  // A DER TimeStampResp over SHA-256 of `data` at the time `at`.
  std::string stamp(const std::string& data, std::int64_t at) const;
  std::vector<std::string> chainDer() const;  // leaf, root

 private:
  Key rootKey_;
  Cert root_;
  Key key_;
  Cert leaf_;
};

inline const char* const kTestIssuer = "https://token.actions.githubusercontent.com";
inline const char* const kTestPipeline =
    "https://github.com/kemlin/kemlin/.github/workflows/release.yml@refs/heads/main";

struct BundleOptions {
  std::string issuer = kTestIssuer;
  std::string subjectAlternativeName = kTestPipeline;
  bool inclusionProof = true;
  bool signedEntryTimestamp = true;
  bool rfc3161 = true;
  bool logEntry = true;
  bool otherAuthority = false;  // a certificate from an authority the root does not trust
  std::string payloadType = "application/vnd.in-toto+json";
  std::optional<std::int64_t> timestampAt;  // the RFC 3161 time; default: now
};

// An in-toto statement with a SLSA provenance predicate; no version when `version` is empty.
nlohmann::json statement(const std::vector<std::pair<std::string, std::string>>& subjects,
                         const std::optional<std::string>& version);

class TestSigstore {
 public:
  TestSigstore();
  std::string trustedRootJson() const;
  nlohmann::json bundle(const nlohmann::json& statement, const BundleOptions& options = {});
  nlohmann::json bundleForPayload(const std::string& payload, const BundleOptions& options = {});
  // A message signature over SHA-256 of `artifact`, logged as a hashedrekord entry.
  nlohmann::json messageBundle(const std::string& artifact, const BundleOptions& options = {});
  std::int64_t now() const { return now_; }
  TestLog& log() { return log_; }

 private:
  nlohmann::json logEntry(const std::string& kind, const nlohmann::json& body, const BundleOptions& options);
  nlohmann::json material(X509* certificate, const std::string& signature, const nlohmann::json& body,
                          const std::string& kind, const BundleOptions& options);
  std::int64_t now_;
  TestAuthority authority_{"kemlin-test-ca"};
  TestAuthority other_{"other-ca"};
  TestLog log_;
  TestTimestampAuthority timestamps_;
};

}  // namespace ksigstore::testing
