// Fuzzes the bundle reader and the parsers behind the verification: the certificate and its
// identity extensions, the log entry's body and checkpoint, the RFC 3161 response. Any input
// is refused with an error text or verifies; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"
#include "libs/ksigstore/testing/sigstore.h"

namespace {

void mustSayWhy(const ksigstore::Error* error) {
  if (error != nullptr && error->message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto read = ksigstore::readBundle(text);
  if (const auto* error = std::get_if<ksigstore::Error>(&read)) {
    mustSayWhy(error);
    return 0;
  }
  const ksigstore::Bundle& bundle = std::get<ksigstore::Bundle>(read);
  static ksigstore::testing::TestSigstore sigstore;
  static const ksigstore::TrustedMaterial trusted =
      std::get<ksigstore::TrustedMaterial>(ksigstore::parseTrustedRoot(sigstore.trustedRootJson()));

  // The logs the entries name are trusted here under the fixture's key, so that their bodies
  // and checkpoints get parsed.
  ksigstore::TrustedMaterial widened = trusted;
  for (const ksigstore::TransparencyLogEntry& entry : bundle.transparencyLogEntries) {
    ksigstore::TransparencyLog log = trusted.transparencyLogs.at(0);
    log.logId = entry.logId;
    widened.transparencyLogs.push_back(log);
    if (entry.inclusionProof) {
      mustSayWhy(std::get_if<ksigstore::Error>(&static_cast<const ksigstore::Result<ksigstore::Checkpoint>&>(
          ksigstore::verifyCheckpoint(entry.inclusionProof->checkpoint, log))));
    }
  }
  for (const std::string& stamp : bundle.rfc3161Timestamps) {
    const auto time = ksigstore::verifyRfc3161(stamp, "signature", trusted);
    mustSayWhy(std::get_if<ksigstore::Error>(&time));
  }
  if (const ksigstore::Certificate leaf = ksigstore::certificateFromDer(bundle.certificateDer)) {
    const auto identity = ksigstore::identityOf(leaf.get());
    mustSayWhy(std::get_if<ksigstore::Error>(&identity));
    const auto chain = ksigstore::verifyCertificateChain(leaf.get(), trusted, sigstore.now());
    if (chain && chain->empty()) std::abort();
  }
  const auto verifier = ksigstore::Verifier::make(widened, ksigstore::VerifierConfig{1, 1});
  const auto result = std::get<ksigstore::Verifier>(verifier).verify(
      bundle, ksigstore::ArtifactDigest{"sha256", std::string(32, '\0')},
      ksigstore::CertificateIdentity{ksigstore::testing::kTestIssuer, ksigstore::testing::kTestPipeline});
  mustSayWhy(std::get_if<ksigstore::Error>(&result));
  return 0;
}
