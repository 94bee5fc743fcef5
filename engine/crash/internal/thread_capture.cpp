#include "engine/crash/internal/thread_capture.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/crash/internal/unwind.h"

namespace kemlin::crash::internal {
namespace {

constexpr std::uint64_t kIdle = 0;
constexpr std::uint64_t kRequested = 1;
constexpr std::uint64_t kWriting = 2;
constexpr std::uint64_t kCaptured = 3;

constexpr std::uint64_t Word(std::uint64_t sequence, std::uint64_t phase) {
  return sequence << 2 | phase;
}
constexpr std::uint64_t Phase(std::uint64_t word) { return word & 3; }

CaptureSlot g_slot;
std::mutex g_request_mutex;  // one request at a time (two hang reports may overlap)
std::once_flag g_handler_once;

void OnCaptureSignal(int, siginfo_t* info, void* context) {
  // Only this process's own queued requests; anything else carries no sequence.
  if (info == nullptr || info->si_code != SI_QUEUE || info->si_pid != ::getpid()) return;
  const auto sequence = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
  if (!g_slot.Claim(sequence)) return;
  const int saved_errno = errno;
  CapturedStack& stack = g_slot.stack;
  const auto* ucontext = static_cast<const ucontext_t*>(context);
  stack.instruction_pointer = static_cast<std::uint64_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
  ContextWalk walk;
  int count = 0;
  if (StartContextWalk(walk, context)) {
    std::uint64_t address = 0;
    while (count < 128 && NextContextFrame(&walk, &address)) stack.frames[count++] = address;
  }
  stack.frame_count = count;
  g_slot.Finish(sequence);
  errno = saved_errno;
}

bool SendRequest(std::uint32_t thread_id, std::uint64_t sequence) {
  siginfo_t info{};
  info.si_signo = CaptureSignalNumber();
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(sequence));
  return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(thread_id),
                   CaptureSignalNumber(), &info) == 0;
}

bool WaitCaptured(std::uint64_t sequence, int timeout_ms) {
  for (int i = 0; i < timeout_ms && !g_slot.Captured(sequence); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_slot.Captured(sequence);
}

}  // namespace

std::uint64_t CaptureSlot::Begin() {
  std::uint64_t current = state_.load();
  for (;;) {
    if (Phase(current) == kWriting) return 0;
    const std::uint64_t sequence = last_sequence_ + 1;
    if (state_.compare_exchange_weak(current, Word(sequence, kRequested))) {
      last_sequence_ = sequence;
      return sequence;
    }
  }
}

bool CaptureSlot::Captured(std::uint64_t sequence) const {
  return state_.load() == Word(sequence, kCaptured);
}

bool CaptureSlot::Abandon(std::uint64_t sequence) {
  std::uint64_t expected = Word(sequence, kRequested);
  return state_.compare_exchange_strong(expected, Word(sequence, kIdle));
}

bool CaptureSlot::Claim(std::uint64_t sequence) {
  if (sequence == 0) return false;
  std::uint64_t expected = Word(sequence, kRequested);
  return state_.compare_exchange_strong(expected, Word(sequence, kWriting));
}

void CaptureSlot::Finish(std::uint64_t sequence) { state_.store(Word(sequence, kCaptured)); }

int CaptureSignalNumber() { return SIGRTMIN + 2; }

bool CaptureThreadStack(std::uint32_t thread_id, int timeout_ms, CapturedStack& out) {
  std::call_once(g_handler_once, [] {
    struct sigaction action{};
    action.sa_sigaction = &OnCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(CaptureSignalNumber(), &action, nullptr);
  });
  std::lock_guard lock(g_request_mutex);
  const std::uint64_t sequence = g_slot.Begin();
  if (sequence == 0) return false;
  if (!SendRequest(thread_id, sequence)) {
    g_slot.Abandon(sequence);
    return false;
  }
  if (!WaitCaptured(sequence, timeout_ms) && (g_slot.Abandon(sequence) ||
                                              // It began answering as we gave up: a stack
                                              // walk takes microseconds, so wait a little.
                                              !WaitCaptured(sequence, 1000))) {
    return false;
  }
  out = g_slot.stack;
  return true;
}

}  // namespace kemlin::crash::internal
