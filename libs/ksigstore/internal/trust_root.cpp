// The trusted root from its TUF repository, kept beside the TUF metadata once verified.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>
#include <fcntl.h>

#include "libs/ksigstore/api/ksigstore.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

namespace {

constexpr const char* kTarget = "trusted_root.json";

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Through a temporary sibling, flushed, then renamed over the path.
bool replaceFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == bytes.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

Result<TrustedMaterial> loadTrustedRoot(const TufSource& source) {
  if (source.mirror.empty()) return Error{"no TUF mirror given"};
  std::error_code created;
  std::filesystem::create_directories(source.folder, created);
  if (created) return Error{"create " + source.folder + ": " + created.message()};

  ktuf::Config config;
  config.folder = source.folder;
  config.trustedRoot = source.initialRoot;
  config.now = source.now;
  config.fetch = [&](const std::string& name, std::size_t maxBytes) { return source.fetch(source.mirror + "/" + name, maxBytes); };
  auto refreshed = ktuf::refresh(config);
  if (auto* error = std::get_if<ktuf::Error>(&refreshed)) return Error{"tuf: " + error->message};
  const nlohmann::json& targets = std::get<nlohmann::json>(refreshed);
  const auto target = targets.find("targets");
  if (target == targets.end() || !target->is_object() || !target->contains(kTarget)) {
    return Error{"tuf: the repository has no " + std::string(kTarget)};
  }
  const nlohmann::json& meta = target->at(kTarget);
  const auto length = meta.find("length");
  const auto hashes = meta.find("hashes");
  if (length == meta.end() || !length->is_number_unsigned() || hashes == meta.end() || !hashes->is_object() ||
      !hashes->contains("sha256") || !hashes->at("sha256").is_string()) {
    return Error{"tuf: " + std::string(kTarget) + " has no length and sha256"};
  }
  const auto size = length->get<std::uint64_t>();
  const std::string want = hashes->at("sha256").get<std::string>();
  if (want.size() != 64 || want.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return Error{"tuf: " + std::string(kTarget) + " has a malformed sha256"};
  }

  const std::string cached = source.folder + "/" + kTarget;
  std::optional<std::string> bytes = readFile(cached);
  if (!bytes || bytes->size() != size || hex(sha256(*bytes)) != want) {
    auto fetched = source.fetch(source.mirror + "/targets/" + want + "." + kTarget, static_cast<std::size_t>(size));
    if (auto* error = std::get_if<ktuf::Error>(&fetched)) return Error{"tuf: " + std::string(kTarget) + ": " + error->message};
    bytes = std::move(std::get<std::string>(fetched));
    if (bytes->size() != size || hex(sha256(*bytes)) != want) {
      return Error{"tuf: " + std::string(kTarget) + ": length or sha256 differs from the signed targets"};
    }
    auto parsed = parseTrustedRoot(*bytes);
    if (std::holds_alternative<Error>(parsed)) return parsed;
    // A failed write only costs a download next time.
    (void)replaceFile(cached, *bytes);
    return parsed;
  }
  return parseTrustedRoot(*bytes);
}

}  // namespace ksigstore
