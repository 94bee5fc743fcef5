#pragma once

// Frame pacing without a vendor SDK: a clock to wait on and a GPU fence the pacing signals
// after present and waits on before a frame begins, so the CPU never runs more than two
// frames ahead and starts each frame just in time for the GPU.

#include <cstdint>
#include <memory>

#include "engine/render/api/records.h"

namespace kemlin::render {

// Steady milliseconds.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  virtual double Now() = 0;
  // Returns once Now() >= deadline.
  virtual void WaitUntil(double deadline) = 0;
};

// CLOCK_MONOTONIC milliseconds; WaitUntil sleeps to 0.3 ms before the deadline, then spins.
std::unique_ptr<PacingClock> MakeSteadyClock();

class GpuFence {
 public:
  virtual ~GpuFence() = default;
  virtual void Signal(std::uint64_t value) = 0;
  // True when the value had not been reached and the call waited (time-outs included).
  virtual bool Wait(std::uint64_t value) = 0;
};

// Makes the GPU fence of a context (a Vulkan timeline semaphore); null when it cannot.
// The GPU layer registers it; without one, only the built-in APIs get a fence.
using GpuFenceFactory = std::unique_ptr<GpuFence> (*)(const NativeHandles& handles);
void SetVulkanFenceFactory(GpuFenceFactory factory);

}  // namespace kemlin::render
