#pragma once

// Crash reporting: started once by the process entry, it keeps a scope (tags, contexts,
// breadcrumbs, release and environment) and writes reports as files into the crash
// database folder. Nothing is uploaded. While reporting is not started every function
// that adds data does nothing.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::crash {

using FaultDescriber = const char* (*)(std::uint64_t address);
using EnvelopeSink = std::function<void(const char* bytes, std::size_t length)>;

struct Options {
  std::string database;                  // empty: the default folder
  std::string dsn;                       // empty: the built-in setting
  std::vector<std::string> attachments;  // relative paths are taken from the program's folder
  EnvelopeSink envelope_sink;            // reports go here instead of the database
  FaultDescriber fault_describer = nullptr;
};

class CrashHandle {
 public:
  CrashHandle() = default;
  CrashHandle(CrashHandle&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
  CrashHandle& operator=(CrashHandle&& other) noexcept;
  CrashHandle(const CrashHandle&) = delete;
  CrashHandle& operator=(const CrashHandle&) = delete;
  ~CrashHandle();

  explicit operator bool() const { return cell_ != nullptr; }

 private:
  friend CrashHandle Init(const Options&, std::string*);
  explicit CrashHandle(FaultDescriber* cell) : cell_(cell) {}
  FaultDescriber* cell_ = nullptr;
};

CrashHandle Init(const Options& options, std::string* error = nullptr);
void Shutdown();
bool Started();

// The folder reports are written into; empty before the first start.
std::string DatabasePath();

void SetTag(std::string_view key, std::string_view value);
void AddBreadcrumb(std::string_view type, std::string_view category, std::string_view message);

struct EvaluatedFlag {
  std::string name;
  bool result = false;
};
void SetFlagsContext(std::span<const EvaluatedFlag> flags);

struct GpuInfo {
  std::string name;
  std::string api_type;
  std::uint64_t memory_size = 0;
  bool discrete = false;
  bool mesh_shaders = false;
  std::string quality;
};
void SetGpuContext(const GpuInfo& gpu);

// "kemlin@" and the version of "build.json" beside the program, or "kemlin@dev". A copy:
// LoadReleaseName may replace the name at any time from another thread.
std::string ReleaseName();
void LoadReleaseName();
// The release for a "build.json" text.
std::string ParseReleaseVersion(std::string_view text);

// Reports a lost GPU device once per process (every call leaves a breadcrumb).
void ReportGpuFault(std::string_view api, std::string_view reason);
// Reports a stuck process with a dump of `thread_id` (0 for none).
void ReportHang(std::string_view what, std::uint32_t thread_id);

// Test crashes of --crash: 0 segfault, 1 abort, 2 fastfail, 3 heap-overflow.
void CrashLater(int mode, std::int64_t delay_ms);
[[noreturn]] void CrashNow(int mode);

}  // namespace kemlin::crash
