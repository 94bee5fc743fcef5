#pragma once
// Small shared pieces of the verifier: numbers and times from text, digests, OpenSSL handles.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ksigstore {

// Decimal, optionally negative, no other characters, within 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view text);

// "2021-01-12T11:53:27Z", with optional fractions (dropped) and a "Z" or ±hh:mm offset.
std::optional<std::int64_t> parseRfc3339(std::string_view text);
std::string formatTime(std::int64_t seconds);  // UTC, "2006-01-02T15:04:05Z"

std::string sha256(std::string_view bytes);  // raw 32 bytes
std::string hex(std::string_view bytes);      // lowercase

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

Pkey publicKeyFromDer(std::string_view der);  // SubjectPublicKeyInfo
Certificate certificateFromDer(std::string_view der);
// One PEM certificate and nothing else.
Certificate certificateFromPem(std::string_view pem);
std::string certificateToPem(X509* certificate);

// ECDSA keys sign the SHA-256 of the message (DER signatures); Ed25519 keys the message itself.
bool verifySignature(EVP_PKEY* key, std::string_view message, std::string_view signature);
// An ECDSA signature over a SHA-256 digest computed elsewhere.
bool verifyDigestSignature(EVP_PKEY* key, std::string_view digest, std::string_view signature);

// The reason OpenSSL gives last, or "unknown reason"; clears OpenSSL's error queue.
std::string opensslReason();

// ASN.1 time as Unix seconds.
std::optional<std::int64_t> unixTime(const ASN1_TIME* time);

}  // namespace ksigstore
