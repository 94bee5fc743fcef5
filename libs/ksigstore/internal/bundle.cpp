// Reading the JSON forms: bundles and trusted roots. Protobuf's JSON mapping: camelCase
// members, 64-bit integers as decimal text (plain numbers accepted too), bytes as base64.
#include <ctime>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

namespace {

using nlohmann::json;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// A member of an object; null when the value is absent or JSON null.
const json* find(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

struct Reader {
  std::string context;  // "bundle" or "trusted root"
  std::optional<Error> error;

  bool fail(const std::string& path, const std::string& what) {
    if (!error) error = Error{context + ": " + path + " " + what};
    return false;
  }

  const json* object(const json& parent, const char* name, const std::string& path, bool required) {
    const json* value = find(parent, name);
    if (value == nullptr) {
      if (required) fail(path, "is missing");
      return nullptr;
    }
    if (!value->is_object()) {
      fail(path, "is not an object");
      return nullptr;
    }
    return value;
  }

  const json* array(const json& parent, const char* name, const std::string& path) {
    const json* value = find(parent, name);
    if (value == nullptr) return nullptr;
    if (!value->is_array()) {
      fail(path, "is not a list");
      return nullptr;
    }
    return value;
  }

  std::optional<std::string> text(const json& parent, const char* name, const std::string& path,
                                  bool required) {
    const json* value = find(parent, name);
    if (value == nullptr) {
      if (required) fail(path, "is missing");
      return std::nullopt;
    }
    if (!value->is_string()) {
      fail(path, "is not text");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  std::optional<std::string> bytes(const json& parent, const char* name, const std::string& path,
                                   bool required) {
    const auto encoded = text(parent, name, path, required);
    if (!encoded) return std::nullopt;
    auto decoded = base64Decode(*encoded);
    if (!decoded) fail(path, "is not base64");
    return decoded;
  }

  std::optional<std::int64_t> integer(const json& parent, const char* name, const std::string& path,
                                      bool required) {
    const json* value = find(parent, name);
    if (value == nullptr) {
      if (required) fail(path, "is missing");
      return std::nullopt;
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_string()) {
      if (const auto parsed = parseInt64(value->get_ref<const std::string&>())) return parsed;
    }
    fail(path, "is not a 64-bit integer");
    return std::nullopt;
  }
};

const std::pair<std::string_view, int> kBundleTypes[] = {
    {"application/vnd.dev.sigstore.bundle+json;version=0.1", 1},
    {"application/vnd.dev.sigstore.bundle+json;version=0.2", 2},
    {"application/vnd.dev.sigstore.bundle+json;version=0.3", 3},
    {"application/vnd.dev.sigstore.bundle.v0.3+json", 3},
};

void readEntry(Reader& r, const json& item, const std::string& path, TransparencyLogEntry& entry) {
  if (!item.is_object()) {
    r.fail(path, "is not an object");
    return;
  }
  entry.logIndex = r.integer(item, "logIndex", path + ".logIndex", true).value_or(0);
  if (const json* logId = r.object(item, "logId", path + ".logId", true)) {
    entry.logId = r.bytes(*logId, "keyId", path + ".logId.keyId", true).value_or("");
  }
  if (const json* kind = r.object(item, "kindVersion", path + ".kindVersion", true)) {
    entry.kind = r.text(*kind, "kind", path + ".kindVersion.kind", true).value_or("");
    entry.kindVersion = r.text(*kind, "version", path + ".kindVersion.version", true).value_or("");
  }
  entry.integratedTime = r.integer(item, "integratedTime", path + ".integratedTime", false).value_or(0);
  if (const json* promise = r.object(item, "inclusionPromise", path + ".inclusionPromise", false)) {
    entry.signedEntryTimestamp =
        r.bytes(*promise, "signedEntryTimestamp", path + ".inclusionPromise.signedEntryTimestamp", true);
  }
  if (const json* proof = r.object(item, "inclusionProof", path + ".inclusionProof", false)) {
    InclusionProof p;
    const std::string at = path + ".inclusionProof";
    p.logIndex = r.integer(*proof, "logIndex", at + ".logIndex", true).value_or(0);
    p.treeSize = r.integer(*proof, "treeSize", at + ".treeSize", true).value_or(0);
    p.rootHash = r.bytes(*proof, "rootHash", at + ".rootHash", true).value_or("");
    if (const json* hashes = r.array(*proof, "hashes", at + ".hashes")) {
      for (std::size_t i = 0; i < hashes->size(); ++i) {
        const std::string hashPath = at + ".hashes[" + std::to_string(i) + "]";
        if (!(*hashes)[i].is_string()) {
          r.fail(hashPath, "is not text");
          break;
        }
        auto hash = base64Decode((*hashes)[i].get_ref<const std::string&>());
        if (!hash) {
          r.fail(hashPath, "is not base64");
          break;
        }
        p.hashes.push_back(std::move(*hash));
      }
    }
    if (const json* checkpoint = r.object(*proof, "checkpoint", at + ".checkpoint", true)) {
      p.checkpoint = r.text(*checkpoint, "envelope", at + ".checkpoint.envelope", true).value_or("");
    }
    entry.inclusionProof = std::move(p);
  }
  entry.canonicalizedBody = r.bytes(item, "canonicalizedBody", path + ".canonicalizedBody", true).value_or("");
}

std::optional<ValidityPeriod> readValidity(Reader& r, const json& parent, const std::string& path) {
  ValidityPeriod period;
  const json* validFor = r.object(parent, "validFor", path + ".validFor", false);
  if (validFor == nullptr) return period;
  for (const auto& [name, slot] : {std::pair<const char*, std::int64_t*>{"start", &period.start}, {"end", &period.end}}) {
    const auto value = r.text(*validFor, name, path + ".validFor." + name, false);
    if (!value) continue;
    const auto seconds = parseRfc3339(*value);
    if (!seconds) {
      r.fail(path + ".validFor." + name, "is not an RFC 3339 time");
      return std::nullopt;
    }
    *slot = *seconds;
  }
  return period;
}

std::vector<Authority> readAuthorities(Reader& r, const json& root, const char* name) {
  std::vector<Authority> authorities;
  const json* list = r.array(root, name, name);
  if (list == nullptr) return authorities;
  for (std::size_t i = 0; i < list->size() && !r.error; ++i) {
    const std::string path = std::string(name) + "[" + std::to_string(i) + "]";
    const json& item = (*list)[i];
    if (!item.is_object()) {
      r.fail(path, "is not an object");
      break;
    }
    Authority authority;
    authority.uri = r.text(item, "uri", path + ".uri", false).value_or("");
    if (const json* chain = r.object(item, "certChain", path + ".certChain", true)) {
      if (const json* certificates = r.array(*chain, "certificates", path + ".certChain.certificates")) {
        for (std::size_t k = 0; k < certificates->size(); ++k) {
          const std::string at = path + ".certChain.certificates[" + std::to_string(k) + "]";
          if (!(*certificates)[k].is_object()) {
            r.fail(at, "is not an object");
            break;
          }
          if (auto der = r.bytes((*certificates)[k], "rawBytes", at + ".rawBytes", true)) {
            authority.chainDer.push_back(std::move(*der));
          }
        }
      }
    }
    if (authority.chainDer.empty()) r.fail(path + ".certChain", "has no certificate");
    authority.validFor = readValidity(r, item, path).value_or(ValidityPeriod{});
    authorities.push_back(std::move(authority));
  }
  return authorities;
}

}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[k] = sextet(c);
      if (values[k] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    // The bits under the padding must be zero, so each byte string has one encoding.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
    }
  }
  return out;
}

Result<Bundle> readBundle(std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return Error{"bundle: not a JSON object"};
  Reader r{"bundle", std::nullopt};
  Bundle bundle;
  const auto mediaType = r.text(document, "mediaType", "mediaType", true);
  if (!mediaType) return *r.error;
  for (const auto& [name, minor] : kBundleTypes) {
    if (*mediaType == name) bundle.minorVersion = minor;
  }
  if (bundle.minorVersion == 0) return Error{"bundle: unsupported media type \"" + *mediaType + "\""};
  bundle.mediaType = *mediaType;

  const json* material = r.object(document, "verificationMaterial", "verificationMaterial", true);
  if (material == nullptr) return *r.error;
  if (const json* certificate = r.object(*material, "certificate", "verificationMaterial.certificate", false)) {
    bundle.certificateDer =
        r.bytes(*certificate, "rawBytes", "verificationMaterial.certificate.rawBytes", true).value_or("");
  } else if (const json* chain = r.object(*material, "x509CertificateChain",
                                          "verificationMaterial.x509CertificateChain", false)) {
    if (bundle.minorVersion >= 3) {
      return Error{"bundle: a version 0.3 bundle carries one certificate, not a chain"};
    }
    const json* certificates = r.array(*chain, "certificates", "verificationMaterial.x509CertificateChain.certificates");
    if (certificates == nullptr || certificates->empty() || !(*certificates)[0].is_object()) {
      if (!r.error) r.fail("verificationMaterial.x509CertificateChain", "has no certificate");
    } else {
      // The rest of the chain comes from the trusted root, never from the bundle.
      bundle.certificateDer = r.bytes((*certificates)[0], "rawBytes",
                                      "verificationMaterial.x509CertificateChain.certificates[0].rawBytes", true)
                                  .value_or("");
    }
  } else if (find(*material, "publicKey") != nullptr) {
    return Error{"bundle: signed with a public key, not a certificate"};
  } else if (!r.error) {
    r.fail("verificationMaterial", "has no certificate");
  }
  if (r.error) return *r.error;

  if (const json* entries = r.array(*material, "tlogEntries", "verificationMaterial.tlogEntries")) {
    for (std::size_t i = 0; i < entries->size() && !r.error; ++i) {
      TransparencyLogEntry entry;
      readEntry(r, (*entries)[i], "verificationMaterial.tlogEntries[" + std::to_string(i) + "]", entry);
      bundle.transparencyLogEntries.push_back(std::move(entry));
    }
  }
  if (r.error) return *r.error;
  for (std::size_t i = 0; i < bundle.transparencyLogEntries.size(); ++i) {
    const TransparencyLogEntry& entry = bundle.transparencyLogEntries[i];
    const std::string path = "verificationMaterial.tlogEntries[" + std::to_string(i) + "]";
    if (bundle.minorVersion == 1 && !entry.signedEntryTimestamp) {
      return Error{"bundle: " + path + " has no inclusion promise, which version 0.1 requires"};
    }
    if (bundle.minorVersion >= 2 && !entry.inclusionProof) {
      return Error{"bundle: " + path + " has no inclusion proof, which version 0.2 and later require"};
    }
  }

  if (const json* data = r.object(*material, "timestampVerificationData",
                                  "verificationMaterial.timestampVerificationData", false)) {
    if (const json* stamps = r.array(*data, "rfc3161Timestamps",
                                     "verificationMaterial.timestampVerificationData.rfc3161Timestamps")) {
      for (std::size_t i = 0; i < stamps->size() && !r.error; ++i) {
        const std::string path =
            "verificationMaterial.timestampVerificationData.rfc3161Timestamps[" + std::to_string(i) + "]";
        if (!(*stamps)[i].is_object()) {
          r.fail(path, "is not an object");
          break;
        }
        if (auto der = r.bytes((*stamps)[i], "signedTimestamp", path + ".signedTimestamp", true)) {
          bundle.rfc3161Timestamps.push_back(std::move(*der));
        }
      }
    }
  }
  if (r.error) return *r.error;

  const json* envelope = r.object(document, "dsseEnvelope", "dsseEnvelope", false);
  const json* message = r.object(document, "messageSignature", "messageSignature", false);
  if (r.error) return *r.error;
  if ((envelope == nullptr) == (message == nullptr)) {
    return Error{"bundle: needs exactly one of dsseEnvelope and messageSignature"};
  }
  if (envelope != nullptr) {
    DsseEnvelope e;
    e.payload = r.bytes(*envelope, "payload", "dsseEnvelope.payload", true).value_or("");
    e.payloadType = r.text(*envelope, "payloadType", "dsseEnvelope.payloadType", true).value_or("");
    if (const json* signatures = r.array(*envelope, "signatures", "dsseEnvelope.signatures")) {
      for (std::size_t i = 0; i < signatures->size() && !r.error; ++i) {
        const std::string path = "dsseEnvelope.signatures[" + std::to_string(i) + "]";
        if (!(*signatures)[i].is_object()) {
          r.fail(path, "is not an object");
          break;
        }
        DsseSignature s;
        s.sig = r.bytes((*signatures)[i], "sig", path + ".sig", true).value_or("");
        s.keyid = r.text((*signatures)[i], "keyid", path + ".keyid", false).value_or("");
        e.signatures.push_back(std::move(s));
      }
    }
    bundle.envelope = std::move(e);
  } else {
    MessageSignature m;
    if (const json* digest = r.object(*message, "messageDigest", "messageSignature.messageDigest", true)) {
      m.digestAlgorithm = r.text(*digest, "algorithm", "messageSignature.messageDigest.algorithm", true).value_or("");
      m.digest = r.bytes(*digest, "digest", "messageSignature.messageDigest.digest", true).value_or("");
    }
    m.signature = r.bytes(*message, "signature", "messageSignature.signature", true).value_or("");
    bundle.messageSignature = std::move(m);
  }
  if (r.error) return *r.error;
  return bundle;
}

Result<TrustedMaterial> parseTrustedRoot(std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return Error{"trusted root: not a JSON object"};
  Reader r{"trusted root", std::nullopt};
  const auto mediaType = r.text(document, "mediaType", "mediaType", true);
  if (!mediaType) return *r.error;
  if (mediaType->rfind("application/vnd.dev.sigstore.trustedroot", 0) != 0) {
    return Error{"trusted root: unsupported media type \"" + *mediaType + "\""};
  }
  TrustedMaterial trusted;
  if (const json* logs = r.array(document, "tlogs", "tlogs")) {
    for (std::size_t i = 0; i < logs->size() && !r.error; ++i) {
      const std::string path = "tlogs[" + std::to_string(i) + "]";
      const json& item = (*logs)[i];
      if (!item.is_object()) {
        r.fail(path, "is not an object");
        break;
      }
      TransparencyLog log;
      log.baseUrl = r.text(item, "baseUrl", path + ".baseUrl", false).value_or("");
      if (const json* key = r.object(item, "publicKey", path + ".publicKey", true)) {
        log.publicKeyDer = r.bytes(*key, "rawBytes", path + ".publicKey.rawBytes", true).value_or("");
        log.validFor = readValidity(r, *key, path + ".publicKey").value_or(ValidityPeriod{});
      }
      if (const json* logId = r.object(item, "logId", path + ".logId", true)) {
        log.logId = r.bytes(*logId, "keyId", path + ".logId.keyId", true).value_or("");
      }
      trusted.transparencyLogs.push_back(std::move(log));
    }
  }
  if (r.error) return *r.error;
  trusted.certificateAuthorities = readAuthorities(r, document, "certificateAuthorities");
  if (r.error) return *r.error;
  trusted.timestampAuthorities = readAuthorities(r, document, "timestampAuthorities");
  if (r.error) return *r.error;
  return trusted;
}

}  // namespace ksigstore
