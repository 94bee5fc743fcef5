#include "game/app/paced_loop/internal/paced.h"

#include <algorithm>

#include "engine/platform/api/window.h"
#include "game/app/paced_loop/internal/frame_report.h"
#include "game/app/paced_loop/internal/pacing.h"

namespace kemlin::app {
namespace {

enum class WindowState { Active, Unfocused, Minimized };

WindowState StateOf(loop::Frames& frames, const LoopServices& services) {
  if (services.window == nullptr || !services.interactive) return WindowState::Active;
  if (services.window->IsMinimized()) return WindowState::Minimized;
  return frames.WindowFocused() ? WindowState::Active : WindowState::Unfocused;
}

}  // namespace

void RunPacedLoop(loop::Frames& frames, const LoopServices& services, LoopClock& clock) {
  FrameReport report = NewFrameReport({});
  std::int64_t frame_start = clock.Now();
  std::int64_t last_flush = frame_start;
  double previous_rate = -1.0;  // no rate yet: the first frame always chooses
  Pacing pacing;
  std::int64_t deadline = 0;
  bool deadline_valid = false;
  bool active = true;

  for (;;) {
    const WindowState state = StateOf(frames, services);
    const bool now_active = state == WindowState::Active;
    if (now_active != active) {
      if (services.audio_inactive != nullptr)
        services.audio_inactive->store(!now_active, std::memory_order_relaxed);
      active = now_active;
    }
    if (state == WindowState::Minimized) {
      if (!frames.PumpInput()) break;
      clock.SleepUntil(clock.Now() + kMinimizedPumpNs);
      // The frame after the restore counts from this wake-up, not from the last frame.
      frame_start = clock.Now();
      deadline_valid = false;
      continue;
    }

    const double rate = services.window != nullptr ? services.window->RefreshRate() : 0.0;
    bool wait = pacing.wait;
    if (rate != previous_rate) {
      pacing = ApplyPacing(rate, services.frame_driver, services.latency);
      wait = pacing.wait;
    }
    if (wait) {
      const std::int64_t now = clock.Now();
      // A late frame moves the schedule to now; missed frames are not caught up.
      deadline = deadline_valid ? std::max(deadline + pacing.frame_min, now) : now;
      clock.SleepUntil(deadline);
      deadline_valid = true;
    }

    const std::int64_t now = clock.Now();
    const double dt = static_cast<double>(now - frame_start) / 1e9;
    if (now - last_flush >= kReportFlushNs) {
      FlushFrameReport(report);
      last_flush = now;
    }
    if (state == WindowState::Unfocused) {
      // The world holds still; what was typed meanwhile is not saved up for later.
      if (!frames.Step(0.0)) break;
      frames.ClearInputDeltas();
    } else {
      if (frames.FrameCount() >= kFirstCountedFrame) CountFrame(report, dt);
      if (!frames.Step(dt)) break;
    }
    previous_rate = rate;
    frame_start = now;
  }
  if (services.window != nullptr) services.window->Hide();
  FlushFrameReport(report);
}

void Paced::Run(loop::Frames& frames) {
  RunPacedLoop(frames, FindLoopServices(world_), SystemClock());
}

}  // namespace kemlin::app
