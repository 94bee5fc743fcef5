// A small program the crash tests run in a child process: it brings crash reporting and
// the log up the way the game's entry does, then crashes, hangs or exits as asked.
//   crash_probe crash <mode> <delay ms>
//   crash_probe hang <watchdog ms>       shutdown that never ends
//   crash_probe quick <watchdog ms>      shutdown that ends in time
//   crash_probe deep <frames>            segfault that many frames deep
//   crash_probe chained <delay ms>       segfault with an earlier SIGSEGV handler installed
//   crash_probe burst <lines>            4 threads log that many lines each, then exit()
//   crash_probe release <version>        logs the release name held across a reload of
//                                        "build.json" rewritten with that version

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "engine/crash/api/crash.h"
#include "engine/crash/api/exception.h"
#include "engine/crash/api/paths.h"
#include "engine/crash/api/watchdog.h"
#include "engine/log/api/log.h"

namespace {

std::int32_t ProbeFilter(const kemlin::crash::ExceptionInfo* info) {
  const bool on_backend = kemlin::log::OnBackendThread();
  if (!on_backend) kemlin::log::FlushLogBounded(500);
  kemlin::crash::WriteExceptionReport(*info);
  if (!on_backend) kemlin::log::FlushLogBounded(2000);
  const kemlin::crash::ExceptionFilter previous = kemlin::crash::PreviousExceptionFilter();
  return previous != nullptr ? previous(info) : kemlin::crash::kContinueSearch;
}

const char* DescribeNothing(std::uint64_t address) { return address == 0 ? "null page" : nullptr; }

[[gnu::noinline, gnu::no_sanitize("undefined")]] int Recurse(int depth) {
  if (depth <= 1) {
    volatile std::uintptr_t zero = 0;
    return *reinterpret_cast<volatile int*>(zero);
  }
  volatile int keep = Recurse(depth - 1);
  return keep + 1;
}

void EarlierHandler(int) {
  static constexpr char kText[] = "probe: earlier handler ran\n";
  ::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_probe crash|hang|quick|deep N [delay]\n");
    return 2;
  }
  const std::string_view command = argv[1];
  const long value = std::strtol(argv[2], nullptr, 10);

  if (command == "chained") {
    struct sigaction action{};
    action.sa_handler = &EarlierHandler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
  }

  kemlin::crash::Options options;
  options.attachments.push_back("kemlin.log");
  options.fault_describer = &DescribeNothing;
  kemlin::crash::CrashHandle handle = kemlin::crash::Init(options);
  kemlin::crash::SetTag("heap.guard", "off");
  if (command == "crash") {
    kemlin::crash::CrashLater(static_cast<int>(value), argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0);
  } else if (command == "chained") {
    kemlin::crash::CrashLater(0, value);
  }
  kemlin::crash::SetProcessExceptionFilter(&ProbeFilter);
  kemlin::log::StartProcessLog(kemlin::crash::ProgramFolder(), argv[0]);
  KEMLIN_LOG_INFO("probe: {} {}", command, value);

  if (command == "crash" || command == "chained") {
    kemlin::log::FlushLog();  // the line is on disk before the crash, however late the backend runs
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 3;
  }
  if (command == "deep") return Recurse(static_cast<int>(value));
  if (command == "burst") {
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) {
      threads[t] = std::thread([t, value] {
        for (long i = 0; i < value; ++i) KEMLIN_LOG_INFO("probe: thread {} line {}", t, i);
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::exit(0);  // without StopLog: what is queued must still reach the file
  }
  if (command == "release") {
    const std::string& held = kemlin::crash::ReleaseName();
    const std::string before = held;
    std::ofstream(kemlin::crash::ProgramFolder() + "/build.json")
        << "{\"version\": \"" << argv[2] << "\"}\n";
    kemlin::crash::LoadReleaseName();
    KEMLIN_LOG_INFO("probe: release {} held {} now {}", before, held, kemlin::crash::ReleaseName());
    kemlin::log::StopLog();
    return 0;
  }
  if (command == "hang" || command == "quick") {
    {
      kemlin::crash::ExitWatchdog watchdog(value);
      if (command == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    KEMLIN_LOG_INFO("probe: shut down in time");
    kemlin::log::StopLog();
    return 0;
  }
  return 2;
}
