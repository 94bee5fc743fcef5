// Fatal-signal handling: maps signals to the exception codes the reports print, runs the
// filter chain on an alternate stack, then hands the signal to whatever handler was
// installed before us, and finally to the default action.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/crash/api/exception.h"
#include "engine/crash/internal/report.h"
#include "engine/crash/internal/signal_text.h"
#include "engine/crash/internal/unwind.h"

namespace kemlin::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kAltStackSize = 256 * 1024;

std::atomic<ExceptionFilter> g_filter{nullptr};
std::atomic<ExceptionFilter> g_process_previous{nullptr};
struct sigaction g_previous[NSIG];
std::once_flag g_install_once;
std::atomic<std::uint32_t> g_handling_thread{0};
std::atomic<std::uint32_t> g_fail_fast_code{0};
std::atomic<bool> g_fail_fast_pending{false};
thread_local bool t_has_alt_stack = false;

void HandleFatalSignal(int signal, siginfo_t* info, void* context);

void RestoreDefaultAndRaise(int signal) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  ::raise(signal);
  if (signal == SIGABRT) ::_exit(134);
}

// Hands the signal to the handler installed before ours; true when one ran.
bool ChainToPrevious(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[signal];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr && previous.sa_sigaction != &HandleFatalSignal) {
      previous.sa_sigaction(signal, info, context);
      return true;
    }
    return false;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return true;
  }
  return false;
}

std::uint32_t CodeOf(int signal, const siginfo_t* info) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return kAccessViolation;
    case SIGILL: return kIllegalInstruction;
    case SIGFPE:
      if (info != nullptr && info->si_code == FPE_INTDIV) return kIntegerDivideByZero;
      if (info != nullptr && info->si_code == FPE_INTOVF) return kIntegerOverflow;
      return kFloatInvalid;
    case SIGABRT: return kFatalAppExit;
    case SIGTRAP: return kBreakpoint;
    default: return kAccessViolation;
  }
}

void SleepMilliseconds(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&delay, &delay) != 0) {
  }
}

void HandleFatalSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const std::uint32_t self = CurrentThreadId();
  std::uint32_t expected = 0;
  if (!g_handling_thread.compare_exchange_strong(expected, self)) {
    if (expected == self) {
      // A fault inside our own handling: give up on reporting and die of it.
      RestoreDefaultAndRaise(signal);
      return;
    }
    // Another thread is reporting its crash; let it finish before this one ends things.
    for (int i = 0; i < 100 && g_handling_thread.load() != 0; ++i) SleepMilliseconds(100);
    RestoreDefaultAndRaise(signal);
    return;
  }

  ExceptionInfo exception;
  exception.signal = signal;
  exception.context = context;
  exception.code = CodeOf(signal, info);
  const auto* ucontext = static_cast<const ucontext_t*>(context);
  if (ucontext != nullptr) {
    exception.address = static_cast<std::uint64_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
  }
  if (exception.code == kAccessViolation && info != nullptr) {
    // Bit 1 of the page-fault error code is set for writes.
    const bool write =
        ucontext != nullptr && (ucontext->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    exception.parameter_count = 2;
    exception.parameters[0] = write ? 1 : 0;
    exception.parameters[1] = reinterpret_cast<std::uint64_t>(info->si_addr);
  }
  if (signal == SIGTRAP && g_fail_fast_pending.load()) {
    exception.code = kFailFast;
    exception.parameter_count = 1;
    exception.parameters[0] = g_fail_fast_code.load();
  }

  const ExceptionFilter filter = g_filter.load(std::memory_order_acquire);
  const std::int32_t verdict = filter != nullptr ? filter(&exception) : kContinueSearch;
  if (verdict == kExecuteHandler) {
    ::_exit(1);
  }
  if (!(signal == SIGTRAP && g_fail_fast_pending.load())) {
    ChainToPrevious(signal, info, context);
  }
  errno = saved_errno;
  RestoreDefaultAndRaise(signal);
}

void InstallHandlers() {
  PrepareThreadForFaults();
  for (int signal : kFatalSignals) {
    struct sigaction action{};
    action.sa_sigaction = &HandleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &g_previous[signal]);
  }
}

std::uint64_t StackBytes() {
  if (static_cast<pid_t>(CurrentThreadId()) == ::getpid()) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      return limit.rlim_cur;
    }
    return 0;
  }
  pthread_attr_t attributes;
  std::uint64_t bytes = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    void* base = nullptr;
    std::size_t size = 0;
    if (::pthread_attr_getstack(&attributes, &base, &size) == 0) bytes = size;
    ::pthread_attr_destroy(&attributes);
  }
  return bytes;
}

}  // namespace

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter) {
  std::call_once(g_install_once, InstallHandlers);
  return g_filter.exchange(filter, std::memory_order_acq_rel);
}

void SetProcessExceptionFilter(ExceptionFilter filter) {
  const ExceptionFilter previous = SetUnhandledExceptionFilter(filter);
  if (previous != filter) g_process_previous.store(previous, std::memory_order_release);
}

ExceptionFilter PreviousExceptionFilter() { return g_process_previous.load(std::memory_order_acquire); }

void PrepareThreadForFaults() {
  if (t_has_alt_stack) return;
  void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) == 0) {
    t_has_alt_stack = true;
  } else {
    ::munmap(memory, kAltStackSize);
  }
}

void WriteExceptionReport(const ExceptionInfo& info) {
  using internal::FixedText;
  char buffer[512];
  FixedText text(buffer, sizeof buffer);
  text.Append("CRASH: exception 0x");
  text.AppendHex(info.code, 8);
  text.Append(" at\n");
  internal::AppendFrameLine(text, info.address);
  if (info.code == kAccessViolation && info.parameter_count >= 2) {
    text.Append(info.parameters[0] == 0 ? "  reading address 0x" : "  writing address 0x");
    text.AppendHex(info.parameters[1]);
    text.AppendChar('\n');
  }
  text.Append("thread ");
  text.AppendDecimal(CurrentThreadId());
  text.Append(", stack ");
  text.AppendDecimal(StackBytes() / 1024);
  text.Append(" KiB\nstack:\n");
  internal::WriteAll(STDERR_FILENO, text.View());

  internal::ContextWalk walk;
  if (info.context != nullptr && internal::StartContextWalk(walk, info.context)) {
    internal::WriteFrameLines(STDERR_FILENO, &internal::NextContextFrame, &walk);
  } else if (info.context == nullptr) {
    internal::CallerStack stack;
    internal::CaptureCallerStack(stack);
    internal::WriteFrameLines(STDERR_FILENO, &internal::NextCallerFrame, &stack);
  }
}

void FailFast(std::uint32_t code) {
  g_fail_fast_code.store(code);
  g_fail_fast_pending.store(true);
  ::raise(SIGTRAP);
  // Nothing caught the trap: end the way a fail-fast ends, without running exit handlers.
  ::_exit(static_cast<int>(code));
}

}  // namespace kemlin::crash
