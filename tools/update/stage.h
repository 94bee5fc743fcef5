#pragma once
// Building a release's version folder: `stage`, the chunk and index stores, `assemble`.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "libs/kcasync/api/kcasync.h"
#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/http.h"
#include "tools/update/options.h"
#include "tools/update/release.h"

namespace kemlin::update {

struct StoreSettings {
  HttpSettings http = [] {
    HttpSettings settings;
    settings.timeoutSeconds = 60;
    return settings;
  }();
  int attempts = 5;
  // After attempt i the wait is i units; tests shorten it.
  std::chrono::milliseconds retryUnit{1000};
  int workers = 8;
};

// True once the settings' cancel flag is set: stores, assemblies and stages stop.
bool cancelled(const StoreSettings& settings);

// A folder of the depot over HTTP or HTTPS; requests carry no token.
class Store {
 public:
  Store(std::string url, StoreSettings settings) : url_(std::move(url)), settings_(std::move(settings)) {}
  // The object, at most maxBytes long; retried on transport errors and 5xx answers.
  std::variant<std::string, Error> fetch(const std::string& name, std::size_t maxBytes) const;
  const StoreSettings& settings() const { return settings_; }

 private:
  std::string url_;
  StoreSettings settings_;
};

// Lowercase hex SHA-256 of a file's bytes.
std::variant<std::string, Error> fileSHA256(const std::string& path);
// Lowercase hex SHA-256 of bytes in memory.
std::string bytesSHA256(std::string_view bytes);

// The index named by the lowercase hex SHA-256 of its bytes.
std::variant<kcasync::Index, Error> index(const Store& indexes, const std::string& name);

struct AssemblyStats {
  std::int64_t chunksFromStore = 0;
  std::int64_t chunksFromSeed = 0;
};

// Builds `place` from its index's chunks (seed chunks first, verified), through place + ".part",
// and renames it over `place` only when its SHA-256 equals `want`.
std::variant<AssemblyStats, Error> assemble(const Store& indexes, const Store& chunks,
                                           const std::string& place, const std::string& seedPath,
                                           const std::string& name, const std::string& seedName,
                                           const std::string& want);

// A relative path that stays inside its folder (no root, drive, "..", device name).
bool isLocalPath(const std::string& path);

// The command `stage`.
Status stage(const Opts& opts, EventWriter& events, const ReleaseSource& source,
             const StoreSettings& settings = {});

}  // namespace kemlin::update
