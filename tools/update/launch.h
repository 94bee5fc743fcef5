#pragma once
// Around the game's process: starting it, waiting for it, the warm-up run, replacing the
// launcher's own executable, and installing after the game exited.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/options.h"
#include "tools/update/release.h"
#include "tools/update/stage.h"

namespace kemlin::update {

// Waits for the process to end; a process that cannot be opened means no wait.
void waitPid(pid_t pid);

// Starts the current version (through the guard), else another installed one, with the game's
// arguments, without waiting. "--wait-pid P" first waits for P; "--" before the arguments is
// dropped. Returns 0 once a game started, else 1 with a message on `err`.
int run(const std::string& root, std::vector<std::string> arguments, std::ostream& err);

// Source to destination, flushed to disk; the destination keeps the source's permissions.
Status copyFile(const std::string& source, const std::string& destination);

// Replaces `exe` with the current version's launcher/Kemlin.exe when its SHA-256 differs.
bool selfUpdate(const std::string& root, const std::string& exe);

// From KEMLIN_LAUNCH_UPDATE_SECONDS: 20 s when missing, not a decimal integer, or negative.
std::chrono::seconds launchBudget(const std::function<std::optional<std::string>(const std::string&)>& getenv);

// Runs `stageAndCommit` in a background task for at most the budget (then cancels it) plus the
// grace; returns the version installed, or empty. An unfinished task is abandoned.
std::string updateBeforeLaunch(std::chrono::milliseconds budget, const Opts& opts, ReleaseSource source,
                               StoreSettings settings = {},
                               std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Stages and commits this installation's offer; returns the version installed, or empty.
std::variant<std::string, Error> stageAndCommit(const Opts& opts, const ReleaseSource& source,
                                                const StoreSettings& settings = {});

// The command `finish`: waits for --wait-pid, then installs quietly.
Status finish(const Opts& opts, EventWriter& events, std::ostream& err, const ReleaseSource& source,
              const StoreSettings& settings = {});

// Runs `op`; a refused TLS handshake is retried once with classical key exchange, and a network
// that needs it is remembered in the data folder's `tls-classic`. A second refusal is the
// "network_blocked" error.
Status withTLSFallback(const std::string& data, const std::function<Status()>& op);

struct WarmSettings {
  std::chrono::milliseconds limit{180000};
};

// The command `warm`: one headless run of an installed version at idle priority.
Status warm(const Opts& opts, EventWriter& events, const WarmSettings& settings = {});

}  // namespace kemlin::update
