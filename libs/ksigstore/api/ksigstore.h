#pragma once
// A verifier of Sigstore bundles and the in-toto statements they sign: reads a bundle's JSON
// form, checks the signing certificate's chain and identity against a trusted root, the DSSE
// (or message) signature, the transparency-log entries and the observer timestamps.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/ktuf/api/ktuf.h"

namespace ksigstore {

struct Error {
  std::string message;
};

template <class T>
using Result = std::variant<T, Error>;

// Unix seconds, both ends included; an open end is the type's extreme.
struct ValidityPeriod {
  std::int64_t start = std::numeric_limits<std::int64_t>::min();
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  bool contains(std::int64_t t) const { return start <= t && t <= end; }
};

struct TransparencyLog {
  std::string baseUrl;
  std::string logId;         // raw bytes: SHA-256 of the key's DER form
  std::string publicKeyDer;  // SubjectPublicKeyInfo
  ValidityPeriod validFor;
};

// A certificate authority or a timestamp authority: its chain, leaf-most first, root last.
struct Authority {
  std::string uri;
  std::vector<std::string> chainDer;
  ValidityPeriod validFor;
};

struct TrustedMaterial {
  std::vector<TransparencyLog> transparencyLogs;
  std::vector<Authority> certificateAuthorities;
  std::vector<Authority> timestampAuthorities;
};

// The trusted root's JSON form ("application/vnd.dev.sigstore.trustedroot+json;version=0.1").
Result<TrustedMaterial> parseTrustedRoot(std::string_view json);

struct InclusionProof {
  std::int64_t logIndex = 0;
  std::int64_t treeSize = 0;
  std::string rootHash;
  std::vector<std::string> hashes;
  std::string checkpoint;  // the signed note, as text
};

struct TransparencyLogEntry {
  std::int64_t logIndex = 0;
  std::string logId;  // raw bytes
  std::string kind;
  std::string kindVersion;
  std::int64_t integratedTime = 0;
  std::optional<std::string> signedEntryTimestamp;
  std::optional<InclusionProof> inclusionProof;
  std::string canonicalizedBody;
};

struct DsseSignature {
  std::string sig;
  std::string keyid;
};

struct DsseEnvelope {
  std::string payload;  // decoded
  std::string payloadType;
  std::vector<DsseSignature> signatures;
};

struct MessageSignature {
  std::string digestAlgorithm;  // "SHA2_256"
  std::string digest;           // raw bytes
  std::string signature;
};

// A bundle as read: every base64 field decoded, nothing verified yet.
struct Bundle {
  std::string mediaType;
  int minorVersion = 0;  // 1, 2 or 3 of bundle format 0.x
  std::string certificateDer;
  std::vector<TransparencyLogEntry> transparencyLogEntries;
  std::vector<std::string> rfc3161Timestamps;  // DER TimeStampResp
  std::optional<DsseEnvelope> envelope;
  std::optional<MessageSignature> messageSignature;
};

// Reads a bundle's JSON form: known media types, strict base64, unknown members ignored.
Result<Bundle> readBundle(std::string_view json);

struct VerifierConfig {
  int transparencyLogEntries = 1;
  int observerTimestamps = 1;
};

// Exact values; both must be given.
struct CertificateIdentity {
  std::string issuer;
  std::string subjectAlternativeName;
};
Result<CertificateIdentity> makeCertificateIdentity(std::string issuer, std::string subjectAlternativeName);

struct ArtifactDigest {
  std::string algorithm;  // "sha256"
  std::string digest;     // raw bytes
};

struct VerificationResult {
  std::optional<nlohmann::json> statement;  // the in-toto statement, when the bundle signs one
  std::string issuer;
  std::string subjectAlternativeName;
  std::vector<std::int64_t> timestamps;  // the verified observer times
};

class Verifier {
 public:
  static Result<Verifier> make(TrustedMaterial trusted, VerifierConfig config);
  // Every check must pass; the first failure is the result.
  Result<VerificationResult> verify(const Bundle& bundle, const ArtifactDigest& artifact,
                                    const CertificateIdentity& identity) const;

 private:
  Verifier(TrustedMaterial trusted, VerifierConfig config) : trusted_(std::move(trusted)), config_(config) {}
  TrustedMaterial trusted_;
  VerifierConfig config_;
};

// The trusted root published as the target "trusted_root.json" of a TUF repository: the
// metadata at `mirror` + "/" + name, the target at `mirror` + "/targets/" + hex SHA-256 + "." +
// name. The metadata and the verified target are kept in `folder`.
struct TufSource {
  std::string folder;
  std::string initialRoot;  // used while the folder holds no root.json
  // Fetches a URL, failing once more than maxBytes arrive.
  std::function<std::variant<std::string, ktuf::Error>(const std::string& url, std::size_t maxBytes)> fetch;
  std::string mirror;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};
Result<TrustedMaterial> loadTrustedRoot(const TufSource& source);

// Strict standard base64 (padding required, no white space, no stray bits).
std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

}  // namespace ksigstore
