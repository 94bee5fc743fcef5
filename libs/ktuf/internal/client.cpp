#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "libs/ktuf/api/ktuf.h"

namespace ktuf {

namespace {

using json = nlohmann::json;

Error fail(std::string message) { return Error{std::move(message), 0}; }

std::optional<std::string> hexDecode(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int digit = 0;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + digit;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

std::string hexDigest(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// True when `signatureHex` is the key's valid signature over `message`.
bool verifySignature(const json& key, const std::string& signatureHex, const std::string& message) {
  if (!key.is_object()) return false;
  const std::string type = key.value("keytype", "");
  const std::string scheme = key.value("scheme", "");
  const auto keyval = key.find("keyval");
  if (keyval == key.end() || !keyval->is_object()) return false;
  const std::string publicText = keyval->value("public", "");
  const auto signature = hexDecode(signatureHex);
  if (!signature) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
  const EVP_MD* md = nullptr;
  if (type == "ed25519" && scheme == "ed25519") {
    const auto raw = hexDecode(publicText);
    if (!raw || raw->size() != 32) return false;
    pkey.reset(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), raw->size()));
  } else if ((type == "ecdsa" || type == "ecdsa-sha2-nistp256") && scheme == "ecdsa-sha2-nistp256") {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicText.data(), static_cast<int>(publicText.size())), &BIO_free);
    if (!bio) return false;
    pkey.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (pkey && EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_EC) return false;
    md = EVP_sha256();
  } else {
    return false;
  }
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                          signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Checks that `document` carries the threshold of valid signatures of `role` as
// `rootSigned` defines it.
std::optional<Error> verifyRole(const json& rootSigned, const std::string& role,
                                const json& document, const std::string& what) {
  const json& roleInfo = rootSigned.at("roles").at(role);
  const std::int64_t threshold = roleInfo.at("threshold").get<std::int64_t>();
  if (threshold < 1) return fail(what + ": role " + role + " has no valid threshold");
  std::set<std::string> roleKeys;
  for (const auto& id : roleInfo.at("keyids")) roleKeys.insert(id.get<std::string>());
  const auto message = canonicalJson(document.at("signed"));
  if (!message) return fail(what + ": signed part has no canonical form");
  const json& keys = rootSigned.at("keys");
  std::set<std::string> counted;
  for (const auto& signature : document.at("signatures")) {
    const std::string keyid = signature.at("keyid").get<std::string>();
    if (roleKeys.count(keyid) == 0 || counted.count(keyid) != 0) continue;
    const auto key = keys.find(keyid);
    if (key == keys.end()) continue;
    if (verifySignature(*key, signature.at("sig").get<std::string>(), *message)) {
      counted.insert(keyid);
    }
  }
  if (static_cast<std::int64_t>(counted.size()) < threshold) {
    return fail(what + ": " + std::to_string(counted.size()) + " of " +
                std::to_string(threshold) + " " + role + " signatures verified");
  }
  return std::nullopt;
}

std::optional<Error> checkType(const json& document, const std::string& type, const std::string& what) {
  if (document.at("signed").value("_type", "") != type) return fail(what + ": not " + type + " metadata");
  return std::nullopt;
}

std::int64_t versionOf(const json& document) {
  return document.at("signed").at("version").get<std::int64_t>();
}

std::optional<Error> checkExpiry(const json& document, std::time_t now, const std::string& what) {
  const std::string expires = document.at("signed").at("expires").get<std::string>();
  std::tm parts{};
  const char* end = strptime(expires.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') return fail(what + ": bad expiry " + expires);
  if (timegm(&parts) <= now) return fail(what + ": expired at " + expires);
  return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces a trusted copy through a temporary sibling, flushed before the rename.
std::optional<Error> store(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("store " + name + ": " + std::strerror(errno));
  std::size_t written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return fail("store " + name + ": " + std::strerror(errno));
  }
  return std::nullopt;
}

std::variant<json, Error> parseChecked(const std::string& text, const std::string& what) {
  auto document = parseMetadata(text);
  if (!document) return fail(what + ": malformed metadata");
  return *document;
}

// The trusted local copy of a role, kept only while the current root vouches for it.
std::optional<json> loadTrusted(const std::string& folder, const std::string& role,
                                const json& rootSigned) {
  const auto text = readFile(folder + "/" + role + ".json");
  if (!text) return std::nullopt;
  auto document = parseMetadata(*text);
  if (!document) return std::nullopt;
  try {
    if (checkType(*document, role, role) || verifyRole(rootSigned, role, *document, role)) {
      return std::nullopt;
    }
    (void)versionOf(*document);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return document;
}

// Checks the length and hashes a parent signed for a file, when it gave them.
std::optional<Error> checkFileMeta(const json& meta, const std::string& bytes, const std::string& what) {
  if (const auto length = meta.find("length"); length != meta.end()) {
    if (length->get<std::int64_t>() != static_cast<std::int64_t>(bytes.size())) {
      return fail(what + ": length differs from the signed length");
    }
  }
  if (const auto hashes = meta.find("hashes"); hashes != meta.end()) {
    bool checked = false;
    for (const auto& [algorithm, expected] : hashes->items()) {
      const EVP_MD* md = algorithm == "sha256" ? EVP_sha256() : algorithm == "sha512" ? EVP_sha512() : nullptr;
      if (md == nullptr) continue;
      checked = true;
      if (hexDigest(md, bytes) != expected.get<std::string>()) {
        return fail(what + ": " + algorithm + " differs from the signed hash");
      }
    }
    if (!checked) return fail(what + ": no known hash");
  }
  return std::nullopt;
}

std::size_t limitFrom(const json& meta, std::size_t fallbackLimit) {
  const auto length = meta.find("length");
  if (length == meta.end()) return fallbackLimit;
  const auto value = length->get<std::int64_t>();
  if (value < 0) return 0;
  return std::min(static_cast<std::size_t>(value), fallbackLimit);
}

std::variant<json, Error> refreshUnchecked(const Config& config) {
  const std::time_t now = config.now();
  const std::string& folder = config.folder;

  // Root: start from the trusted copy, then follow each newer version.
  const auto localRoot = readFile(folder + "/root.json");
  auto parsedRoot = parseChecked(localRoot ? *localRoot : config.trustedRoot, "root.json");
  if (auto* error = std::get_if<Error>(&parsedRoot)) return *error;
  json root = std::get<json>(parsedRoot);
  if (auto error = checkType(root, "root", "root.json")) return *error;
  if (auto error = verifyRole(root.at("signed"), "root", root, "root.json")) return *error;
  for (int rotation = 0; rotation < config.limits.maxRootRotations; ++rotation) {
    const std::int64_t expected = versionOf(root) + 1;
    const std::string name = std::to_string(expected) + ".root.json";
    auto fetched = config.fetch(name, config.limits.rootBytes);
    if (auto* error = std::get_if<Error>(&fetched)) {
      if (error->httpStatus == 404 || error->httpStatus == 403) break;
      return Error{name + ": " + error->message, error->httpStatus};
    }
    const std::string& bytes = std::get<std::string>(fetched);
    auto parsed = parseChecked(bytes, name);
    if (auto* error = std::get_if<Error>(&parsed)) return *error;
    json next = std::get<json>(parsed);
    if (auto error = checkType(next, "root", name)) return *error;
    // Signed by the keys trusted so far and by the keys it names itself.
    if (auto error = verifyRole(root.at("signed"), "root", next, name)) return *error;
    if (auto error = verifyRole(next.at("signed"), "root", next, name)) return *error;
    if (versionOf(next) != expected) {
      return fail(name + ": version " + std::to_string(versionOf(next)) + ", expected " +
                  std::to_string(expected));
    }
    if (auto error = store(folder, "root.json", bytes)) return *error;
    root = std::move(next);
  }
  if (auto error = checkExpiry(root, now, "root.json")) return *error;
  const json& rootSigned = root.at("signed");

  const auto oldTimestamp = loadTrusted(folder, "timestamp", rootSigned);
  const auto oldSnapshot = loadTrusted(folder, "snapshot", rootSigned);

  // Timestamp.
  auto fetchedTimestamp = config.fetch("timestamp.json", config.limits.timestampBytes);
  if (auto* error = std::get_if<Error>(&fetchedTimestamp)) {
    return Error{"timestamp.json: " + error->message, error->httpStatus};
  }
  const std::string timestampBytes = std::get<std::string>(fetchedTimestamp);
  auto parsedTimestamp = parseChecked(timestampBytes, "timestamp.json");
  if (auto* error = std::get_if<Error>(&parsedTimestamp)) return *error;
  const json timestamp = std::get<json>(parsedTimestamp);
  if (auto error = checkType(timestamp, "timestamp", "timestamp.json")) return *error;
  if (auto error = verifyRole(rootSigned, "timestamp", timestamp, "timestamp.json")) return *error;
  const json& snapshotMeta = timestamp.at("signed").at("meta").at("snapshot.json");
  const std::int64_t snapshotVersion = snapshotMeta.at("version").get<std::int64_t>();
  if (oldTimestamp) {
    if (versionOf(timestamp) < versionOf(*oldTimestamp)) {
      return fail("timestamp.json: version " + std::to_string(versionOf(timestamp)) +
                  " is older than the trusted " + std::to_string(versionOf(*oldTimestamp)));
    }
    const std::int64_t trustedSnapshot =
        oldTimestamp->at("signed").at("meta").at("snapshot.json").at("version").get<std::int64_t>();
    if (snapshotVersion < trustedSnapshot) {
      return fail("timestamp.json: snapshot version " + std::to_string(snapshotVersion) +
                  " is older than the trusted " + std::to_string(trustedSnapshot));
    }
  }
  if (auto error = checkExpiry(timestamp, now, "timestamp.json")) return *error;

  // Snapshot, by its consistent name.
  const std::string snapshotName = std::to_string(snapshotVersion) + ".snapshot.json";
  auto fetchedSnapshot =
      config.fetch(snapshotName, limitFrom(snapshotMeta, config.limits.snapshotBytes));
  if (auto* error = std::get_if<Error>(&fetchedSnapshot)) {
    return Error{snapshotName + ": " + error->message, error->httpStatus};
  }
  const std::string snapshotBytes = std::get<std::string>(fetchedSnapshot);
  if (auto error = checkFileMeta(snapshotMeta, snapshotBytes, snapshotName)) return *error;
  auto parsedSnapshot = parseChecked(snapshotBytes, snapshotName);
  if (auto* error = std::get_if<Error>(&parsedSnapshot)) return *error;
  const json snapshot = std::get<json>(parsedSnapshot);
  if (auto error = checkType(snapshot, "snapshot", snapshotName)) return *error;
  if (auto error = verifyRole(rootSigned, "snapshot", snapshot, snapshotName)) return *error;
  if (versionOf(snapshot) != snapshotVersion) {
    return fail(snapshotName + ": version " + std::to_string(versionOf(snapshot)) +
                ", the timestamp names " + std::to_string(snapshotVersion));
  }
  if (oldSnapshot) {
    const json& newMeta = snapshot.at("signed").at("meta");
    for (const auto& [file, meta] : oldSnapshot->at("signed").at("meta").items()) {
      const auto listed = newMeta.find(file);
      if (listed == newMeta.end()) return fail(snapshotName + ": " + file + " is no longer listed");
      if (listed->at("version").get<std::int64_t>() < meta.at("version").get<std::int64_t>()) {
        return fail(snapshotName + ": " + file + " version is older than the trusted one");
      }
    }
  }
  if (auto error = checkExpiry(snapshot, now, snapshotName)) return *error;

  // Targets, by its consistent name.
  const json& targetsMeta = snapshot.at("signed").at("meta").at("targets.json");
  const std::int64_t targetsVersion = targetsMeta.at("version").get<std::int64_t>();
  const std::string targetsName = std::to_string(targetsVersion) + ".targets.json";
  auto fetchedTargets = config.fetch(targetsName, limitFrom(targetsMeta, config.limits.targetsBytes));
  if (auto* error = std::get_if<Error>(&fetchedTargets)) {
    return Error{targetsName + ": " + error->message, error->httpStatus};
  }
  const std::string targetsBytes = std::get<std::string>(fetchedTargets);
  if (auto error = checkFileMeta(targetsMeta, targetsBytes, targetsName)) return *error;
  auto parsedTargets = parseChecked(targetsBytes, targetsName);
  if (auto* error = std::get_if<Error>(&parsedTargets)) return *error;
  const json targets = std::get<json>(parsedTargets);
  if (auto error = checkType(targets, "targets", targetsName)) return *error;
  if (auto error = verifyRole(rootSigned, "targets", targets, targetsName)) return *error;
  if (versionOf(targets) != targetsVersion) {
    return fail(targetsName + ": version " + std::to_string(versionOf(targets)) +
                ", the snapshot names " + std::to_string(targetsVersion));
  }
  if (auto error = checkExpiry(targets, now, targetsName)) return *error;
  if (!targets.at("signed").at("targets").is_object()) return fail(targetsName + ": no targets");

  // Only a whole, verified set replaces the trusted copies.
  if (auto error = store(folder, "timestamp.json", timestampBytes)) return *error;
  if (auto error = store(folder, "snapshot.json", snapshotBytes)) return *error;
  if (auto error = store(folder, "targets.json", targetsBytes)) return *error;
  return targets.at("signed");
}

}  // namespace

std::variant<json, Error> refresh(const Config& config) {
  try {
    return refreshUnchecked(config);
  } catch (const json::exception& error) {
    // Members missing or of the wrong type in outside metadata.
    return fail(std::string("malformed metadata: ") + error.what());
  }
}

}  // namespace ktuf
