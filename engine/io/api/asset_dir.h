#pragma once

// Where asset files are found. Names are relative to the current root, which the updater
// may move while the game runs; the pending flag tells that files may still arrive.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kemlin::io {

// Drops trailing '/' and '\' while more than one character remains.
std::string TrimTrailingSeparators(std::string_view text);

// True when the path names something that exists and is not a directory.
bool FileExists(std::string_view path);

// An asset name is outside input: it must be relative, free of NUL bytes and never step
// above its root through a ".." component.
bool IsSafeAssetName(std::string_view name);

class AssetDir {
 public:
  explicit AssetDir(std::string_view root);
  ~AssetDir();
  AssetDir(const AssetDir&) = delete;
  AssetDir& operator=(const AssetDir&) = delete;

  // root + "/" + name, or the name itself under an empty root. An unsafe name resolves to
  // the empty string, which names no file, and logs once per call.
  std::string Resolve(std::string_view name) const;
  // The part of `path` below the current root with '\' turned into '/'; empty when the
  // path does not lie strictly below the root.
  std::string MakeRelative(std::string_view path) const;
  // Accepts a name relative to the root or a path below it.
  bool Exists(std::string_view path) const;
  // True as soon as the file exists; while files are pending, checks again at every change
  // of root or pending flag and at least every 50 ms until the timeout.
  bool WaitFor(std::string_view path, std::uint64_t timeout_ms) const;

  void SetRoot(std::string_view root);
  void SetPending(bool pending);
  bool HasPending() const;
  // The root in force (for logs and tools).
  std::string_view Root() const;

 private:
  // Every root ever set stays alive until the directory dies, so readers may use the
  // current root's string without a lock.
  static void LogRefused(std::string_view name);
  // root + "/" + name under the current root; the name under an empty one.
  std::string Join(std::string_view name) const;
  // Exists, telling whether the name was refused and logging that only when asked.
  bool Check(std::string_view path, bool log_refusal, bool& refused) const;

  struct OlderRoot {
    std::unique_ptr<OlderRoot> next;
    std::string root;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string initial_root_;
  std::unique_ptr<OlderRoot> older_roots_;
  std::atomic<const std::string*> current_root_;
  std::atomic<bool> pending_{false};
};

}  // namespace kemlin::io
