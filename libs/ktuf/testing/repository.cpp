#include "libs/ktuf/testing/repository.h"

#include <openssl/pem.h>

#include <stdexcept>

namespace ktuf::testing {

namespace {

std::string hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace

TestKey::TestKey(Type type) : type_(type) {
  if (type == Type::ecdsaP256) {
    key_ = EVP_EC_gen("P-256");
    if (key_ == nullptr) throw std::runtime_error("test key generation failed");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    publicText_.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
  } else {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1) {
      throw std::runtime_error("test key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &size);
    publicText_ = hex(raw, size);
  }
  id_ = sha256Hex(*canonicalJson(publicKey()));
}

TestKey::~TestKey() { EVP_PKEY_free(key_); }

nlohmann::json TestKey::publicKey() const {
  if (type_ == Type::ecdsaP256) {
    return {{"keytype", "ecdsa"}, {"scheme", "ecdsa-sha2-nistp256"}, {"keyval", {{"public", publicText_}}}};
  }
  return {{"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", publicText_}}}};
}

std::string TestKey::sign(const std::string& message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[160];
  std::size_t size = sizeof signature;
  EVP_DigestSignInit(ctx, nullptr, type_ == Type::ecdsaP256 ? EVP_sha256() : nullptr, nullptr, key_);
  EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  EVP_MD_CTX_free(ctx);
  return hex(signature, size);
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

std::string signMetadata(const nlohmann::json& signedPart, const std::vector<const TestKey*>& keys) {
  const auto canonical = canonicalJson(signedPart);
  if (!canonical) throw std::runtime_error("metadata has no canonical form");
  const std::string message = *canonical;
  nlohmann::json signatures = nlohmann::json::array();
  for (const TestKey* key : keys) signatures.push_back({{"keyid", key->id()}, {"sig", key->sign(message)}});
  return nlohmann::json{{"signed", signedPart}, {"signatures", signatures}}.dump(1);
}

nlohmann::json Repository::rootSigned(std::int64_t version, const TestKey& root,
                                      const TestKey& online) const {
  nlohmann::json role = {{"keyids", {online.id()}}, {"threshold", 1}};
  return {{"_type", "root"},
          {"spec_version", "1.0.31"},
          {"version", version},
          {"expires", expires},
          {"consistent_snapshot", true},
          {"keys", {{root.id(), root.publicKey()}, {online.id(), online.publicKey()}}},
          {"roles",
           {{"root", {{"keyids", {root.id()}}, {"threshold", 1}}},
            {"targets", role},
            {"snapshot", role},
            {"timestamp", role}}}};
}

std::string Repository::firstRoot() {
  const std::string text = signMetadata(rootSigned(1, rootKey, onlineKey), {&rootKey});
  files["1.root.json"] = text;
  return text;
}

void Repository::publish(const nlohmann::json& targets) {
  ++targetsVersion;
  ++snapshotVersion;
  ++timestampVersion;
  const std::string targetsText = signMetadata(
      {{"_type", "targets"}, {"spec_version", "1.0.31"}, {"version", targetsVersion},
       {"expires", expires}, {"targets", targets}},
      {&onlineKey});
  files[std::to_string(targetsVersion) + ".targets.json"] = targetsText;
  const std::string snapshotText = signMetadata(
      {{"_type", "snapshot"}, {"spec_version", "1.0.31"}, {"version", snapshotVersion},
       {"expires", expires},
       {"meta", {{"targets.json", {{"version", targetsVersion}, {"length", targetsText.size()},
                                   {"hashes", {{"sha256", sha256Hex(targetsText)}}}}}}}},
      {&onlineKey});
  files[std::to_string(snapshotVersion) + ".snapshot.json"] = snapshotText;
  files["timestamp.json"] = signMetadata(
      {{"_type", "timestamp"}, {"spec_version", "1.0.31"}, {"version", timestampVersion},
       {"expires", expires},
       {"meta", {{"snapshot.json", {{"version", snapshotVersion}, {"length", snapshotText.size()},
                                    {"hashes", {{"sha256", sha256Hex(snapshotText)}}}}}}}},
      {&onlineKey});
}

Fetcher Repository::fetcher(std::vector<std::string>* requests) const {
  return [this, requests](const std::string& name,
                          std::size_t maxBytes) -> std::variant<std::string, Error> {
    if (requests != nullptr) requests->push_back(name);
    const auto found = files.find(name);
    if (found == files.end()) return Error{"404 Not Found", 404};
    if (found->second.size() > maxBytes) return Error{"more than " + std::to_string(maxBytes) + " bytes", 0};
    return found->second;
  };
}

}  // namespace ktuf::testing
