// The signing certificate: its chain to a trusted authority and its identity extensions.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

namespace {

// The OIDC issuer: the DER-encoded form, and the older raw form.
constexpr const char* kIssuerOid = "1.3.6.1.4.1.57264.1.8";
constexpr const char* kLegacyIssuerOid = "1.3.6.1.4.1.57264.1.1";
// A user name as an otherName of the subject alternative name.
constexpr const char* kUsernameOid = "1.3.6.1.4.1.57264.1.7";

struct ObjectFree {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
using Object = std::unique_ptr<ASN1_OBJECT, ObjectFree>;

std::optional<std::string> extensionData(X509* certificate, const char* oid) {
  const Object object(OBJ_txt2obj(oid, 1));
  if (!object) return std::nullopt;
  const int at = X509_get_ext_by_OBJ(certificate, object.get(), -1);
  if (at < 0) return std::nullopt;
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(certificate, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<std::size_t>(ASN1_STRING_length(data)));
}

std::string asText(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

}  // namespace

std::optional<std::string> verifyCertificateChain(X509* leaf, const TrustedMaterial& trusted, std::int64_t time) {
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
    return "certificate: not a code-signing certificate";
  }
  std::string reason = "no certificate authority is trusted at " + formatTime(time);
  for (const Authority& authority : trusted.certificateAuthorities) {
    if (!authority.validFor.contains(time) || authority.chainDer.empty()) continue;
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    bool loaded = store != nullptr && untrusted != nullptr;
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
    X509_STORE_CTX* context = loaded ? X509_STORE_CTX_new() : nullptr;
    bool ok = false;
    if (context != nullptr && X509_STORE_CTX_init(context, store, leaf, untrusted) == 1) {
      X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context), static_cast<time_t>(time));
      ok = X509_verify_cert(context) == 1;
      if (!ok) reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    } else if (!loaded) {
      reason = "a trusted certificate authority's chain does not parse";
    }
    X509_STORE_CTX_free(context);
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    ERR_clear_error();
    if (ok) return std::nullopt;
  }
  return "certificate: not issued by a trusted certificate authority at " + formatTime(time) + " (" + reason + ")";
}

Result<CertificateIdentity> identityOf(X509* leaf) {
  CertificateIdentity identity;
  if (const auto der = extensionData(leaf, kIssuerOid)) {
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    ASN1_UTF8STRING* value = d2i_ASN1_UTF8STRING(nullptr, &p, static_cast<long>(der->size()));
    const bool whole = value != nullptr && p == reinterpret_cast<const unsigned char*>(der->data()) + der->size();
    if (whole) identity.issuer = asText(value);
    ASN1_UTF8STRING_free(value);
    ERR_clear_error();
    if (!whole) return Error{"certificate: malformed issuer extension"};
  } else if (const auto raw = extensionData(leaf, kLegacyIssuerOid)) {
    identity.issuer = *raw;
  } else {
    return Error{"certificate: no issuer extension"};
  }

  GENERAL_NAMES* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  const Object username(OBJ_txt2obj(kUsernameOid, 1));
  int count = 0;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    ++count;
    if (name->type == GEN_URI) {
      identity.subjectAlternativeName = asText(name->d.uniformResourceIdentifier);
    } else if (name->type == GEN_EMAIL) {
      identity.subjectAlternativeName = asText(name->d.rfc822Name);
    } else if (name->type == GEN_OTHERNAME && username &&
               OBJ_cmp(name->d.otherName->type_id, username.get()) == 0 &&
               name->d.otherName->value->type == V_ASN1_UTF8STRING) {
      identity.subjectAlternativeName = asText(name->d.otherName->value->value.utf8string);
    } else {
      --count;
    }
  }
  GENERAL_NAMES_free(names);
  ERR_clear_error();
  // One name only: a certificate naming several identities could pass for any of them.
  if (count != 1) {
    return Error{"certificate: " + std::to_string(count) + " subject alternative names, not one"};
  }
  return identity;
}

}  // namespace ksigstore
