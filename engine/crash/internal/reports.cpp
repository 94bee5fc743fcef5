// GPU-fault, hang and test-crash reports.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/crash/api/crash.h"
#include "engine/crash/api/exception.h"
#include "engine/crash/internal/deadline.h"
#include "engine/crash/internal/report.h"
#include "engine/crash/internal/signal_text.h"
#include "engine/crash/internal/thread_capture.h"

namespace kemlin::crash {
namespace {

std::atomic<bool> g_gpu_fault_sent{false};

std::string TemporaryFolder() {
  const char* value = std::getenv("TMPDIR");
  std::string folder = (value != nullptr && *value == '/') ? value : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

void AppendCapturedFrames(std::string& text, const internal::CapturedStack& stack, const char* indent) {
  for (int i = 0; i < stack.frame_count; ++i) {
    char line_buffer[320];
    internal::FixedText line(line_buffer, sizeof line_buffer);
    line.Append(indent);
    internal::AppendFrameLine(line, stack.frames[i]);
    text += line.View();
  }
}

std::vector<std::uint32_t> ThreadIds() {
  std::vector<std::uint32_t> ids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      ids.push_back(static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)));
    }
    ::closedir(tasks);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The hang dump: a text stand-in for a minidump. The stuck thread's stack comes first,
// under the hang exception record, then every thread with its name, wait channel and,
// within a small time budget, its stack.
bool WriteDump(int fd, std::uint32_t stuck_thread) {
  std::string text = "kemlin hang dump\npid " + std::to_string(::getpid()) + "\n";
  const std::uint32_t self = CurrentThreadId();
  internal::CapturedStack stack;
  if (stuck_thread != 0 && stuck_thread != self &&
      internal::CaptureThreadStack(stuck_thread, 1000, stack)) {
    char buffer[64];
    internal::FixedText code(buffer, sizeof buffer);
    code.Append("exception 0x");
    code.AppendHex(kHangCode, 8);
    code.Append(" at 0x");
    code.AppendHex(stack.instruction_pointer);
    text += std::string(code.View()) + " thread " + std::to_string(stuck_thread) + "\nstack:\n";
    AppendCapturedFrames(text, stack, "");
  }
  text += "threads:\n";
  const auto budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const std::uint32_t id : ThreadIds()) {
    const std::string base = "/proc/self/task/" + std::to_string(id);
    text += "  " + std::to_string(id) + " " + ReadSmallFile(base + "/comm") + " " +
            ReadSmallFile(base + "/wchan") + "\n";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        budget_end - std::chrono::steady_clock::now());
    if (id != self && left.count() > 0 &&
        internal::CaptureThreadStack(id, static_cast<int>(left.count()), stack)) {
      AppendCapturedFrames(text, stack, "  ");
    }
  }
  return internal::WriteAll(fd, text);
}

// A report whose exception carries the calling thread's stack.
void ReportFromHere(std::string_view type, std::string_view value,
                    const internal::ExtraTag* tag = nullptr) {
  internal::CallerStack stack;
  internal::CaptureCallerStack(stack);
  internal::ReportInput input;
  input.exception_type = type;
  input.exception_value = value;
  input.frames = &internal::NextCallerFrame;
  input.frame_state = &stack;
  if (tag != nullptr) {
    input.extra_tags[0] = *tag;
    input.extra_tag_count = 1;
  }
  internal::SendReport(input);
}

void ReportHangEvent(const std::string& value) { ReportFromHere("Hang", value); }

// Through a volatile pointer, so the store is made and not folded into a trap; the
// sanitizer would otherwise stop the process before the fault it is meant to show.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteToNull() {
  volatile std::uintptr_t zero = 0;
  *reinterpret_cast<volatile int*>(zero) = 42;
}

void HeapOverflow() {
  // The allocator cannot guard this block itself, so it lies against a no-access page:
  // a 4093-byte block rounded to 16 bytes ends exactly at the page boundary.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t block_size = 4093;
  const std::size_t usable = ((block_size + 15) / 16) * 16;
  const std::size_t pages = (usable + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
  const std::size_t span = (pages + 1) * static_cast<std::size_t>(page);
  void* memory = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  auto* guard = static_cast<unsigned char*>(memory) + pages * static_cast<std::size_t>(page);
  if (::mprotect(guard, static_cast<std::size_t>(page), PROT_NONE) != 0) return;
  volatile unsigned char* block = guard - usable;
  for (std::size_t i = 0; i < block_size; ++i) block[i] = 0;
  for (std::size_t i = 0; i < 8192; ++i) block[block_size + i] = 42;
}

}  // namespace

void ReportGpuFault(std::string_view api, std::string_view reason) {
  if (!Started()) return;
  const std::string message = std::string(api) + " device lost: " + std::string(reason);
  internal::ScopeAddBreadcrumb("default", "gpu", message);
  if (g_gpu_fault_sent.exchange(true)) return;
  const std::string value = std::string(api) + ": " + std::string(reason);
  const internal::ExtraTag fault{"gpu.fault", api};
  ReportFromHere("GpuDeviceLost", value, &fault);
}

void ReportHang(std::string_view what, std::uint32_t thread_id) {
  if (!Started()) return;
  const std::string value = "stuck: " + std::string(what);
  internal::ScopeAddBreadcrumb("default", "hang", value);
  internal::ScopeSetTag("hang", what);

  // The dump goes into a fresh folder only this user can enter, never under a name
  // someone else could have prepared in the shared temporary folder.
  std::string folder_template = TemporaryFolder() + "/kemlin-XXXXXX";
  if (::mkdtemp(folder_template.data()) == nullptr) {
    ReportHangEvent(value);
    return;
  }
  const std::string folder = folder_template;
  const std::string name = "kemlin-hang-" + std::to_string(::getpid()) + ".dmp";
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::rmdir(folder.c_str());
    ReportHangEvent(value);
    return;
  }
  const bool written = WriteDump(fd, thread_id);
  ::close(fd);

  bool sent = false;
  if (written) {
    internal::ReportInput input;
    input.exception_type = "Hang";
    input.exception_value = value;
    input.dump_path = path;
    input.dump_name = name;
    sent = internal::SendReport(input);
  }
  if (sent) {
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return;
  }
  ReportHangEvent(value);
}

void CrashLater(int mode, std::int64_t delay_ms) {
  const auto start = std::chrono::steady_clock::now();
  std::thread([mode, delay_ms, start] {
    PrepareThreadForFaults();
    using Clock = std::chrono::steady_clock;
    const std::int64_t start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    const Clock::time_point deadline(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(internal::DeadlineAfterMs(start_ns, delay_ms))));
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (left > std::chrono::hours(24)) left = std::chrono::hours(24);
      std::this_thread::sleep_for(left);
    }
    CrashNow(mode);
  }).detach();
}

void CrashNow(int mode) {
  AddBreadcrumb("default", "crash", "intentional crash (--crash)");
  switch (mode) {
    case 0:
      WriteToNull();
      break;
    case 2:
      FailFast(7);
    case 3:
      HeapOverflow();
      break;
    default:
      break;
  }
  std::abort();
}

}  // namespace kemlin::crash
