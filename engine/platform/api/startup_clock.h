#pragma once

// The process-wide start-up clock: an origin (the launcher's start when it passed a
// recent one, else the process's creation) and the wall time of eight milestones, marked
// from any thread. Times are nanoseconds since the Unix epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kemlin::platform {

enum class Milestone : std::uint8_t {
  Main = 0,
  Window = 1,
  Device = 2,
  Swapchain = 3,
  Renderer = 4,
  Started = 5,
  FirstFrame = 6,
  Playable = 7,
};
inline constexpr std::size_t kMilestoneCount = 8;

std::string_view MilestoneName(Milestone milestone);

// Sets the clock up once per process; every other call does it first.
void InitStartupClock();
// Marks a milestone now; a milestone already marked keeps its first time.
void MarkMilestone(Milestone milestone);
// Milliseconds from the origin to now.
double BootMs();
// Milliseconds from the origin to the milestone's mark; none when it was not reached.
std::optional<double> MilestoneMs(Milestone milestone);
// Milliseconds from the launcher's start to the process's creation; 0 without one.
double LauncherMs();

// The playable detector: 30 consecutive frames of at most 100 ms without reads in flight,
// after the first rendered frame, make the game playable at the first of them.
void NoteFrame(double frame_ms, bool busy);

// "launcher 412 ms, main 431 ms, window 690 ms, ..." over the reached milestones.
std::string Timeline();

// The value of KEMLIN_LAUNCH_UNIX_NS when it is, in full, a signed 64-bit decimal number
// of 1 to 31 characters.
std::optional<std::int64_t> ParseLaunchNs(std::string_view text);
// The origin for a process created at `process_start`: the launcher's time when it lies
// before it and at most 60 s earlier.
std::int64_t ChooseOrigin(std::int64_t process_start, std::optional<std::int64_t> launcher);

namespace testing {
// Puts the clock back to its first state with these times (tests only).
void ResetStartupClock(std::int64_t process_start, std::int64_t origin);
void SetMark(Milestone milestone, std::int64_t ns);
}  // namespace testing

}  // namespace kemlin::platform
