#pragma once

// The process's unhandled-exception filter chain. Fatal signals (SEGV, BUS, ILL, FPE,
// ABRT, TRAP) are caught on an alternate stack, described with the Windows exception
// codes the crash reports and the "CRASH:" lines use, and handed to the filter that was
// installed last; filters chain to the one they replaced. Everything reached from a
// filter must be async-signal-safe: write(2), no allocation, no lock that can be held.

#include <cstdint>

namespace kemlin::crash {

inline constexpr std::uint32_t kAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kIntegerOverflow = 0xC0000095u;
inline constexpr std::uint32_t kFloatInvalid = 0xC0000090u;
inline constexpr std::uint32_t kBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kFatalAppExit = 0x40000015u;  // abort()
inline constexpr std::uint32_t kFailFast = 0xC0000409u;      // parameter 0: the fail-fast code
inline constexpr std::uint32_t kHangCode = 0xE0484E47u;      // "E0" "HNG"

// Filter verdicts.
inline constexpr std::int32_t kContinueSearch = 0;
inline constexpr std::int32_t kExecuteHandler = 1;

struct ExceptionInfo {
  std::uint32_t code = 0;
  std::uint64_t address = 0;  // instruction address
  std::uint32_t parameter_count = 0;
  std::uint64_t parameters[2] = {0, 0};  // access violation: {0 read / 1 write, data address}
  int signal = 0;
  void* context = nullptr;  // the faulting thread's ucontext_t, or null
};

using ExceptionFilter = std::int32_t (*)(const ExceptionInfo* info);

// Installs `filter` as the top of the chain and returns the filter it replaced (null
// when none). The first call installs the signal handlers, keeping earlier handlers to
// chain to once the filter has run.
ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter);

// The process entry's filter: installs `filter` like SetUnhandledExceptionFilter and
// keeps the filter it replaced, when that is a different function, for
// PreviousExceptionFilter, so the process filter can pass exceptions on to it.
void SetProcessExceptionFilter(ExceptionFilter filter);
// The filter SetProcessExceptionFilter replaced, or null.
ExceptionFilter PreviousExceptionFilter();

// Gives the calling thread an alternate signal stack, so a stack overflow can still be
// reported. Threads without one report every other fault on their own stack.
void PrepareThreadForFaults();

// Writes the readable crash report of `info` to standard error (file descriptor 2):
// the "CRASH: exception 0x%08lx at" line, the faulting frame, the access for access
// violations, the thread and its stack size, and the stack walked from the context.
void WriteExceptionReport(const ExceptionInfo& info);

// Ends the process through the fault path with the fail-fast code, like __fastfail.
[[noreturn]] void FailFast(std::uint32_t code);

// The calling thread's kernel id.
std::uint32_t CurrentThreadId();

}  // namespace kemlin::crash
