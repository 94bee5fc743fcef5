#pragma once

// Thread roles and the power-throttling and priority state each one gets. On Linux the
// priority is a nice value set with setpriority (best effort) and throttling requests are
// only recorded.

#include <cstdint>

namespace kemlin::jobs {

enum class ThreadRole : std::int32_t {
  Game = 0,
  Render = 1,
  FrameWorker = 2,
  BackgroundWorker = 3,
};

enum class ThreadPriority : std::int32_t { BelowNormal = -1, Normal = 0, AboveNormal = 1 };

struct ThreadQos {
  bool throttling_controlled = false;  // power throttling of execution speed controlled and off
  ThreadPriority priority = ThreadPriority::Normal;
};

// The state a role gets; unknown roles leave throttling to the system at normal priority.
ThreadQos QosFor(ThreadRole role);

// The nice value standing in for a priority.
int NiceFor(ThreadPriority priority);

// Applies a role to the calling thread; true only when every setting took effect.
bool ApplyThreadQos(ThreadRole role);

// Turns process power throttling off once at start; logs the policy on the first call.
bool ApplyProcessQos();

// The process throttling control mask last requested (0 before ApplyProcessQos).
std::uint32_t ProcessThrottlingControlMask();

}  // namespace kemlin::jobs
