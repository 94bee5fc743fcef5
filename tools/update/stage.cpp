#include "tools/update/stage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/update/install.h"
#include "tools/update/patch.h"
#include "tools/update/root.h"
#include "tools/update/step.h"
#include "tools/update/text.h"

namespace kemlin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIndexBytes = std::size_t{64} << 20;

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isHexName(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool readAt(int fd, std::string& buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAt(int fd, const std::string& data, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string sha256Of(const nlohmann::json& meta) {
  const auto hashes = meta.find("hashes");
  if (hashes == meta.end() || !hashes->is_object()) return {};
  const auto sha = hashes->find("sha256");
  return sha != hashes->end() && sha->is_string() ? lower(sha->get<std::string>()) : std::string();
}

std::int64_t lengthOf(const nlohmann::json& meta) {
  const auto length = meta.find("length");
  return length != meta.end() && length->is_number_integer() ? length->get<std::int64_t>() : -1;
}

const nlohmann::json* entryOf(const std::optional<nlohmann::json>& files, const std::string& name) {
  if (!files || !files->is_object()) return nullptr;
  const auto it = files->find(name);
  return it == files->end() ? nullptr : &*it;
}

}  // namespace

bool cancelled(const StoreSettings& settings) { return settings.http.cancel && settings.http.cancel->load(); }

std::variant<std::string, Error> Store::fetch(const std::string& name, std::size_t maxBytes) const {
  const std::string url = joinPath(url_, name);
  HttpResult result;
  for (int attempt = 1; attempt <= settings_.attempts; ++attempt) {
    if (cancelled(settings_)) return makeError("cancelled");
    result = httpGet(url, maxBytes, settings_.http);
    const bool retry = !cancelled(settings_) && ((result.status == 0 && !result.error.empty()) || result.status >= 500);
    if (!retry || attempt == settings_.attempts) break;
    std::this_thread::sleep_for(settings_.retryUnit * attempt);
  }
  if (!result.error.empty()) return makeError(result.error);
  if (result.status == 404) return makeError("object does not exist: " + url);
  if (result.status != 200) {
    return makeError("unexpected status code " + std::to_string(result.status) + " from " + url);
  }
  return std::move(result.body);
}

std::variant<std::string, Error> fileSHA256(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return makeError(errnoText("open", path));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return makeError("sha256: cannot start");
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return makeError(errnoText("read", path));
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

std::string bytesSHA256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

std::variant<kcasync::Index, Error> index(const Store& indexes, const std::string& name) {
  // The name comes from signed metadata but still becomes part of a URL.
  if (!isHexName(name)) return makeError("index " + quote(name) + ": not a SHA-256 name");
  auto fetched = indexes.fetch(name + ".caibx", kMaxIndexBytes);
  if (auto* error = std::get_if<Error>(&fetched)) return wrap("index " + name, *error);
  const std::string& bytes = std::get<std::string>(fetched);
  if (bytesSHA256(bytes) != name) return makeError("index " + name + ": hash mismatch");
  auto parsed = kcasync::parseIndex(bytes);
  if (auto* error = std::get_if<kcasync::Error>(&parsed)) return makeError("index " + name + ": " + error->message);
  return std::get<kcasync::Index>(std::move(parsed));
}

std::variant<AssemblyStats, Error> assemble(const Store& indexes, const Store& chunks,
                                           const std::string& place, const std::string& seedPath,
                                           const std::string& name, const std::string& seedName,
                                           const std::string& want) {
  auto fetched = index(indexes, name);
  if (auto* error = std::get_if<Error>(&fetched)) return *error;
  const kcasync::Index& wanted = std::get<kcasync::Index>(fetched);

  // Seed chunks by id; a seed that cannot be had only means no seed.
  std::map<kcasync::ChunkId, kcasync::Chunk> seedChunks;
  kcasync::Digest seedDigest = kcasync::Digest::sha256;
  Fd seed(-1);
  if (!seedName.empty()) {
    auto seedIndex = index(indexes, seedName);
    if (auto* parsed = std::get_if<kcasync::Index>(&seedIndex)) {
      seed.reset(::open(seedPath.c_str(), O_RDONLY | O_CLOEXEC));
      seedDigest = parsed->digest;
      if (seed.get() >= 0) {
        for (const kcasync::Chunk& chunk : parsed->chunks) seedChunks.emplace(chunk.id, chunk);
      }
    }
  }

  const std::string part = place + ".part";
  step("write part");
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return makeError(errnoText("open", part));
  if (::ftruncate(out.get(), static_cast<off_t>(wanted.blobSize())) != 0) {
    const Error error = makeError(errnoText("resize", part));
    ::unlink(part.c_str());
    return error;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> fromStore{0};
  std::atomic<std::int64_t> fromSeed{0};
  std::mutex errorMutex;
  Error firstError;
  const auto fail = [&](Error error) {
    std::lock_guard lock(errorMutex);
    if (!failed.exchange(true)) firstError = std::move(error);
  };
  const auto work = [&] {
    while (!failed) {
      const std::size_t i = next++;
      if (i >= wanted.chunks.size()) return;
      const kcasync::Chunk& chunk = wanted.chunks[i];
      std::string data;
      // Seed chunks count only when their content matches their id.
      if (const auto found = seedChunks.find(chunk.id);
          found != seedChunks.end() && found->second.size == chunk.size && seedDigest == wanted.digest) {
        data.resize(chunk.size);
        if (!readAt(seed.get(), data, found->second.offset) || kcasync::chunkIdOf(data, wanted.digest) != chunk.id) {
          data.clear();
        }
      }
      if (!data.empty()) {
        ++fromSeed;
      } else {
        auto stored = chunks.fetch(kcasync::chunkPath(chunk.id), chunk.size + chunk.size / 128 + 1024);
        if (auto* error = std::get_if<Error>(&stored)) return fail(*error);
        auto decoded = kcasync::decodeChunk(std::get<std::string>(stored), chunk, wanted.digest);
        if (auto* error = std::get_if<kcasync::Error>(&decoded)) return fail(makeError(error->message));
        data = std::get<std::string>(std::move(decoded));
        ++fromStore;
      }
      if (!writeAt(out.get(), data, chunk.offset)) return fail(makeError(errnoText("write", part)));
    }
  };
  const int workers = std::max(1, chunks.settings().workers);
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (::close(out.release()) != 0 && !failed) fail(makeError(errnoText("close", part)));
  if (failed) {
    ::unlink(part.c_str());
    return firstError;
  }
  auto got = fileSHA256(part);
  if (auto* error = std::get_if<Error>(&got)) {
    ::unlink(part.c_str());
    return *error;
  }
  if (std::get<std::string>(got) != lower(want)) {
    ::unlink(part.c_str());
    return makeError("sha256 " + std::get<std::string>(got) + ", want " + lower(want));
  }
  step("rename part");
  if (std::rename(part.c_str(), place.c_str()) != 0) return makeError(errnoText("rename", part));
  return AssemblyStats{fromStore.load(), fromSeed.load()};
}

bool isLocalPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos) return false;
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    if (step == "..") {
      if (--depth < 0) return false;
    } else if (!step.empty() && step != ".") {
      ++depth;
      const std::string stem = lower(step.substr(0, step.find('.')));
      for (const char* device : kDevices) {
        if (stem == device) return false;
      }
      if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1' &&
          stem[3] <= '9') {
        return false;
      }
    }
    start = end + 1;
  }
  return depth > 0;
}

