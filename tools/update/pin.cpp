#include "tools/update/pin.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "tools/update/builtin_sigstore_root.h"
#include "tools/update/channels.h"
#include "tools/update/root.h"
#include "tools/update/signin.h"
#include "tools/update/step.h"
#include "tools/update/text.h"

namespace kemlin::update {

namespace {

#ifndef KEMLIN_UPDATE_SIGSTORE_TUF_URL
#error "KEMLIN_UPDATE_SIGSTORE_TUF_URL is a build setting"
#endif
constexpr const char* kSigstoreMirror = KEMLIN_UPDATE_SIGSTORE_TUF_URL;
constexpr const char* kPipelineIssuer = KEMLIN_UPDATE_PROVENANCE_ISSUER;
constexpr const char* kPipelineUrl = KEMLIN_UPDATE_PROVENANCE_SAN;

constexpr std::size_t kMaxDownload = std::size_t{64} << 20;

std::string sha256Raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

bool isSha256Text(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::variant<ksigstore::TrustedMaterial, Error> tufTrustRoot(const Opts& opts) {
  const auto bytes = embedded::builtin_sigstore_root();
  const std::string initialRoot(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::string(kSigstoreMirror).empty() || initialRoot.empty()) {
    return makeError("no Sigstore TUF mirror and initial root in this build of the launcher");
  }
  ksigstore::TufSource source;
  source.folder = joinPath(opts.data, "sigstore");
  source.initialRoot = initialRoot;
  source.mirror = kSigstoreMirror;
  source.fetch = [](const std::string& url, std::size_t maxBytes) -> std::variant<std::string, ktuf::Error> {
    HttpResult result = httpGet(url, maxBytes, HttpSettings{});
    if (!result.error.empty()) return ktuf::Error{"GET " + url + ": " + result.error, 0};
    if (result.status != 200) {
      return ktuf::Error{"GET " + url + ": HTTP status " + std::to_string(result.status),
                         static_cast<int>(result.status)};
    }
    return std::move(result.body);
  };
  auto loaded = ksigstore::loadTrustedRoot(source);
  if (auto* error = std::get_if<ksigstore::Error>(&loaded)) return makeError(error->message);
  return std::get<ksigstore::TrustedMaterial>(std::move(loaded));
}

std::variant<ksigstore::Bundle, Error> readSigstoreBundle(std::string_view line) {
  auto read = ksigstore::readBundle(line);
  if (auto* error = std::get_if<ksigstore::Error>(&read)) return makeError(error->message);
  return std::get<ksigstore::Bundle>(std::move(read));
}

// A member of a decoded manifest entry; a missing one keeps its zero value.
template <class T>
std::optional<std::string> read(const nlohmann::json& entry, const char* name, T& out) {
  const auto found = entry.find(name);
  if (found == entry.end() || found->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!found->is_number_integer()) return "\"" + std::string(name) + "\" is not an integer";
  }
  try {
    out = found->get<T>();
  } catch (const nlohmann::json::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

Status installReleased(const Opts& opts, EventWriter& events, const Release& release, const StoreSettings& store) {
  return install(opts, events, [&release](const Opts&) -> std::variant<Releases, Error> {
    return Releases{{"next", release}};
  }, store);
}

}  // namespace

Provenance defaultProvenance() {
  return Provenance{&tufTrustRoot, &readSigstoreBundle, kPipelineIssuer, kPipelineUrl};
}

std::optional<Release> ReleaseCache::find(const std::string& version) const {
  std::lock_guard lock(mutex_);
  const auto found = releases_.find(version);
  if (found == releases_.end()) return std::nullopt;
  return found->second;
}

void ReleaseCache::store(const std::string& version, const Release& release) {
  std::lock_guard lock(mutex_);
  releases_[version] = release;
}

ReleaseCache& processReleaseCache() {
  static ReleaseCache cache;
  return cache;
}

std::variant<std::string, Error> download(const std::string& url, const Opts& opts, const PinSettings& settings) {
  HttpResult result = httpGet(url, kMaxDownload, settings.http, authorizationFor(url, opts, settings.token));
  // An oversized body is cut, not refused: it then fails as malformed or unverifiable.
  if (result.body.size() > kMaxDownload) {
    result.body.resize(kMaxDownload);
    result.error.clear();
  }
  if (!result.error.empty()) return makeError(result.error);
  if (result.status == 200) return std::move(result.body);
  if (result.status == 401 || result.status == 403) {
    return makeError(url + ": " + result.statusText +
                     " (run `Kemlin.exe login` with a GitHub account that can see the kemlin repository)");
  }
  return makeError(url + ": " + result.statusText);
}

std::variant<std::map<std::string, std::string>, Error> verifyProvenance(std::string_view bundleLine,
                                                                         const std::string& manifestDigest,
                                                                         const std::string& version, const Opts& opts,
                                                                         const PinSettings& settings) {
  const Provenance& provenance = settings.provenance;
  auto trusted = provenance.loadTrustRoot(opts);
  if (auto* error = std::get_if<Error>(&trusted)) return wrap("sigstore trust root", *error);
  auto bundle = provenance.readBundle(bundleLine);
  if (auto* error = std::get_if<Error>(&bundle)) return *error;
  auto verifier = ksigstore::Verifier::make(std::get<ksigstore::TrustedMaterial>(std::move(trusted)),
                                            ksigstore::VerifierConfig{1, 1});
  if (auto* error = std::get_if<ksigstore::Error>(&verifier)) return makeError(error->message);
  auto identity = ksigstore::makeCertificateIdentity(provenance.issuer, provenance.subjectAlternativeName);
  if (auto* error = std::get_if<ksigstore::Error>(&identity)) return makeError(error->message);
  auto result = std::get<ksigstore::Verifier>(verifier).verify(
      std::get<ksigstore::Bundle>(bundle), ksigstore::ArtifactDigest{"sha256", manifestDigest},
      std::get<ksigstore::CertificateIdentity>(identity));
  if (auto* error = std::get_if<ksigstore::Error>(&result)) return makeError(error->message);
  const auto& statement = std::get<ksigstore::VerificationResult>(result).statement;
  if (!statement) return makeError("no in-toto statement");

  std::string built;
  const nlohmann::json* node = &*statement;
  for (const char* name : {"predicate", "buildDefinition", "externalParameters", "version"}) {
    node = node->is_object() && node->contains(name) ? &node->at(name) : nullptr;
    if (node == nullptr) break;
  }
  if (node != nullptr && node->is_string()) built = node->get<std::string>();
  if (built != version) return makeError("it is for version " + quote(built));

  std::map<std::string, std::string> subjects;
  for (const nlohmann::json& subject : statement->at("subject")) {
    const nlohmann::json& digest = subject.at("digest");
    subjects[subject.at("name").get<std::string>()] =
        digest.contains("sha256") ? digest.at("sha256").get<std::string>() : std::string();
  }
  return subjects;
}

std::variant<Release, Error> manifestRelease(std::string_view manifest, const std::string& version,
                                             const std::map<std::string, std::string>& subjects) {
  const nlohmann::json document = nlohmann::json::parse(manifest, nullptr, false);
  if (document.is_discarded()) return makeError("manifest: not JSON");
  if (!document.is_object()) return makeError("manifest: not a JSON object");
  std::string manifestVersion;
  nlohmann::json files = nlohmann::json::object();
  if (auto problem = read(document, "version", manifestVersion)) return makeError("manifest: " + *problem);
  if (const auto found = document.find("files"); found != document.end() && !found->is_null()) {
    if (!found->is_object()) return makeError("manifest: \"files\" is not an object");
    files = *found;
  }
  if (manifestVersion != version || files.empty()) {
    return makeError("manifest is for version " + quote(manifestVersion) + " with " + std::to_string(files.size()) +
                     " files");
  }
  Release release;
  release.version = version;
  for (const auto& [name, entry] : files.items()) {
    if (!entry.is_object()) return makeError("manifest: bad entry for " + name);
    std::string caibx, sha256, group;
    std::int64_t size = 0;
    bool code = false;
    for (auto problem : {read(entry, "caibx", caibx), read(entry, "sha256", sha256), read(entry, "size", size),
                         read(entry, "group", group), read(entry, "code", code)}) {
      if (problem) return makeError("manifest: " + name + ": " + *problem);
    }
    if (!isSha256Text(caibx) || !isSha256Text(sha256) || size < 0) return makeError("manifest: bad entry for " + name);
    if (const auto signed_ = subjects.find("files/" + name); signed_ != subjects.end() && signed_->second != sha256) {
      return makeError("manifest: " + name + " has sha256 " + sha256 + ", the provenance " + signed_->second);
    }
    release.files["files/" + name] = {
        {"length", size},
        {"hashes", {{"sha256", sha256}}},
        {"custom",
         {{"version", version}, {"caibx", caibx}, {"group", group}, {"code", code}, {"rollout", nullptr},
          {"patch", nullptr}}}};
  }
  return release;
}

std::variant<Release, Error> pinned(const std::string& version, const Opts& opts, const PinSettings& settings) {
  // The version names files and URLs below.
  if (!isVersionName(version)) return makeError("pin " + quote(version) + ": not a version name");
  if (auto files = installed(opts.root, version)) {
    Release release;
    release.version = version;
    release.files = std::move(*files);
    return release;
  }
  if (auto cached = settings.cache->find(version)) return *cached;

  const std::string base = origin(opts.depot);
  auto manifest = download(base + "/depot/versions/" + version + ".json", opts, settings);
  if (auto* error = std::get_if<Error>(&manifest)) return wrap("pin " + version, *error);
  auto provenance = download(base + "/releases/dev/" + version + ".intoto.jsonl", opts, settings);
  if (auto* error = std::get_if<Error>(&provenance)) return wrap("pin " + version + ": no provenance", *error);
  const std::string& lines = std::get<std::string>(provenance);
  const std::string_view first = std::string_view(lines).substr(0, lines.find('\n'));
  const std::string& manifestBytes = std::get<std::string>(manifest);
  const std::string digest = sha256Raw(manifestBytes);

  auto subjects = verifyProvenance(first, digest, version, opts, settings);
  if (auto* error = std::get_if<Error>(&subjects)) return wrap("pin " + version + ": provenance", *error);
  const auto& named = std::get<std::map<std::string, std::string>>(subjects);
  const std::string manifestName = "depot/versions/" + version + ".json";
  if (const auto found = named.find(manifestName); found == named.end() || found->second != hexOf(digest)) {
    return makeError("pin " + version + ": the provenance does not name " + manifestName);
  }
  auto release = manifestRelease(manifestBytes, version, named);
  if (auto* error = std::get_if<Error>(&release)) return wrap("pin " + version, *error);
  settings.cache->store(version, std::get<Release>(release));
  return release;
}

ReleaseSource releases(ReleaseSource channel, PinSettings settings) {
  return [channel = std::move(channel), settings = std::move(settings)](const Opts& opts)
             -> std::variant<Releases, Error> {
    const std::string version = readPin(opts.root);
    if (version.empty()) return channel(opts);
    auto release = pinned(version, opts, settings);
    if (auto* error = std::get_if<Error>(&release)) return *error;
    return Releases{{"next", std::get<Release>(std::move(release))}};
  };
}

Status pin(const Opts& opts, EventWriter& events, const PinSettings& settings, const StoreSettings& store) {
  if (opts.args.size() != 1 || !isVersionName(opts.args[0])) {
    return makeError("usage: Kemlin.exe pin <version>, for example 0.1.500");
  }
  const std::string& version = opts.args[0];
  auto release = pinned(version, opts, settings);
  if (auto* error = std::get_if<Error>(&release)) return *error;
  step("write pin");
  if (Status status = writeFile(joinPath(opts.root, "pin"), version + "\n")) return status;
  if (Status status = events.write({{"event", std::string("pinned")}, {"version", version}})) return status;
  return installReleased(opts, events, std::get<Release>(release), store);
}

Status unpin(const Opts& opts, EventWriter& events, const ReleaseSource& channel, const StoreSettings& store) {
  const std::string path = joinPath(opts.root, "pin");
  step("remove pin");
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return makeError("remove " + path + ": " + std::strerror(errno));
  }
  if (Status status = events.write({{"event", std::string("unpinned")}, {"channel", opts.channel}})) return status;
  return install(opts, events, channel, store);
}

}  // namespace kemlin::update
