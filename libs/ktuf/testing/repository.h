#pragma once
// Writes signed TUF repositories with throw-away keys, for tests.
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/ktuf/api/ktuf.h"

namespace ktuf::testing {

class TestKey {
 public:
  enum class Type { ed25519, ecdsaP256 };
  explicit TestKey(Type type = Type::ed25519);
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  const std::string& id() const { return id_; }
  nlohmann::json publicKey() const;
  std::string sign(const std::string& message) const;  // hex

 private:
  Type type_;
  EVP_PKEY* key_ = nullptr;
  std::string publicText_;
  std::string id_;
};

std::string sha256Hex(const std::string& data);

// Signs `signedPart` with each key (canonical form), giving the metadata text.
std::string signMetadata(const nlohmann::json& signedPart, const std::vector<const TestKey*>& keys);

// A repository whose files a Fetcher serves from memory.
struct Repository {
  std::map<std::string, std::string> files;
  TestKey rootKey;
  TestKey onlineKey;
  std::int64_t rootVersion = 1;
  std::int64_t timestampVersion = 0;
  std::int64_t snapshotVersion = 0;
  std::int64_t targetsVersion = 0;
  std::string expires = "2099-01-01T00:00:00Z";

  nlohmann::json rootSigned(std::int64_t version, const TestKey& root, const TestKey& online) const;
  std::string firstRoot();  // 1.root.json, also kept in files
  // Publishes new targets, snapshot and timestamp.
  void publish(const nlohmann::json& targets);
  Fetcher fetcher(std::vector<std::string>* requests = nullptr) const;
};

}  // namespace ktuf::testing
