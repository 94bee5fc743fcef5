#pragma once

// The process allocator's report: guard sampling set up first thing in main, the heap
// classifier crash reporting calls on access violations, the allocator log line, and
// the unhandled-exception filter that writes the "CRASH:" report to the log.

#include <cstdint>
#include <string>

#include "engine/crash/api/exception.h"

namespace kemlin::app {

// mimalloc's guarded sample rate as it stands after set-up. mimalloc 2.0.9 has no
// guarded sampling, so this is 0 ("off") on this platform.
std::int64_t SetUpHeapGuard();

// The crash-report tag "heap.guard": the rate shifted right by 10 and "k", or "off".
std::string HeapGuardTag(std::int64_t rate);

// "heap" when the address lies in memory mimalloc manages, else null. Lock- and
// allocation-free: it runs inside crash handling.
const char* ClassifyHeapAddress(std::uint64_t address);

// Logs which allocator serves malloc: once, right after the process log exists.
void LogAllocator();

// mimalloc's version number (major * 100 + minor * 10 + patch) split into its parts.
struct AllocatorVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};
AllocatorVersion SplitAllocatorVersion(int version);

// The process's unhandled-exception filter: writes the crash report to standard error
// (the log file), flushes the log unless it runs on the log's own thread, and passes the
// exception on to the filter it replaced.
std::int32_t ReportUnhandledException(const crash::ExceptionInfo* info);

}  // namespace kemlin::app
