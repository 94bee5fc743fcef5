#include "tools/update/patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "tools/update/bsdiff/bsdiff.h"
#include "tools/update/root.h"
#include "tools/update/stage.h"
#include "tools/update/step.h"
#include "tools/update/text.h"
#include "tools/update/zucchini/zucchini.h"

namespace kemlin::update {

namespace {

constexpr std::int64_t kMaxPatch = std::int64_t{1} << 30;

struct Format {
  const char* extension;
  std::variant<std::string, Error> (*apply)(std::string_view old, std::string_view patch,
                                            SharedEncoder& encoder);
};

const std::map<std::string, Format, std::less<>>& formats() {
  static const std::map<std::string, Format, std::less<>> table{
      {"zucchini1",
       {".zucchini",
        [](std::string_view old, std::string_view patch,
           SharedEncoder&) -> std::variant<std::string, Error> {
          auto decompressed = bsdiff::Decompress(patch);
          if (auto* error = std::get_if<Error>(&decompressed)) return wrap("patch", *error);
          return zucchini::Apply(old, std::get<std::string>(decompressed));
        }}},
      {"kbsdiff1",
       {".kbsdiff", [](std::string_view old, std::string_view patch,
                       SharedEncoder&) { return bsdiff::Apply(old, patch); }}},
      {"zframes1",
       {".kzf",
        [](std::string_view old, std::string_view patch,
           SharedEncoder& encoder) -> std::variant<std::string, Error> {
          const auto& made = encoder.get();
          if (const auto* error = std::get_if<Error>(&made)) return *error;
          return zframes::Apply(old, patch, *std::get<std::shared_ptr<zframes::Encoder>>(made));
        }}},
  };
  return table;
}

bool isDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::variant<std::string, Error> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return makeError(errnoText("open", path));
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Error error = makeError(errnoText("read", path));
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status writeWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return makeError(errnoText("open", path));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Error error = makeError(errnoText("write", path));
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return makeError(errnoText("close", path));
  return std::nullopt;
}

// Sleeps `wait`, ending early when the transfer is cancelled; true when it was.
bool waitOrCancel(std::chrono::milliseconds wait, const HttpSettings& http) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (http.cancel && http.cancel->load()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace

const std::variant<std::shared_ptr<zframes::Encoder>, Error>& SharedEncoder::get() {
  std::call_once(once_, [this] { made_ = factory_(); });
  return made_;
}

SharedEncoder& processEncoder() {
  // Never destroyed: a staging task abandoned at exit may still hold it.
  static SharedEncoder* const shared = new SharedEncoder([] { return zframes::NewEncoder(0); });
  return *shared;
}

bool usable(const std::optional<Patch>& patch, const std::string& installed) {
  return patch && formats().count(patch->format) != 0 && !patch->from.empty() &&
         patch->from == installed && patch->size >= 1 && patch->size <= kMaxPatch;
}

std::variant<std::string, Error> fetchPatch(const std::string& url, std::int64_t size,
                                            const PatchSettings& settings) {
  Error last = makeError("GET " + url + ": no attempt");
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    if (attempt > 0 && waitOrCancel(settings.retryUnit * attempt, settings.http))
      return makeError("cancelled");
    HttpResult result = httpGet(url, static_cast<std::size_t>(size), settings.http);
    const bool tooLong = result.body.size() > static_cast<std::size_t>(size);
    if (result.status == 200 && (result.error.empty() || tooLong)) {
      if (result.body.size() == static_cast<std::size_t>(size)) return std::move(result.body);
      return makeError("patch is " + std::to_string(result.body.size()) + " bytes, signed " +
                       std::to_string(size));
    }
    if (!result.error.empty()) {
      if (result.error == "cancelled") return makeError("cancelled");
      last = makeError(result.error);
      continue;
    }
    last = makeError("GET " + url + ": " + result.statusText);
    if (result.status != 429 && result.status < 500) return last;
  }
  return last;
}

std::variant<std::string, Error> applyFormat(const std::string& format, std::string_view old,
                                             std::string_view patch, SharedEncoder& encoder) {
  const auto found = formats().find(format);
  if (found == formats().end()) return makeError("patch format " + quote(format));
  return found->second.apply(old, patch, encoder);
}

Status applyPatch(const std::string& depot, const Patch& patch, const std::string& src,
                  const std::string& dst, const std::string& want, const PatchSettings& settings) {
  const auto format = formats().find(patch.format);
  if (format == formats().end()) return makeError("patch format " + quote(patch.format));
  // Both digests become part of a URL.
  if (!isDigest(patch.from) || !isDigest(want)) return makeError("patch name: not SHA-256 digests");
  const std::string url =
      joinPath(joinPath(depot, "patches"), patch.from + "-" + want + format->second.extension);
  auto fetched = fetchPatch(url, patch.size, settings);
  if (auto* error = std::get_if<Error>(&fetched)) return *error;
  const std::string& bytes = std::get<std::string>(fetched);
  if (bytesSHA256(bytes) != patch.sha256) return makeError("patch hash mismatch");
  auto installed = readWhole(src);
  if (auto* error = std::get_if<Error>(&installed)) return *error;
  const std::string& old = std::get<std::string>(installed);
  if (bytesSHA256(old) != patch.from) return makeError("installed file is not the patch's source");
  auto applied = applyFormat(patch.format, old, bytes);
  if (auto* error = std::get_if<Error>(&applied)) return *error;
  const std::string& result = std::get<std::string>(applied);
  if (bytesSHA256(result) != want) return makeError("patched file hash mismatch");
  const std::string part = dst + ".part";
  step("write part");
  if (Status status = writeWhole(part, result)) return status;
  step("rename part");
  if (std::rename(part.c_str(), dst.c_str()) != 0) return makeError(errnoText("rename", part));
  return std::nullopt;
}

}  // namespace kemlin::update
