#pragma once

// Scratch state for tests and benchmarks: a temporary folder removed with everything in it
// when it goes out of scope, and an environment variable set or unset for a scope, then
// restored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::testkit {

class TempFolder {
 public:
  // A new, empty folder under the system's temporary folder, named `prefix` and a unique
  // suffix. Throws std::system_error when it cannot be made.
  explicit TempFolder(std::string_view prefix = "kemlin-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `relative` under the folder (made or not).
  std::string File(std::string_view relative) const;
  // Writes `bytes` to `relative` under the folder, replacing it and making its folders;
  // returns its path. Throws std::system_error when it cannot be written.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  std::string Write(std::string_view relative, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole file, byte for byte; empty when it cannot be read (a missing file reads as
// nothing, which is what a test comparing outputs wants).
std::string ReadFileBytes(const std::filesystem::path& path);

// `text` as one single-quoted word for /bin/sh, for tests that run programs with std::system.
std::string ShellQuote(std::string_view text);

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it for std::nullopt, until the end of the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kemlin::testkit
