#include "game/app/internal/allocator_report.h"

#include <mimalloc.h>

#include <cstdlib>

#include "engine/log/api/log.h"

namespace kemlin::app {
namespace {

// Bounded, so a crash inside the logger itself cannot keep the process from ending.
constexpr int kCrashFlushMilliseconds = 2000;
// Lines queued before the fault are written first, so the backend does not write them
// into the middle of the report.
constexpr int kDrainBeforeReportMilliseconds = 500;

}  // namespace

std::int64_t SetUpHeapGuard() {
  // mimalloc 2.0.9 has neither the guarded-sampling options nor per-heap sample rates,
  // and ignores MIMALLOC_GUARDED_SAMPLE_RATE: guarding stays off whatever is asked.
  return 0;
}

std::string HeapGuardTag(std::int64_t rate) {
  if (rate == 0) return "off";
  return std::to_string(rate >> 10) + "k";
}

const char* ClassifyHeapAddress(std::uint64_t address) {
  // mi_is_in_heap_region reads mimalloc's segment map only: no lock, no allocation.
  return mi_is_in_heap_region(reinterpret_cast<const void*>(address)) ? "heap" : nullptr;
}

AllocatorVersion SplitAllocatorVersion(int version) {
  return AllocatorVersion{version / 100, (version / 10) % 10, version % 10};
}

void LogAllocator() {
  auto* block = static_cast<unsigned char*>(std::malloc(64));
  if (block != nullptr) block[0] = 0;  // the query takes a pointer to readable bytes
  const bool in_heap = block != nullptr && mi_is_in_heap_region(block);
  std::free(block);
  log::Get();
  const AllocatorVersion version = SplitAllocatorVersion(mi_version());
  if (in_heap) {
    KEMLIN_LOG_INFO("allocator: mimalloc {}.{}.{}, guard page every {} KiB", version.major, version.minor,
                    version.patch, SetUpHeapGuard() / 1024);
  } else {
    KEMLIN_LOG_WARNING("allocator: mimalloc {}.{}.{} is linked but malloc does not use it", version.major,
                       version.minor, version.patch);
  }
}

std::int32_t ReportUnhandledException(const crash::ExceptionInfo* info) {
  const bool on_backend = log::OnBackendThread();
  if (!on_backend) log::FlushLogBounded(kDrainBeforeReportMilliseconds);
  if (info != nullptr) crash::WriteExceptionReport(*info);
  if (!on_backend) log::FlushLogBounded(kCrashFlushMilliseconds);
  const crash::ExceptionFilter previous = crash::PreviousExceptionFilter();
  if (previous != nullptr && previous != &ReportUnhandledException) return previous(info);
  return crash::kContinueSearch;
}

}  // namespace kemlin::app
