#include "libs/ksigstore/testing/sigstore.h"

#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore::testing {

namespace {

using nlohmann::json;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test sigstore: ") + what);
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `name`, signed by `issuerKey` (self-signed without `issuer`).
Cert makeCertificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuerKey,
                     std::int64_t notBefore, std::int64_t notAfter) {
  Cert certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(notBefore));
  ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(notAfter));
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (!name.empty()) {
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
  }
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(certificate.get(), key);
  addExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  (void)issuerKey;
  return certificate;
}

void signCertificate(X509* certificate, EVP_PKEY* issuerKey) {
  check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "sign certificate");
}

Cert caCertificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuerKey) {
  const std::int64_t now = std::time(nullptr);
  Cert certificate = makeCertificate(key, name, issuer, issuerKey, now - 86400, now + 86400 * 30);
  addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  signCertificate(certificate.get(), issuerKey);
  return certificate;
}

std::string timeText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

json chainJson(const std::vector<std::string>& chain) {
  json certificates = json::array();
  for (const std::string& der : chain) certificates.push_back({{"rawBytes", base64Encode(der)}});
  return {{"certificates", certificates}};
}

std::string pemOf(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

int fixedTime(TS_RESP_CTX*, void* data, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(*static_cast<const std::int64_t*>(data));
  *microseconds = 0;
  return 1;
}

}  // namespace

Key newP256Key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

std::string publicKeyDer(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(key, &out);
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return der;
}

std::string sign(EVP_PKEY* key, const std::string& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  check(EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1, "sign");
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string signature(length, '\0');
  check(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1,
        "sign");
  signature.resize(length);
  EVP_MD_CTX_free(context);
  return signature;
}

std::string certificateDer(X509* certificate) {
  unsigned char* out = nullptr;
  const int length = i2d_X509(certificate, &out);
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return der;
}

TestAuthority::TestAuthority(const std::string& name)
    : rootKey_(newP256Key()),
      root_(caCertificate(rootKey_.get(), name + " root", nullptr, rootKey_.get())),
      intermediateKey_(newP256Key()),
      intermediate_(caCertificate(intermediateKey_.get(), name + " intermediate", root_.get(), rootKey_.get())) {}

Cert TestAuthority::issue(EVP_PKEY* key, const std::string& subjectAlternativeName, const std::string& issuer,
                          std::int64_t notBefore, std::int64_t notAfter) const {
  // Like the public instance's certificates: no subject, the identity in the extensions.
  Cert certificate = makeCertificate(key, "", intermediate_.get(), intermediateKey_.get(), notBefore, notAfter);
  addExtension(certificate.get(), intermediate_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), intermediate_.get(), NID_ext_key_usage, "codeSigning");
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
  ASN1_STRING_set(uri, subjectAlternativeName.data(), static_cast<int>(subjectAlternativeName.size()));
  GENERAL_NAME_set0_value(name, GEN_URI, uri);
  sk_GENERAL_NAME_push(names, name);
  X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names, 1, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(names);

  ASN1_UTF8STRING* value = ASN1_UTF8STRING_new();
  ASN1_STRING_set(value, issuer.data(), static_cast<int>(issuer.size()));
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_UTF8STRING(value, &der);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, der, length);
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.57264.1.8", 1);
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, data);
  X509_add_ext(certificate.get(), extension, -1);
  X509_EXTENSION_free(extension);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(data);
  OPENSSL_free(der);
  ASN1_UTF8STRING_free(value);
  signCertificate(certificate.get(), intermediateKey_.get());
  return certificate;
}

std::vector<std::string> TestAuthority::chainDer() const {
  return {certificateDer(intermediate_.get()), certificateDer(root_.get())};
}

TestLog::TestLog() : key_(newP256Key()), logId_(sha256(testing::publicKeyDer(key_.get()))) {
  // Entries of others, so that proofs have some depth.
  for (int i = 0; i < 5; ++i) leaves_.push_back("other entry " + std::to_string(i));
}

std::string TestLog::publicKeyDer() const { return testing::publicKeyDer(key_.get()); }

std::int64_t TestLog::add(const std::string& body) {
  leaves_.push_back(body);
  return size() - 1;
}

std::string TestLog::hashRange(std::size_t begin, std::size_t end) const {
  if (end - begin == 1) return sha256(std::string(1, '\0') + leaves_[begin]);
  std::size_t split = 1;
  while (split * 2 < end - begin) split *= 2;
  return sha256(std::string(1, '\1') + hashRange(begin, begin + split) + hashRange(begin + split, end));
}

void TestLog::path(std::size_t index, std::size_t begin, std::size_t end, std::vector<std::string>& out) const {
  if (end - begin <= 1) return;
  std::size_t split = 1;
  while (split * 2 < end - begin) split *= 2;
  if (index < begin + split) {
    path(index, begin, begin + split, out);
    out.push_back(hashRange(begin + split, end));
  } else {
    path(index, begin + split, end, out);
    out.push_back(hashRange(begin, begin + split));
  }
}

std::string TestLog::rootHash(std::int64_t size) const { return hashRange(0, static_cast<std::size_t>(size)); }

