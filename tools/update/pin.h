#pragma once
// Pinning one exact version: its release comes from the installed copy, or from the depot's
// version manifest once its Sigstore provenance proves the release pipeline built it; the
// commands `pin` and `unpin`; and the release source that offers only the pin while one is set.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/ksigstore/api/ksigstore.h"
#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/http.h"
#include "tools/update/options.h"
#include "tools/update/release.h"
#include "tools/update/stage.h"

namespace kemlin::update {

// What the provenance check trusts and whom it expects: the two replaceable functions
// (trust-root loader, bundle reader) and the release pipeline's identity.
struct Provenance {
  std::function<std::variant<ksigstore::TrustedMaterial, Error>(const Opts&)> loadTrustRoot;
  std::function<std::variant<ksigstore::Bundle, Error>(std::string_view)> readBundle;
  std::string issuer;
  std::string subjectAlternativeName;
};

// The build's settings: the trusted root through the Sigstore TUF mirror, kept in the data
// folder's "sigstore"; the pipeline's OIDC issuer and URL.
Provenance defaultProvenance();

// Verified releases by version; filled only after every check passed, never emptied.
class ReleaseCache {
 public:
  std::optional<Release> find(const std::string& version) const;
  void store(const std::string& version, const Release& release);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Release> releases_;
};
ReleaseCache& processReleaseCache();

struct PinSettings {
  HttpSettings http = [] {
    HttpSettings settings;
    settings.timeoutSeconds = 120;
    return settings;
  }();
  std::string token;  // the sign-in token; it goes to the depot's origin only
  Provenance provenance = defaultProvenance();
  ReleaseCache* cache = &processReleaseCache();
};

// An authorised GET; the body is cut at 64 MiB. 401 and 403 carry the login hint.
std::variant<std::string, Error> download(const std::string& url, const Opts& opts, const PinSettings& settings);

// Subject name -> lowercase hex SHA-256 of a statement signed by the pipeline for `version`,
// naming an artifact whose SHA-256 is `manifestDigest` (raw bytes).
std::variant<std::map<std::string, std::string>, Error> verifyProvenance(std::string_view bundleLine,
                                                                         const std::string& manifestDigest,
                                                                         const std::string& version, const Opts& opts,
                                                                         const PinSettings& settings);

// The release a version manifest describes, its files checked against the signed subjects.
std::variant<Release, Error> manifestRelease(std::string_view manifest, const std::string& version,
                                             const std::map<std::string, std::string>& subjects);

// The release of a pinned version: the installed file list, the cached release, or the
// verified manifest.
std::variant<Release, Error> pinned(const std::string& version, const Opts& opts, const PinSettings& settings);

// While the root has a pin, its release as the only one ("next"); else the channel's releases.
ReleaseSource releases(ReleaseSource channel, PinSettings settings);

// The commands.
Status pin(const Opts& opts, EventWriter& events, const PinSettings& settings, const StoreSettings& store = {});
Status unpin(const Opts& opts, EventWriter& events, const ReleaseSource& channel, const StoreSettings& store = {});

}  // namespace kemlin::update
