#include "engine/jobs/api/thread_role.h"

#include "engine/log/api/log.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kemlin::jobs {

namespace {

constexpr const char* kPolicy =
    "game, render and frame workers out of EcoQoS, game and render above normal priority, "
    "background OS-managed below normal; no affinity";

// Power-throttling bits: execution speed and ignoring timer resolution.
constexpr std::uint32_t kExecutionSpeed = 1;
constexpr std::uint32_t kIgnoreTimerResolution = 4;

std::atomic<std::uint32_t> g_process_control_mask{0};
std::atomic<bool> g_process_logged{false};
thread_local std::uint32_t t_thread_control_mask = 0;

// Linux has no power throttling to turn off: the request is recorded and always holds.
bool SetProcessThrottling(std::uint32_t control_mask) {
  g_process_control_mask.store(control_mask, std::memory_order_release);
  return true;
}

}  // namespace

ThreadQos QosFor(ThreadRole role) {
  switch (role) {
    case ThreadRole::Game:
    case ThreadRole::Render:
      return {true, ThreadPriority::AboveNormal};
    case ThreadRole::FrameWorker:
      return {true, ThreadPriority::Normal};
    case ThreadRole::BackgroundWorker:
      return {false, ThreadPriority::BelowNormal};
  }
  return {false, ThreadPriority::Normal};
}

int NiceFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::AboveNormal:
      return -5;
    case ThreadPriority::BelowNormal:
      return 5;
    case ThreadPriority::Normal:
      break;
  }
  return 0;
}

bool ApplyThreadQos(ThreadRole role) {
  const ThreadQos qos = QosFor(role);
  t_thread_control_mask = qos.throttling_controlled ? kExecutionSpeed : 0;
  // On Linux a nice value set on a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, NiceFor(qos.priority)) == 0;
}

bool ApplyProcessQos() {
  bool ok = SetProcessThrottling(kExecutionSpeed | kIgnoreTimerResolution);
  if (!ok) ok = SetProcessThrottling(kExecutionSpeed);
  const int error = ok ? 0 : errno;
  if (!g_process_logged.exchange(true, std::memory_order_acq_rel)) {
    if (ok) {
      KEMLIN_LOG_INFO("thread QoS: process power throttling off; {}", kPolicy);
    } else {
      KEMLIN_LOG_WARNING("thread QoS: process power throttling unchanged (error {}); {}", error,
                         kPolicy);
    }
  }
  return ok;
}

std::uint32_t ProcessThrottlingControlMask() {
  return g_process_control_mask.load(std::memory_order_acquire);
}

}  // namespace kemlin::jobs
