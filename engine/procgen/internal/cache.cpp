#include "engine/procgen/api/cache.h"

#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/text/api/text_file.h"
#include "engine/jobs/api/wait.h"

namespace kemlin::procgen {

namespace {

std::unique_lock<std::mutex> CountedLock(std::mutex& mutex) {
  jobs::CountLockAcquisition();
  return std::unique_lock<std::mutex>(mutex);
}

std::uint32_t RandomWord() {
  std::uint32_t word = 0;
  std::size_t got = 0;
  while (got < sizeof word) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&word) + got, sizeof word - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return word;
}

// Drawn once per process so two processes writing one key use different temporaries.
std::uint64_t ProcessNumber() {
  static const std::uint64_t number = [] {
    const std::uint64_t high = RandomWord();
    return (high << 32) | RandomWord();
  }();
  return number;
}

std::atomic<std::uint64_t> write_number{0};

// A cache file holds one entry, stored no larger than its raw payload.
constexpr std::uint64_t kMaxPackFile = kPackHeaderSize + kPackEntrySize + kMaxPackPayload;

}  // namespace

Cache::Cache(CacheSettings settings, std::string* error) : settings_(std::move(settings)) {
  std::string problems;
  if (!settings_.directory.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(settings_.directory), failure);
    if (failure) {
      problems += "disk cache " + settings_.directory + ": " + failure.message() + "\n";
      settings_.directory.clear();
    }
  }
  if (!settings_.packs.empty() && settings_.reader == nullptr) problems += "packs need an io::Reader\n";
  if (error != nullptr) *error += problems;
}

std::string Cache::PackPath(const Hash128& key) const {
  const std::string hex = HexOf(key);
  return (std::filesystem::path(settings_.directory) / hex.substr(0, 2) / (hex + ".kpack")).string();
}

std::uint64_t Cache::resident_bytes() const {
  const auto held = CountedLock(lock_);
  return resident_;
}

Payload Cache::Load(const Hash128& key, bool keep) {
  {
    const auto held = CountedLock(lock_);
    if (const auto found = index_.find(key); found != index_.end()) {
      recency_.splice(recency_.begin(), recency_, found->second);
      return found->second->payload;
    }
  }
  if (settings_.directory.empty()) return nullptr;
  const std::string path = PackPath(key);
  const std::optional<std::string> image = text::ReadTextFile(path, kMaxPackFile);
  if (!image) {
    // Larger than any one-entry pack can be: damaged, and not worth reading whole.
    std::error_code failure;
    if (std::filesystem::file_size(path, failure) > kMaxPackFile && !failure) std::filesystem::remove(path, failure);
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> payload =
      ParsePack({reinterpret_cast<const std::uint8_t*>(image->data()), image->size()}, key);
  if (!payload) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return nullptr;
  }
  Payload shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*payload));
  if (keep) Remember(key, shared, false);
  return shared;
}

Payload Cache::Store(const Hash128& key, std::vector<std::uint8_t> payload, bool keep) {
  Write(key, payload);
  Payload shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
  if (keep) Remember(key, shared, true);
  return shared;
}

void Cache::Write(const Hash128& key, std::span<const std::uint8_t> payload) {
  if (settings_.directory.empty()) return;
  PackWriter writer(settings_.zstd_level);
  if (!writer.Add(key, payload)) return;
  const std::vector<std::uint8_t> image = writer.Serialize();
  const std::string path = PackPath(key);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temporary =
      path + ".tmp" + std::to_string(ProcessNumber()) + "-" + std::to_string(write_number.fetch_add(1));
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::filesystem::remove(temporary, ignored);
    return;
  }
  std::filesystem::rename(temporary, path, ignored);
  if (ignored) std::filesystem::remove(temporary, ignored);
}

void Cache::Remember(const Hash128& key, Payload payload, bool replace) {
  const auto held = CountedLock(lock_);
  if (const auto found = index_.find(key); found != index_.end()) {
    if (!replace) {
      recency_.splice(recency_.begin(), recency_, found->second);
      return;
    }
    resident_ -= found->second->payload->size();
    recency_.erase(found->second);
    index_.erase(found);
  }
  resident_ += payload->size();
  recency_.push_front(Entry{key, std::move(payload)});
  index_[key] = recency_.begin();
  while (resident_ > settings_.memory_budget && recency_.size() > 1) {
    resident_ -= recency_.back().payload->size();
    index_.erase(recency_.back().key);
    recency_.pop_back();
  }
}

}  // namespace kemlin::procgen