std::vector<std::string> TestLog::auditPath(std::int64_t index, std::int64_t size) const {
  std::vector<std::string> out;
  path(static_cast<std::size_t>(index), 0, static_cast<std::size_t>(size), out);
  return out;
}

std::string TestLog::checkpoint(std::int64_t size) const {
  const std::string body =
      "log.kemlin.invalid - 1\n" + std::to_string(size) + "\n" + base64Encode(rootHash(size)) + "\n";
  return body + "\n\xE2\x80\x94 log.kemlin.invalid " + base64Encode(logId_.substr(0, 4) + sign(key_.get(), body)) +
         "\n";
}

std::string TestLog::signEntry(const std::string& payload) const { return sign(key_.get(), payload); }

TestTimestampAuthority::TestTimestampAuthority()
    : rootKey_(newP256Key()),
      root_(caCertificate(rootKey_.get(), "kemlin-test-tsa root", nullptr, rootKey_.get())),
      key_(newP256Key()) {
  const std::int64_t now = std::time(nullptr);
  leaf_ = makeCertificate(key_.get(), "kemlin-test-tsa", root_.get(), rootKey_.get(), now - 86400, now + 86400 * 30);
  addExtension(leaf_.get(), root_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(leaf_.get(), root_.get(), NID_ext_key_usage, "critical,timeStamping");
  signCertificate(leaf_.get(), rootKey_.get());
}

std::string TestTimestampAuthority::stamp(const std::string& data, std::int64_t at) const {
  const std::string hash = sha256(data);
  TS_REQ* request = TS_REQ_new();
  TS_REQ_set_version(request, 1);
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  TS_MSG_IMPRINT_set_algo(imprint, algorithm);
  TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(hash.data())),
                         static_cast<int>(hash.size()));
  TS_REQ_set_msg_imprint(request, imprint);
  TS_REQ_set_cert_req(request, 1);
  BIO* input = BIO_new(BIO_s_mem());
  i2d_TS_REQ_bio(input, request);

  TS_RESP_CTX* context = TS_RESP_CTX_new();
  TS_RESP_CTX_set_signer_cert(context, leaf_.get());
  TS_RESP_CTX_set_signer_key(context, key_.get());
  TS_RESP_CTX_set_signer_digest(context, EVP_sha256());
  ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
  TS_RESP_CTX_set_def_policy(context, policy);
  TS_RESP_CTX_add_md(context, EVP_sha256());
  std::int64_t time = at;
  TS_RESP_CTX_set_time_cb(context, &fixedTime, &time);
  TS_RESP* response = TS_RESP_create_response(context, input);
  check(response != nullptr, "timestamp");
  unsigned char* der = nullptr;
  const int length = i2d_TS_RESP(response, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  TS_RESP_free(response);
  TS_RESP_CTX_free(context);
  ASN1_OBJECT_free(policy);
  BIO_free(input);
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  TS_REQ_free(request);
  return out;
}

std::vector<std::string> TestTimestampAuthority::chainDer() const {
  return {certificateDer(leaf_.get()), certificateDer(root_.get())};
}

json statement(const std::vector<std::pair<std::string, std::string>>& subjects, const std::optional<std::string>& version) {
  json list = json::array();
  for (const auto& [name, sha256] : subjects) list.push_back({{"name", name}, {"digest", {{"sha256", sha256}}}});
  json external = {{"workflow", {{"path", ".github/workflows/release.yml"}}}};
  if (version) external["version"] = *version;
  return {{"_type", "https://in-toto.io/Statement/v1"},
          {"subject", list},
          {"predicateType", "https://slsa.dev/provenance/v1"},
          {"predicate",
           {{"buildDefinition", {{"buildType", "https://actions.github.io/buildtypes/workflow/v1"},
                                 {"externalParameters", external}}},
            {"runDetails", {{"builder", {{"id", "https://github.com/actions/runner"}}}}}}}};
}

TestSigstore::TestSigstore() : now_(std::time(nullptr)) {}

std::string TestSigstore::trustedRootJson() const {
  const std::string start = timeText(now_ - 86400);
  json root{
      {"mediaType", "application/vnd.dev.sigstore.trustedroot+json;version=0.1"},
      {"tlogs",
       {{{"baseUrl", "https://log.kemlin.invalid"},
         {"hashAlgorithm", "SHA2_256"},
         {"publicKey",
          {{"rawBytes", base64Encode(log_.publicKeyDer())},
           {"keyDetails", "PKIX_ECDSA_P256_SHA_256"},
           {"validFor", {{"start", start}}}}},
         {"logId", {{"keyId", base64Encode(log_.logId())}}}}}},
      {"certificateAuthorities",
       {{{"subject", {{"organization", "kemlin"}, {"commonName", "kemlin-test-ca"}}},
         {"uri", "https://ca.kemlin.invalid"},
         {"certChain", chainJson(authority_.chainDer())},
         {"validFor", {{"start", start}}}}}},
      {"ctlogs", json::array()},
      {"timestampAuthorities",
       {{{"subject", {{"organization", "kemlin"}, {"commonName", "kemlin-test-tsa"}}},
         {"uri", "https://tsa.kemlin.invalid"},
         {"certChain", chainJson(timestamps_.chainDer())},
         {"validFor", {{"start", start}}}}}}};
  return root.dump();
}

