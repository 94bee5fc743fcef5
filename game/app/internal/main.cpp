// The game program's entry: the allocator's guard sampling is set up before anything
// allocates, the command line is answered (usage, or a refused line with exit code 2)
// before anything starts, so neither leaves a log file behind. Then crash reporting, the
// process log with the allocator line and the ECS memory hooks come up, Run owns the
// game, and the services go down in reverse.

#include "engine/crash/api/crash.h"
#include "engine/crash/api/exception.h"
#include "engine/crash/api/paths.h"
#include "engine/log/api/log.h"
#include "engine/memory/api/memory.h"
#include "engine/platform/api/startup_clock.h"
#include "game/app/api/options.h"
#include "game/app/internal/allocator_report.h"
#include "game/app/internal/command_line.h"
#include "game/app/internal/run.h"
#include "game/app/plugins/api/product.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxMessageBytes = 1024;
constexpr std::int64_t kTestCrashDelayMs = 3000;

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Marks "main" while the runtime initialises globals, before main runs.
const bool g_main_marked = [] {
  kemlin::platform::MarkMilestone(kemlin::platform::Milestone::Main);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t heap_guard_rate = kemlin::app::SetUpHeapGuard();
  kemlin::app::Options options;
  std::vector<std::string> args;
  if (argc > 0 && argv[0] != nullptr) options.program = argv[0];
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  kemlin::app::CrashRequest crash_request;
  std::string error;
  if (!kemlin::app::ParseCommandLine(args, options, crash_request, error)) {
    Write(stderr, error.substr(0, kMaxMessageBytes) + "\n");
    return 2;
  }
  if (options.help) {
    const kemlin::plugin::Product* product = kemlin::plugin::FindProduct(options.manifest);
    if (product == nullptr) product = &kemlin::plugin::DefaultProduct();
    Write(stdout, kemlin::app::Usage(*product));
    return 0;
  }

  kemlin::crash::Options crash_options;
  crash_options.attachments.push_back("kemlin.log");
  crash_options.fault_describer = &kemlin::app::ClassifyHeapAddress;
  kemlin::crash::CrashHandle crash = kemlin::crash::Init(crash_options);
  if (kemlin::crash::Started()) kemlin::crash::SetTag("heap.guard", kemlin::app::HeapGuardTag(heap_guard_rate));
  // mimalloc 2.0.9 has no guarded options to narrow to 4093-byte blocks: the heap-overflow
  // test crash places its block against a no-access page itself.
  if (crash_request.requested) kemlin::crash::CrashLater(crash_request.mode, kTestCrashDelayMs);
  kemlin::crash::SetProcessExceptionFilter(&kemlin::app::ReportUnhandledException);
  kemlin::log::StartProcessLog(kemlin::crash::ProgramFolder(), options.program.c_str());
  kemlin::app::LogAllocator();
  kemlin::memory::InstallFlecsMemoryHooks();

  const std::int32_t code = kemlin::app::Run(options);

  kemlin::log::StopLog();
  crash = {};  // stops crash reporting after the last log line is written
  return kemlin::app::ProcessExitCode(code);
}
