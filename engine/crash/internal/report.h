#pragma once

// The crash database: the process-wide scope that every report carries, and the writer
// of reports as envelope files (one header line, then items each with a JSON header
// line and their bytes). The writer is async-signal-safe when given a static buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crash/api/crash.h"
#include "engine/crash/api/exception.h"
#include "engine/crash/internal/signal_text.h"

namespace kemlin::crash::internal {

// Scope changes (normal context, under the scope's lock). Each change republishes the
// pre-serialised scope that crash-time reports copy.
void ScopeSetTag(std::string_view key, std::string_view value);
void ScopeSetContext(std::string_view name, std::string json_object);
void ScopeSetAttribute(std::string_view key, std::string_view value);
void ScopeAddBreadcrumb(std::string_view type, std::string_view category,
                        std::string_view message);
void ScopeSetRelease(std::string_view release, std::string_view environment);
void ScopeClear();

// The scope as last published, held unchanged for as long as this object lives (changes
// meanwhile publish into other copies). Async-signal-safe; empty views when nothing is
// published yet.
class ScopeSnapshot {
 public:
  ScopeSnapshot();
  ~ScopeSnapshot();
  ScopeSnapshot(const ScopeSnapshot&) = delete;
  ScopeSnapshot& operator=(const ScopeSnapshot&) = delete;

  // The tags as JSON members without braces.
  std::string_view tags() const;
  // "release", "environment", "contexts", "extra" and "breadcrumbs" as JSON members.
  std::string_view rest() const;

 private:
  int index_ = -1;
};

// Where reports go; set by Init before reporting starts, read by crash-time writers.
void SetDatabase(std::string_view folder);
void SetAttachments(const std::vector<std::string>& absolute_paths);
void SetEnvelopeSink(EnvelopeSink sink);
bool HasEnvelopeSink();
std::string DatabaseFolder();

struct ExtraTag {
  std::string_view key;
  std::string_view value;
};

struct ReportInput {
  std::string_view exception_type;
  std::string_view exception_value;
  const ExceptionInfo* exception = nullptr;  // mechanism data, when a fault is reported
  NextFrame frames = nullptr;                // stack of the report, innermost first
  void* frame_state = nullptr;
  ExtraTag extra_tags[4];
  int extra_tag_count = 0;
  std::string_view dump_path;  // a dump file to attach as the report's minidump
  std::string_view dump_name;
};

// Writes one report into the database folder (temporary sibling, then renamed), using
// `scratch` for the event text. Async-signal-safe. Returns false when nothing was written.
bool WriteReportFile(const ReportInput& input, char* scratch, std::size_t scratch_size);

// Normal context: sends the report to the envelope sink when one is set, else writes it
// into the database folder.
bool SendReport(const ReportInput& input);

// Normal context: hands a finished envelope to the envelope sink when one is set, else
// writes it into the database folder under a fresh id, without waiting for the disk.
// Returns false when nothing was sent.
bool SendEnvelope(std::string_view envelope);

// The Windows name of an exception code ("EXCEPTION_ACCESS_VIOLATION"...).
std::string_view ExceptionName(std::uint32_t code);

// Stack of the calling thread, for reports made outside a fault.
struct CallerStack {
  std::uint64_t addresses[128];
  int count = 0;
  int next = 0;
};
void CaptureCallerStack(CallerStack& stack);
bool NextCallerFrame(void* state, std::uint64_t* address);

}  // namespace kemlin::crash::internal
