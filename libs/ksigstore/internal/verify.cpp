// The verification of a bundle: signature, transparency log, timestamps, certificate, policy.
#include <nlohmann/json.hpp>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

namespace {

using nlohmann::json;

constexpr std::string_view kInToto = "application/vnd.in-toto+json";

std::string pae(const DsseEnvelope& envelope) {
  return "DSSEv1 " + std::to_string(envelope.payloadType.size()) + " " + envelope.payloadType + " " +
         std::to_string(envelope.payload.size()) + " " + envelope.payload;
}

// The value at a path of object members, or null.
const json* at(const json& root, std::initializer_list<const char*> path) {
  const json* node = &root;
  for (const char* name : path) {
    if (!node->is_object()) return nullptr;
    const auto it = node->find(name);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::string textAt(const json& root, std::initializer_list<const char*> path) {
  const json* value = at(root, path);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The certificate named by a log entry (base64 of its PEM form) is the bundle's.
bool sameCertificate(const std::string& encodedPem, X509* leaf) {
  const auto pem = base64Decode(encodedPem);
  if (!pem) return false;
  const Certificate recorded = certificateFromPem(*pem);
  return recorded && X509_cmp(recorded.get(), leaf) == 0;
}

// The entry's body must record this bundle's signature, content and certificate.
std::optional<std::string> bodyMatches(const TransparencyLogEntry& entry, const Bundle& bundle, X509* leaf) {
  const json body = json::parse(entry.canonicalizedBody, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return "body is not a JSON object";
  if (textAt(body, {"kind"}) != entry.kind || textAt(body, {"apiVersion"}) != entry.kindVersion) {
    return "body kind differs from the entry's kind";
  }
  if (bundle.envelope) {
    if (entry.kind != "dsse" || entry.kindVersion != "0.0.1") {
      return "kind " + entry.kind + " " + entry.kindVersion + " does not record a DSSE envelope";
    }
    if (textAt(body, {"spec", "payloadHash", "algorithm"}) != "sha256" ||
        textAt(body, {"spec", "payloadHash", "value"}) != hex(sha256(bundle.envelope->payload))) {
      return "body names another payload";
    }
    const json* signatures = at(body, {"spec", "signatures"});
    if (signatures == nullptr || !signatures->is_array() || signatures->size() != bundle.envelope->signatures.size()) {
      return "body names other signatures";
    }
    for (const DsseSignature& signature : bundle.envelope->signatures) {
      bool found = false;
      for (const json& item : *signatures) {
        const auto recorded = base64Decode(textAt(item, {"signature"}));
        found = found || (recorded && *recorded == signature.sig && sameCertificate(textAt(item, {"verifier"}), leaf));
      }
      if (!found) return "body names other signatures";
    }
    return std::nullopt;
  }
  if (entry.kind != "hashedrekord" || entry.kindVersion != "0.0.1") {
    return "kind " + entry.kind + " " + entry.kindVersion + " does not record a message signature";
  }
  const auto signature = base64Decode(textAt(body, {"spec", "signature", "content"}));
  if (textAt(body, {"spec", "data", "hash", "algorithm"}) != "sha256" ||
      textAt(body, {"spec", "data", "hash", "value"}) != hex(bundle.messageSignature->digest) || !signature ||
      *signature != bundle.messageSignature->signature ||
      !sameCertificate(textAt(body, {"spec", "signature", "publicKey", "content"}), leaf)) {
    return "body names another signature or digest";
  }
  return std::nullopt;
}

Result<json> statementOf(const DsseEnvelope& envelope) {
  if (envelope.payloadType != kInToto) {
    return Error{"DSSE payload type \"" + envelope.payloadType + "\" is not an in-toto statement"};
  }
  json statement = json::parse(envelope.payload, nullptr, false);
  if (statement.is_discarded() || !statement.is_object()) return Error{"in-toto statement: not a JSON object"};
  const std::string type = textAt(statement, {"_type"});
  if (type != "https://in-toto.io/Statement/v1" && type != "https://in-toto.io/Statement/v0.1") {
    return Error{"in-toto statement: unsupported type \"" + type + "\""};
  }
  const json* subjects = at(statement, {"subject"});
  if (subjects == nullptr || !subjects->is_array() || subjects->empty()) return Error{"in-toto statement: no subject"};
  for (const json& subject : *subjects) {
    const json* digest = at(subject, {"digest"});
    if (!subject.is_object() || !at(subject, {"name"}) || !at(subject, {"name"})->is_string() || digest == nullptr ||
        !digest->is_object()) {
      return Error{"in-toto statement: malformed subject"};
    }
    for (const auto& [algorithm, value] : digest->items()) {
      if (!value.is_string()) return Error{"in-toto statement: malformed subject"};
    }
  }
  return statement;
}

}  // namespace

Result<CertificateIdentity> makeCertificateIdentity(std::string issuer, std::string subjectAlternativeName) {
  if (issuer.empty()) return Error{"certificate identity: no issuer given"};
  if (subjectAlternativeName.empty()) return Error{"certificate identity: no subject alternative name given"};
  return CertificateIdentity{std::move(issuer), std::move(subjectAlternativeName)};
}

Result<Verifier> Verifier::make(TrustedMaterial trusted, VerifierConfig config) {
  if (config.transparencyLogEntries < 0 || config.observerTimestamps < 0) {
    return Error{"verifier: negative thresholds"};
  }
  if (trusted.certificateAuthorities.empty()) return Error{"verifier: the trusted root has no certificate authority"};
  if (config.transparencyLogEntries > 0 && trusted.transparencyLogs.empty()) {
    return Error{"verifier: the trusted root has no transparency log"};
  }
  return Verifier(std::move(trusted), config);
}

Result<VerificationResult> Verifier::verify(const Bundle& bundle, const ArtifactDigest& artifact,
                                            const CertificateIdentity& identity) const {
  if (artifact.algorithm != "sha256" || artifact.digest.size() != 32) {
    return Error{"artifact: only a SHA-256 digest is supported"};
  }
  const Certificate leaf = certificateFromDer(bundle.certificateDer);
  if (!leaf) return Error{"certificate: malformed"};
  const Pkey key(X509_get_pubkey(leaf.get()));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256) {
    return Error{"certificate: the key is not ECDSA P-256"};
  }

  // The signature over the content, and the bytes that timestamps cover.
  std::string signature;
  if (bundle.envelope) {
    if (bundle.envelope->signatures.size() != 1) {
      return Error{"DSSE envelope: " + std::to_string(bundle.envelope->signatures.size()) + " signatures, not one"};
    }
    signature = bundle.envelope->signatures[0].sig;
    if (!verifySignature(key.get(), pae(*bundle.envelope), signature)) {
      return Error{"DSSE envelope: the signature does not verify with the certificate's key"};
    }
  } else if (bundle.messageSignature) {
    const MessageSignature& message = *bundle.messageSignature;
    if (message.digestAlgorithm != "SHA2_256") {
      return Error{"message signature: unsupported digest " + message.digestAlgorithm};
    }
    if (message.digest != artifact.digest) {
      return Error{"artifact: sha256 " + hex(artifact.digest) + " is not the signed digest " + hex(message.digest)};
    }
    signature = message.signature;
    if (!verifyDigestSignature(key.get(), message.digest, signature)) {
      return Error{"message signature: does not verify with the certificate's key"};
    }
  } else {
    return Error{"bundle: no signed content"};
  }

  VerificationResult result;
  int entries = 0;
  for (std::size_t i = 0; i < bundle.transparencyLogEntries.size(); ++i) {
    const TransparencyLogEntry& entry = bundle.transparencyLogEntries[i];
    const std::string where = "transparency log: entry " + std::to_string(i) + ": ";
    const TransparencyLog* log = nullptr;
    for (const TransparencyLog& candidate : trusted_.transparencyLogs) {
      if (candidate.logId == entry.logId) log = &candidate;
    }
    if (log == nullptr) return Error{where + "log " + hex(entry.logId) + " is not trusted"};
    if (auto mismatch = bodyMatches(entry, bundle, leaf.get())) return Error{where + *mismatch};
    if (!entry.inclusionProof && !entry.signedEntryTimestamp) {
      return Error{where + "neither an inclusion proof nor a signed entry timestamp"};
    }
    if (entry.inclusionProof) {
      const InclusionProof& proof = *entry.inclusionProof;
      auto checkpoint = verifyCheckpoint(proof.checkpoint, *log);
      if (auto* error = std::get_if<Error>(&checkpoint)) return Error{where + error->message};
      const Checkpoint& signedHead = std::get<Checkpoint>(checkpoint);
      if (signedHead.treeSize != proof.treeSize || signedHead.rootHash != proof.rootHash) {
        return Error{where + "inclusion proof: the checkpoint signs another tree"};
      }
      if (!merkleInclusion(proof.logIndex, proof.treeSize, merkleLeafHash(entry.canonicalizedBody), proof.hashes,
                           proof.rootHash)) {
        return Error{where + "inclusion proof: the audit path does not lead to the root hash"};
      }
    }
    if (entry.signedEntryTimestamp) {
      const Pkey logKey = publicKeyFromDer(log->publicKeyDer);
      if (!verifySignature(logKey.get(), signedEntryTimestampPayload(entry), *entry.signedEntryTimestamp)) {
        return Error{where + "the signed entry timestamp does not verify"};
      }
      // Only a signed integration time is an observer's time.
      if (!log->validFor.contains(entry.integratedTime)) {
        return Error{where + "integrated at " + formatTime(entry.integratedTime) + ", outside the log key's validity"};
      }
      result.timestamps.push_back(entry.integratedTime);
    }
    ++entries;
  }
  if (entries < config_.transparencyLogEntries) {
    return Error{"transparency log: " + std::to_string(entries) + " entries verified, " +
                 std::to_string(config_.transparencyLogEntries) + " required"};
  }

  for (const std::string& stamp : bundle.rfc3161Timestamps) {
    auto time = verifyRfc3161(stamp, signature, trusted_);
    if (auto* error = std::get_if<Error>(&time)) return *error;
    result.timestamps.push_back(std::get<std::int64_t>(time));
  }
  if (static_cast<int>(result.timestamps.size()) < config_.observerTimestamps) {
    return Error{"timestamps: " + std::to_string(result.timestamps.size()) + " observer timestamps verified, " +
                 std::to_string(config_.observerTimestamps) + " required"};
  }

  // The short-lived certificate must have been valid whenever the signature was observed.
  for (const std::int64_t time : result.timestamps) {
    if (auto failure = verifyCertificateChain(leaf.get(), trusted_, time)) return Error{*failure};
  }
  auto found = identityOf(leaf.get());
  if (auto* error = std::get_if<Error>(&found)) return *error;
  const CertificateIdentity& actual = std::get<CertificateIdentity>(found);
  if (actual.issuer != identity.issuer) {
    return Error{"certificate identity: issuer \"" + actual.issuer + "\" is not \"" + identity.issuer + "\""};
  }
  if (actual.subjectAlternativeName != identity.subjectAlternativeName) {
    return Error{"certificate identity: subject alternative name \"" + actual.subjectAlternativeName +
                 "\" is not \"" + identity.subjectAlternativeName + "\""};
  }
  result.issuer = actual.issuer;
  result.subjectAlternativeName = actual.subjectAlternativeName;

  if (bundle.envelope) {
    auto statement = statementOf(*bundle.envelope);
    if (auto* error = std::get_if<Error>(&statement)) return *error;
    const std::string want = hex(artifact.digest);
    bool named = false;
    for (const json& subject : std::get<json>(statement).at("subject")) {
      named = named || textAt(subject, {"digest", "sha256"}) == want;
    }
    if (!named) return Error{"artifact: no subject of the in-toto statement has sha256 " + want};
    result.statement = std::move(std::get<json>(statement));
  }
  return result;
}

}  // namespace ksigstore
