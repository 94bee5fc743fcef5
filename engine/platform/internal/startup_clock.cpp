#include "engine/platform/api/startup_clock.h"

#include "engine/text/api/number_text.h"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kemlin::platform {
namespace {

constexpr std::int64_t kLauncherWindowNs = 60'000'000'000;
constexpr std::uint32_t kPlayableStreak = 30;
constexpr double kSlowFrameMs = 100.0;
constexpr std::array<std::string_view, kMilestoneCount> kNames = {
    "main", "window", "device", "swapchain", "renderer", "started", "first_frame", "playable"};

struct Clock {
  std::atomic<std::int64_t> process_start{0};
  std::atomic<std::int64_t> origin{0};
  std::array<std::atomic<std::int64_t>, kMilestoneCount> marks{};
  // The detector runs on the main thread only.
  std::uint32_t streak = 0;
  std::int64_t streak_start = 0;
};

Clock& TheClock() {
  static Clock clock;
  return clock;
}

std::once_flag g_init;

std::int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The process's creation: its start in clock ticks after boot (from /proc) against the
// time since boot now, so the boot time's whole-second rounding does not enter.
std::optional<std::int64_t> ProcessCreationNs() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The fields after the name are numbered from 3; the start time is field 22.
  for (int index = 3; index < 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (!(fields >> field)) return std::nullopt;
  const std::optional<std::int64_t> ticks = text::ReadWholeNumber<std::int64_t>(field);
  const long hz = sysconf(_SC_CLK_TCK);
  timespec since_boot{};
  if (!ticks || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return std::nullopt;
  const std::int64_t boot_now = static_cast<std::int64_t>(since_boot.tv_sec) * 1'000'000'000 + since_boot.tv_nsec;
  const std::int64_t started = *ticks * (1'000'000'000 / hz);
  return WallNs() - (boot_now - started);
}

void Init() {
  Clock& clock = TheClock();
  const std::int64_t start = ProcessCreationNs().value_or(WallNs());
  std::optional<std::int64_t> launcher;
  if (const char* value = std::getenv("KEMLIN_LAUNCH_UNIX_NS")) launcher = ParseLaunchNs(value);
  clock.process_start.store(start);
  clock.origin.store(ChooseOrigin(start, launcher));
}

bool Reached(std::int64_t mark, std::int64_t origin) { return mark != 0 && mark >= origin; }

}  // namespace

std::string_view MilestoneName(Milestone milestone) { return kNames[static_cast<std::size_t>(milestone)]; }

std::optional<std::int64_t> ParseLaunchNs(std::string_view text) {
  if (text.empty() || text.size() > 31) return std::nullopt;
  return text::ReadWholeNumber<std::int64_t>(text);
}

std::int64_t ChooseOrigin(std::int64_t process_start, std::optional<std::int64_t> launcher) {
  if (!launcher || *launcher >= process_start) return process_start;
  // The difference is taken without overflow: the launcher may be any 64-bit value.
  const std::uint64_t gap = static_cast<std::uint64_t>(process_start) - static_cast<std::uint64_t>(*launcher);
  return gap <= static_cast<std::uint64_t>(kLauncherWindowNs) ? *launcher : process_start;
}

void InitStartupClock() { std::call_once(g_init, &Init); }

void MarkMilestone(Milestone milestone) {
  const std::int64_t now = WallNs();
  InitStartupClock();
  std::int64_t expected = 0;
  TheClock().marks[static_cast<std::size_t>(milestone)].compare_exchange_strong(expected, now);
}

double BootMs() {
  InitStartupClock();
  return static_cast<double>(WallNs() - TheClock().origin.load()) / 1e6;
}

std::optional<double> MilestoneMs(Milestone milestone) {
  InitStartupClock();
  const std::int64_t mark = TheClock().marks[static_cast<std::size_t>(milestone)].load();
  const std::int64_t origin = TheClock().origin.load();
  if (!Reached(mark, origin)) return std::nullopt;
  return static_cast<double>(mark - origin) / 1e6;
}

double LauncherMs() {
  InitStartupClock();
  return static_cast<double>(TheClock().process_start.load() - TheClock().origin.load()) / 1e6;
}

void NoteFrame(double frame_ms, bool busy) {
  InitStartupClock();
  Clock& clock = TheClock();
  const std::int64_t origin = clock.origin.load();
  if (Reached(clock.marks[static_cast<std::size_t>(Milestone::Playable)].load(), origin)) return;
  if (!Reached(clock.marks[static_cast<std::size_t>(Milestone::FirstFrame)].load(), origin)) return;
  if (busy || frame_ms > kSlowFrameMs) {
    clock.streak = 0;
    clock.streak_start = 0;
    return;
  }
  if (clock.streak++ == 0) clock.streak_start = WallNs();
  if (clock.streak >= kPlayableStreak) {
    std::int64_t expected = 0;
    clock.marks[static_cast<std::size_t>(Milestone::Playable)].compare_exchange_strong(expected, clock.streak_start);
  }
}

std::string Timeline() {
  std::string text;
  auto append = [&text](std::string_view name, double ms) {
    text += fmt::format("{}{} {:.0f} ms", text.empty() ? "" : ", ", name, ms);
  };
  if (const double launcher = LauncherMs(); launcher > 0) append("launcher", launcher);
  for (std::size_t i = 0; i < kMilestoneCount; ++i) {
    if (const std::optional<double> ms = MilestoneMs(static_cast<Milestone>(i))) append(kNames[i], *ms);
  }
  return text;
}

namespace testing {

void ResetStartupClock(std::int64_t process_start, std::int64_t origin) {
  InitStartupClock();
  Clock& clock = TheClock();
  clock.process_start.store(process_start);
  clock.origin.store(origin);
  for (auto& mark : clock.marks) mark.store(0);
  clock.streak = 0;
  clock.streak_start = 0;
}

void SetMark(Milestone milestone, std::int64_t ns) { TheClock().marks[static_cast<std::size_t>(milestone)].store(ns); }

}  // namespace testing
}  // namespace kemlin::platform
