#pragma once
// Delta patches from the installed copy of a file: whether a declared patch can be used, its
// download with retries, and the appliers of the three formats on whole buffers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "tools/update/error.h"
#include "tools/update/http.h"
#include "tools/update/release.h"
#include "tools/update/zframes/zframes.h"

namespace kemlin::update {

struct PatchSettings {
  HttpSettings http = [] {
    HttpSettings settings;
    settings.timeoutSeconds = 120;
    return settings;
  }();
  int attempts = 4;
  // Before attempt i the wait is i units; tests shorten it.
  std::chrono::milliseconds retryUnit{1000};
};

// The frame encoder of "zframes1" patches, made on first use; its outcome, encoder or error,
// serves every later patch.
class SharedEncoder {
 public:
  using Factory = std::function<std::variant<std::shared_ptr<zframes::Encoder>, Error>()>;
  explicit SharedEncoder(Factory factory) : factory_(std::move(factory)) {}
  const std::variant<std::shared_ptr<zframes::Encoder>, Error>& get();

 private:
  Factory factory_;
  std::once_flag once_;
  std::variant<std::shared_ptr<zframes::Encoder>, Error> made_;
};

// The process's one encoder, with a worker per logical processor; never closed.
SharedEncoder& processEncoder();

// The patch's format is known, `From` is not empty and equals `installed`, and its size lies
// in 1 .. 2^30.
bool usable(const std::optional<Patch>& patch, const std::string& installed);

// The download: up to `attempts` tries, the body read to size + 1 bytes, no sign-in header.
std::variant<std::string, Error> fetchPatch(const std::string& url, std::int64_t size,
                                            const PatchSettings& settings);

// The format table's dispatch on whole buffers.
std::variant<std::string, Error> applyFormat(const std::string& format, std::string_view old,
                                             std::string_view patch,
                                             SharedEncoder& encoder = processEncoder());

// Fetches the patch from the depot's "patches" folder, checks it and the installed file `src`,
// applies it and writes the result to `dst` (through dst + ".part") when its SHA-256 is `want`.
Status applyPatch(const std::string& depot, const Patch& patch, const std::string& src,
                  const std::string& dst, const std::string& want, const PatchSettings& settings);

}  // namespace kemlin::update