Status stage(const Opts& opts, EventWriter& events, const ReleaseSource& source, const StoreSettings& settings) {
  auto fetched = source(opts);
  if (auto* error = std::get_if<Error>(&fetched)) return *error;
  const Releases& releases = std::get<Releases>(fetched);
  const Release& next = releases.at("next");
  const Release* chosen = nullptr;
  if (opts.version.empty() || opts.version == next.version) {
    chosen = &next;
  } else if (const auto previous = releases.find("previous");
             previous != releases.end() && previous->second.version == opts.version) {
    chosen = &previous->second;
  } else {
    return makeError("version " + opts.version + " is not signed on " + opts.channel + " (next " + next.version + ")");
  }
  const std::string& version = chosen->version;
  // The signed version still becomes a folder name.
  if (!isVersionName(version)) return makeError("version " + quote(version) + " is no version name");
  std::string current = readCurrent(opts.root);
  if (!isVersionName(current)) current.clear();
  const std::optional<nlohmann::json> old = current.empty() ? std::nullopt : installed(opts.root, current);
  const bool repair = version == current;
  const std::string destination =
      joinPath(joinPath(opts.root, repair ? "versions" : "staging"), version);
  const std::string seedFolder = current.empty() ? std::string() : joinPath(joinPath(opts.root, "versions"), current);

  Event final{{"version", version}};
  if (repair) {
    final["event"] = std::string("complete");
  } else {
    final["event"] = std::string("staged");
    final["restart"] = restart(old, chosen->files);
  }
  if (installed(opts.root, version)) return events.write(final);

  const std::string depot = opts.depot;
  if (depot.rfind("http://", 0) != 0 && depot.rfind("https://", 0) != 0) {
    return makeError("depot " + quote(depot) + ": the scheme must be http or https");
  }
  const Store indexes(joinPath(depot, "indexes"), settings);
  const Store chunkStore(joinPath(depot, "chunks"), settings);
  PatchSettings patchSettings;
  patchSettings.http.cancel = settings.http.cancel;
  patchSettings.http.caFile = settings.http.caFile;
  patchSettings.retryUnit = settings.retryUnit;

  std::vector<std::string> names;
  for (const auto& [name, meta] : chosen->files.items()) names.push_back(name);
  const auto isBoot = [&](const std::string& name) { return customOf(chosen->files.at(name)).group == "boot"; };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const bool bootA = isBoot(a);
    const bool bootB = isBoot(b);
    if (bootA != bootB) return bootA;
    return a < b;
  });

  for (std::size_t i = 0; i < names.size(); ++i) {
    if (cancelled(settings)) return makeError("cancelled");
    const std::string& name = names[i];
    const nlohmann::json& meta = chosen->files.at(name);
    const Custom custom = customOf(meta);
    std::string relative = name.rfind("files/", 0) == 0 ? name.substr(6) : name;
    if (!isLocalPath(relative)) return makeError("unsafe target " + name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string place = joinPath(destination, relative);
    const std::string seedPath = seedFolder.empty() ? std::string() : joinPath(seedFolder, relative);
    std::error_code error;
    step("create folders");
    fs::create_directories(fs::path(place).parent_path(), error);
    if (error) return makeError("create " + fs::path(place).parent_path().string() + ": " + error.message());

    Event progress{{"event", std::string("progress")},
                   {"version", version},
                   {"file", name},
                   {"done", static_cast<std::int64_t>(i + 1)},
                   {"total", static_cast<std::int64_t>(names.size())},
                   {"boot_ready", i + 1 == names.size() || !isBoot(names[i + 1])}};
    // A file reaches its name only after verification, so a size match means it is whole.
    // In a repair, a running game holds its boot files; one that is there is left alone.
    bool inPlace = false;
    std::error_code sizeError;
    const auto size = fs::file_size(place, sizeError);
    if (repair && custom.group == "boot") {
      inPlace = !sizeError;
    }
    if (!inPlace) inPlace = !sizeError && static_cast<std::int64_t>(size) == lengthOf(meta);

    if (!inPlace) {
      const nlohmann::json* oldEntry = entryOf(old, name);
      bool done = false;
      if (same(oldEntry, &meta) && !seedPath.empty()) {
        step("link");
        if (::link(seedPath.c_str(), place.c_str()) == 0) {
          progress["linked"] = true;
          done = true;
        }
      }
      // A patch that fails for any reason only costs its download: the file is assembled.
      if (!done && oldEntry != nullptr && !seedPath.empty() && usable(custom.patch, sha256Of(*oldEntry))) {
        if (Status failed = applyPatch(depot, *custom.patch, seedPath, place, sha256Of(meta), patchSettings)) {
          if (cancelled(settings)) return makeError("cancelled");
          progress["patch_error"] = failed->message;
        } else {
          progress["patch_bytes"] = custom.patch->size;
          done = true;
        }
      }
      if (!done) {
        const std::string seedName = oldEntry != nullptr ? customOf(*oldEntry).caibx : std::string();
        auto stats = assemble(indexes, chunkStore, place, seedPath, lower(custom.caibx), lower(seedName), sha256Of(meta));
        if (auto* failure = std::get_if<Error>(&stats)) return wrap(name, *failure);
        progress["chunks_from_store"] = std::get<AssemblyStats>(stats).chunksFromStore;
        progress["chunks_from_seed"] = std::get<AssemblyStats>(stats).chunksFromSeed;
      }
    }
    if (Status status = events.write(progress)) return status;
  }
  if (Status status = writeFile(joinPath(destination, ".complete"), chosen->files.dump())) return status;
  return events.write(final);
}

}  // namespace kemlin::update
