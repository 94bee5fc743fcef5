#pragma once
// The verifier's separate checks; each gives an error text, or nothing when it passed.
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/ksigstore/api/ksigstore.h"

namespace ksigstore {

// RFC 9162 inclusion of `leafHash` at `index` in a tree of `size` leaves under `root`.
bool merkleInclusion(std::int64_t index, std::int64_t size, const std::string& leafHash,
                     const std::vector<std::string>& path, const std::string& root);
std::string merkleLeafHash(std::string_view leaf);

// A checkpoint (signed note) whose signature by `log` verifies: its tree size and root hash.
struct Checkpoint {
  std::string origin;
  std::int64_t treeSize = 0;
  std::string rootHash;
};
Result<Checkpoint> verifyCheckpoint(std::string_view note, const TransparencyLog& log);

// The text a log signs as an entry's signed entry timestamp.
std::string signedEntryTimestampPayload(const TransparencyLogEntry& entry);

// Chains `leaf` to one of the trusted certificate authorities valid at `time`, as a
// code-signing certificate.
std::optional<std::string> verifyCertificateChain(X509* leaf, const TrustedMaterial& trusted, std::int64_t time);

// The certificate's OIDC issuer and its one subject alternative name.
Result<CertificateIdentity> identityOf(X509* leaf);

// An RFC 3161 response over SHA-256 of `signature`, signed by a trusted timestamp authority;
// gives its time.
Result<std::int64_t> verifyRfc3161(std::string_view response, std::string_view signature,
                                   const TrustedMaterial& trusted);

}  // namespace ksigstore
