#pragma once

// Bounds a shutdown: when the object still exists after the timeout, the hang is
// reported and the process ends with exit code 5 (or the given action runs instead).

#include <cstdint>
#include <functional>
#include <memory>

namespace kemlin::crash {

class ExitWatchdog {
 public:
  struct Shared;

  explicit ExitWatchdog(std::int64_t timeout_ms, std::function<void()> on_expiry = {});
  ~ExitWatchdog();
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

 private:
  std::shared_ptr<Shared> shared_;
};

inline constexpr int kHangExitCode = 5;

}  // namespace kemlin::crash
