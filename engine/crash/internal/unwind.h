#pragma once

// Walking a faulting thread's stack from its signal context with libunwind's local
// unwinder, which neither allocates nor locks.

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdint>

namespace kemlin::crash::internal {

struct ContextWalk {
  unw_cursor_t cursor;
  bool first = true;
  bool done = false;
};

// False when the context cannot be walked. `context` is the signal's ucontext_t.
bool StartContextWalk(ContextWalk& walk, void* context);
// A NextFrame for WriteFrameLines and reports: innermost frame first.
bool NextContextFrame(void* walk, std::uint64_t* address);

}  // namespace kemlin::crash::internal
