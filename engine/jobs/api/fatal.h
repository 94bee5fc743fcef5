#pragma once

namespace kemlin::jobs {

// Prints the message and a newline to standard error and aborts: for misuse only.
[[noreturn]] void Fatal(const char* message);

}  // namespace kemlin::jobs
