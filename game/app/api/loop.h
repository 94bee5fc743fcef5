#pragma once

// The interfaces between the host and what paces or instruments it: Frames (the host,
// stepped one frame at a time), Driver (a loop that paces frames), the run tools that
// hook into a run, and the records the host hands them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/api/input.h"

namespace kecs {
class world;
}

namespace kemlin::app::loop {

class Frames {
 public:
  virtual ~Frames() = default;
  // Runs one frame that advances the simulation by dt seconds; false: the run is over.
  virtual bool Step(double dt) = 0;
  virtual std::uint64_t FrameCount() = 0;
  // Takes the window's pending events while a driver waits; false when it asked to quit.
  virtual bool PumpInput() = 0;
  // Forgets the edges and deltas gathered since the last tick (after a frame without one).
  virtual void ClearInputDeltas() = 0;
  virtual bool WindowFocused() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Returns only when the run is over.
  virtual void Run(Frames& frames) = 0;
};

// World singleton through which a module installs its loop driver.
struct LoopDriver {
  std::shared_ptr<Driver> driver;
};

// What host creation cost, handed to every tool once all tools have started.
struct StartTimes {
  double wall_ms = 0.0;
  double cpu_ms = 0.0;
  double cpu_before_ms = 0.0;
  std::int64_t heap_allocations = -1;  // -1: heap allocations are not counted
  std::int64_t flecs_allocations = 0;
};

// A run tool: every hook has a default, so a tool overrides only what it needs. All hooks
// run on the main thread.
class Tool {
 public:
  virtual ~Tool() = default;
  // False refuses the run with `error` as the message (exit code 1).
  virtual bool Start(std::string& error);
  virtual void Started(const StartTimes& times);
  virtual void BeforeInput(std::uint64_t frame, std::uint64_t ticks);
  virtual void AfterInput();
  // The tick sees what the tools leave in `input`.
  virtual void BeforeTick(std::uint64_t tick, platform::InputFrame& input);
  virtual void AfterTick(std::uint64_t ticks, const platform::InputFrame& input);
  // A value of 0 or more is handed to every tool's Measured; negative or NaN: none.
  virtual double Measure();
  virtual void Measured(std::uint64_t frame, double value);
  virtual void AfterFrame(std::uint64_t ticks, std::uint64_t frames);
  virtual bool AbortRequested();
  virtual bool DrivesFrames();
  virtual void AddMetrics(std::map<std::string, double>& metrics);
  virtual void EndFrames();
  // The tool's exit code; the first non-zero one of all tools wins.
  virtual std::int32_t Finish();
};

struct ToolEntry {
  std::shared_ptr<Tool> tool;
  std::int32_t order = 0;  // lower runs first; equal keys keep install order
};

// World singleton: the tools modules installed, in install order.
struct Tools {
  std::vector<ToolEntry> entries;
};

// Appends a tool to the world's Tools singleton, creating it when absent. Tools installed
// after host creation are never started.
void AddTool(kecs::world& world, std::shared_ptr<Tool> tool, std::int32_t order);

}  // namespace kemlin::app::loop

namespace kemlin::app {

// The per-frame record the host sets before the frame pipeline runs.
struct FrameState {
  std::uint64_t tick = 0;
  std::uint64_t frame = 0;
  float alpha = 0.0f;  // fraction of a tick not yet simulated, in [0, 1)
  float frame_seconds = 0.0f;
};

// What the run does; the start-up module sets it.
struct RunPlan {
  std::uint64_t ticks = 0;   // tick limit of the run, 0 for none
  bool interactive = false;  // a person plays in a shown window
};

}  // namespace kemlin::app

namespace kemlin::platform {

// World singleton read by frame systems: input that arrived after the frame's ticks and
// the seconds not yet simulated.
struct PendingInput {
  InputFrame input;
  float leftover = 0.0f;
};

}  // namespace kemlin::platform
