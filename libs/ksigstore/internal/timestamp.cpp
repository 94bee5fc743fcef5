// RFC 3161 timestamps through OpenSSL's TS functions.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <cstring>

#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

Result<std::int64_t> verifyRfc3161(std::string_view response, std::string_view signature,
                                   const TrustedMaterial& trusted) {
  const auto* p = reinterpret_cast<const unsigned char*>(response.data());
  std::unique_ptr<TS_RESP, decltype(&TS_RESP_free)> parsed(d2i_TS_RESP(nullptr, &p, static_cast<long>(response.size())),
                                                          &TS_RESP_free);
  const bool whole = parsed && p == reinterpret_cast<const unsigned char*>(response.data()) + response.size();
  ERR_clear_error();
  if (!whole) return Error{"RFC 3161 timestamp: malformed"};
  TS_TST_INFO* info = TS_RESP_get_tst_info(parsed.get());
  if (info == nullptr) return Error{"RFC 3161 timestamp: not granted"};
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info)));
  if (OBJ_obj2nid(algorithm) != NID_sha256) return Error{"RFC 3161 timestamp: the imprint is not SHA-256"};
  const auto time = unixTime(TS_TST_INFO_get_time(info));
  if (!time) return Error{"RFC 3161 timestamp: malformed time"};
  const std::string digest = sha256(signature);

  std::string reason = "no timestamp authority is trusted at " + formatTime(*time);
  for (const Authority& authority : trusted.timestampAuthorities) {
    if (!authority.validFor.contains(*time) || authority.chainDer.empty()) continue;
    // The context owns the store, the certificates and the imprint once they are set.
    TS_VERIFY_CTX* context = TS_VERIFY_CTX_new();
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    auto* imprint = static_cast<unsigned char*>(OPENSSL_malloc(digest.size()));
    if (context == nullptr || store == nullptr || untrusted == nullptr || imprint == nullptr) {
      TS_VERIFY_CTX_free(context);
      X509_STORE_free(store);
      sk_X509_free(untrusted);
      OPENSSL_free(imprint);
      return Error{"RFC 3161 timestamp: out of memory"};
    }
    std::memcpy(imprint, digest.data(), digest.size());
    TS_VERIFY_CTX_set_imprint(context, imprint, static_cast<long>(digest.size()));
    TS_VERIFY_CTX_set_store(context, store);
    TS_VERIFY_CTX_set_certs(context, untrusted);
    TS_VERIFY_CTX_set_flags(context, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), static_cast<time_t>(*time));
    bool loaded = true;
    for (std::size_t i = 0; loaded && i < authority.chainDer.size(); ++i) {
      Certificate certificate = certificateFromDer(authority.chainDer[i]);
      if (!certificate) {
        loaded = false;
      } else if (i + 1 == authority.chainDer.size()) {
        loaded = X509_STORE_add_cert(store, certificate.get()) == 1;
      } else {
        loaded = sk_X509_push(untrusted, certificate.get()) > 0;
        if (loaded) (void)certificate.release();
      }
    }
    const bool ok = loaded && TS_RESP_verify_response(context, parsed.get()) == 1;
    if (!ok) reason = loaded ? opensslReason() : "a timestamp authority's chain does not parse";
    TS_VERIFY_CTX_free(context);
    ERR_clear_error();
    if (ok) return *time;
  }
  return Error{"RFC 3161 timestamp: not signed by a trusted timestamp authority (" + reason + ")"};
}

}  // namespace ksigstore
