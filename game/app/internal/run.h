#pragma once

// The body of the game between main and exit: creates the host, lets the loop driver or
// the fixed-step loop run it, winds the tools down and returns the exit code (0, 1 when
// the host could not be created, 3 when a tool aborted, or a tool's own code).

#include <cstdint>

#include "game/app/api/options.h"

namespace kemlin::plugin {
struct Product;
}

namespace kemlin::app {

std::int32_t Run(const Options& options, const plugin::Product* product = nullptr);

// The status the process ends with for Run's code. A parent on Linux sees only the low
// eight bits, so a code outside 0..255 (256 would read as success) ends the process with 1.
std::int32_t ProcessExitCode(std::int32_t code);

// Asks a running Run to end after its current frame, as SIGINT and SIGTERM do.
void RequestQuit();

}  // namespace kemlin::app
