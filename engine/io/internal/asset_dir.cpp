#include "engine/io/api/asset_dir.h"

#include <chrono>
#include <limits>
#include <sys/stat.h>

#include "engine/io/internal/counted_lock.h"
#include "engine/log/api/log.h"

namespace kemlin::io {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::uint64_t MonotonicNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

std::string TrimTrailingSeparators(std::string_view text) {
  while (text.size() > 1 && IsSeparator(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool FileExists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string terminated(path);
  struct stat info {};
  return ::stat(terminated.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsSafeAssetName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && IsSeparator(name.front())) return false;
  // A drive letter ("C:...") is absolute, or relative to another root, on the system
  // these names are written for.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

AssetDir::AssetDir(std::string_view root) : initial_root_(TrimTrailingSeparators(root)) {
  current_root_.store(&initial_root_, std::memory_order_release);
}

AssetDir::~AssetDir() {
  // Unlinked one by one: a long history of roots must not recurse through destructors.
  while (older_roots_ != nullptr) older_roots_ = std::move(older_roots_->next);
}

std::string_view AssetDir::Root() const { return *current_root_.load(std::memory_order_acquire); }

std::string AssetDir::Resolve(std::string_view name) const {
  if (!IsSafeAssetName(name)) {
    LogRefused(name);
    return {};
  }
  return Join(name);
}

void AssetDir::LogRefused(std::string_view name) {
  KEMLIN_LOG_WARNING("io: refusing asset name outside the asset root: {}", name);
}

std::string AssetDir::Join(std::string_view name) const {
  const std::string& root = *current_root_.load(std::memory_order_acquire);
  if (root.empty()) return std::string(name);
  std::string path;
  path.reserve(root.size() + 1 + name.size());
  path.append(root).push_back('/');
  path.append(name);
  return path;
}

std::string AssetDir::MakeRelative(std::string_view path) const {
  const std::string& root = *current_root_.load(std::memory_order_acquire);
  if (root.empty() || path.size() < root.size() + 2 || !path.starts_with(root) ||
      !IsSeparator(path[root.size()])) {
    return {};
  }
  std::string relative(path.substr(root.size() + 1));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return relative;
}

bool AssetDir::Check(std::string_view path, bool log_refusal, bool& refused) const {
  const std::string relative = MakeRelative(path);
  const std::string_view name = relative.empty() ? path : std::string_view(relative);
  refused = !IsSafeAssetName(name);
  if (refused) {
    if (log_refusal) LogRefused(name);
    return false;
  }
  return FileExists(Join(name));
}

bool AssetDir::Exists(std::string_view path) const {
  bool refused = false;
  return Check(path, /*log_refusal=*/true, refused);
}

bool AssetDir::WaitFor(std::string_view path, std::uint64_t timeout_ms) const {
  const std::uint64_t start = MonotonicNanoseconds();
  bool refused = false;
  if (Check(path, /*log_refusal=*/true, refused)) return true;
  // A refused name never turns into a file, whatever arrives: one log line, no waiting.
  if (refused) return false;
  // A huge timeout means waiting for as long as files are pending, not a deadline that
  // wrapped into the past.
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t timeout_ns = timeout_ms > kNever / 1'000'000 ? kNever : timeout_ms * 1'000'000;
  const std::uint64_t deadline = timeout_ns > kNever - start ? kNever : start + timeout_ns;
  for (;;) {
    {
      auto lock = CountedLock(mutex_);
      if (!pending_.load(std::memory_order_acquire)) return false;
      if (MonotonicNanoseconds() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (Check(path, /*log_refusal=*/false, refused)) return true;
  }
}

void AssetDir::SetRoot(std::string_view root) {
  {
    const auto lock = CountedLock(mutex_);
    auto node = std::make_unique<OlderRoot>();
    node->root = TrimTrailingSeparators(root);
    node->next = std::move(older_roots_);
    older_roots_ = std::move(node);
    current_root_.store(&older_roots_->root, std::memory_order_release);
  }
  changed_.notify_all();
}

void AssetDir::SetPending(bool pending) {
  {
    const auto lock = CountedLock(mutex_);
    pending_.store(pending, std::memory_order_release);
  }
  changed_.notify_all();
}

bool AssetDir::HasPending() const { return pending_.load(std::memory_order_acquire); }

}  // namespace kemlin::io
