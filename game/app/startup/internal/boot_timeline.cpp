#include "game/app/startup/internal/boot_timeline.h"

#include "engine/io/api/io.h"
#include "engine/log/api/log.h"
#include "game/app/plugins/internal/world_lookup.h"
#include "game/app/startup/api/startup_clock.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {

BootTimeline::BootTimeline(kecs::world& world) : world_(&world) {}

void BootTimeline::AfterFrame(std::uint64_t, std::uint64_t) {
  if (logged_) return;
  const auto* state = plugin::FindSingleton<FrameState>(*world_, "::kemlin::app::FrameState");
  const double frame_ms = state != nullptr ? static_cast<double>(state->frame_seconds) * 1000.0 : 0.0;
  const auto* io = plugin::FindSingleton<io::Io>(*world_, "::kemlin::io::Io");
  const bool busy = io != nullptr && io->reader != nullptr && io->reader->Pending() != 0;
  NoteFrame(frame_ms, busy);
  if (!MilestoneMs(Milestone::Playable)) return;
  KEMLIN_LOG_INFO("boot: {}", Timeline());
  logged_ = true;
}

void BootTimeline::EndFrames() {
  if (!logged_) KEMLIN_LOG_INFO("boot: {} (not playable yet)", Timeline());
  logged_ = true;
}

}  // namespace kemlin::app
