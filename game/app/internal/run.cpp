#include "game/app/internal/run.h"

#include "engine/crash/api/watchdog.h"
#include "engine/log/api/log.h"
#include "game/app/api/host.h"
#include "libs/kecs/api/kecs.h"

#include <csignal>
#include <optional>
#include <string>

namespace kemlin::app {
namespace {

constexpr std::int64_t kShutdownLimitMs = 10000;

extern "C" void OnQuitSignal(int) { RequestQuit(); }

// SIGINT and SIGTERM end the run after the current frame, so even a headless run without
// a tick limit tears down cleanly; the previous handlers come back when Run returns.
class QuitSignals {
 public:
  QuitSignals() {
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_interrupt_);
    sigaction(SIGTERM, &action, &previous_terminate_);
  }
  ~QuitSignals() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
};

const char* ModeWord(const Options& options) {
  if (options.headless) return "headless";
  return options.window_hidden ? "hidden window" : "fullscreen";
}

}  // namespace

std::int32_t ProcessExitCode(std::int32_t code) { return code >= 0 && code <= 255 ? code : 1; }

std::int32_t Run(const Options& options, const plugin::Product* product) {
  KEMLIN_LOG_INFO("kemlin starting ({})", ModeWord(options));
  QuitSignals signals;
  std::string error;
  std::unique_ptr<Host> host = Host::Create(options, &error, product);
  if (host == nullptr) {
    KEMLIN_LOG_ERROR("{}", error);
    return 1;
  }
  if (options.tunables) return 0;

  const loop::LoopDriver* driver = host->World().has<loop::LoopDriver>() ? host->World().get<loop::LoopDriver>() : nullptr;
  if (!options.headless && driver != nullptr && !host->ToolDrivesFrames() && driver->driver != nullptr) {
    std::shared_ptr<loop::Driver> keep = driver->driver;
    keep->Run(*host);
  } else {
    while (host->Step(options.tick_seconds)) {
    }
  }

  std::optional<crash::ExitWatchdog> watchdog;
  if (!options.headless) watchdog.emplace(kShutdownLimitMs);

  std::int32_t result = 0;
  bool aborted = false;
  for (const loop::ToolEntry& entry : host->SortedTools()) {
    if (entry.tool->AbortRequested()) {
      aborted = true;
      result = 3;
      break;
    }
  }
  if (!aborted) {
    const auto& tools = host->SortedTools();
    for (auto it = tools.rbegin(); it != tools.rend(); ++it) it->tool->EndFrames();
    for (const loop::ToolEntry& entry : tools) {
      const std::int32_t code = entry.tool->Finish();
      if (result == 0) result = code;
    }
  }
  // A run the host had to end on an error failed, whatever the tools concluded.
  if (result == 0 && host->EndedOnError()) result = 1;
  host.reset();
  watchdog.reset();
  return result;
}

}  // namespace kemlin::app