json TestSigstore::logEntry(const std::string& kind, const json& body, const BundleOptions& options) {
  const std::string text = body.dump();
  const std::int64_t index = log_.add(text);
  const std::int64_t size = log_.size();
  json entry{{"logIndex", std::to_string(index)},
             {"logId", {{"keyId", base64Encode(log_.logId())}}},
             {"kindVersion", {{"kind", kind}, {"version", "0.0.1"}}},
             {"integratedTime", std::to_string(now_)},
             {"canonicalizedBody", base64Encode(text)}};
  if (options.signedEntryTimestamp) {
    const json payload{{"body", base64Encode(text)},
                       {"integratedTime", now_},
                       {"logID", hex(log_.logId())},
                       {"logIndex", index}};
    entry["inclusionPromise"] = {{"signedEntryTimestamp", base64Encode(log_.signEntry(payload.dump()))}};
  }
  if (options.inclusionProof) {
    json hashes = json::array();
    for (const std::string& hash : log_.auditPath(index, size)) hashes.push_back(base64Encode(hash));
    entry["inclusionProof"] = {{"logIndex", std::to_string(index)},
                               {"rootHash", base64Encode(log_.rootHash(size))},
                               {"treeSize", std::to_string(size)},
                               {"hashes", hashes},
                               {"checkpoint", {{"envelope", log_.checkpoint(size)}}}};
  }
  return entry;
}

json TestSigstore::material(X509* certificate, const std::string& signature, const json& body, const std::string& kind,
                            const BundleOptions& options) {
  json material{{"certificate", {{"rawBytes", base64Encode(certificateDer(certificate))}}},
                {"tlogEntries", json::array()}};
  if (options.logEntry) material["tlogEntries"].push_back(logEntry(kind, body, options));
  if (options.rfc3161) {
    material["timestampVerificationData"] = {
        {"rfc3161Timestamps", {{{"signedTimestamp", base64Encode(timestamps_.stamp(signature, options.timestampAt.value_or(now_)))}}}}};
  }
  return material;
}

json TestSigstore::bundleForPayload(const std::string& payload, const BundleOptions& options) {
  const Key key = newP256Key();
  const Cert certificate = (options.otherAuthority ? other_ : authority_)
                               .issue(key.get(), options.subjectAlternativeName, options.issuer, now_ - 30, now_ + 570);
  const std::string pae = "DSSEv1 " + std::to_string(options.payloadType.size()) + " " + options.payloadType + " " +
                          std::to_string(payload.size()) + " " + payload;
  const std::string signature = sign(key.get(), pae);
  const json envelope{{"payload", base64Encode(payload)},
                      {"payloadType", options.payloadType},
                      {"signatures", {{{"sig", base64Encode(signature)}, {"keyid", ""}}}}};
  const json body{{"apiVersion", "0.0.1"},
                  {"kind", "dsse"},
                  {"spec",
                   {{"envelopeHash", {{"algorithm", "sha256"}, {"value", hex(sha256(envelope.dump()))}}},
                    {"payloadHash", {{"algorithm", "sha256"}, {"value", hex(sha256(payload))}}},
                    {"signatures",
                     {{{"signature", base64Encode(signature)}, {"verifier", base64Encode(pemOf(certificate.get()))}}}}}}};
  return {{"mediaType", "application/vnd.dev.sigstore.bundle.v0.3+json"},
          {"verificationMaterial", material(certificate.get(), signature, body, "dsse", options)},
          {"dsseEnvelope", envelope}};
}

json TestSigstore::bundle(const json& statement, const BundleOptions& options) {
  return bundleForPayload(statement.dump(), options);
}

json TestSigstore::messageBundle(const std::string& artifact, const BundleOptions& options) {
  const Key key = newP256Key();
  const Cert certificate = (options.otherAuthority ? other_ : authority_)
                               .issue(key.get(), options.subjectAlternativeName, options.issuer, now_ - 30, now_ + 570);
  const std::string signature = sign(key.get(), artifact);
  const std::string hash = sha256(artifact);
  const json body{{"apiVersion", "0.0.1"},
                  {"kind", "hashedrekord"},
                  {"spec",
                   {{"data", {{"hash", {{"algorithm", "sha256"}, {"value", hex(hash)}}}}},
                    {"signature",
                     {{"content", base64Encode(signature)},
                      {"publicKey", {{"content", base64Encode(pemOf(certificate.get()))}}}}}}}};
  return {{"mediaType", "application/vnd.dev.sigstore.bundle.v0.3+json"},
          {"verificationMaterial", material(certificate.get(), signature, body, "hashedrekord", options)},
          {"messageSignature",
           {{"messageDigest", {{"algorithm", "SHA2_256"}, {"digest", base64Encode(hash)}}},
            {"signature", base64Encode(signature)}}}};
}

}  // namespace ksigstore::testing
