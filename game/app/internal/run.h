#pragma once

// The body of the game between main and exit: creates the host, lets the loop driver or
// the fixed-step loop run it, winds the tools down and returns the exit code (0, 1 when
// the host could not be created, 3 when a tool aborted, or a tool's own code).

#include <cstdint>

#include "game/app/internal/options.h"

namespace kemlin::plugin {
struct Product;
}

namespace kemlin::app {

std::int32_t Run(const Options& options, const plugin::Product* product = nullptr);

// Asks a running Run to end after its current frame, as SIGINT and SIGTERM do.
void RequestQuit();

}  // namespace kemlin::app
