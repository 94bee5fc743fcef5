#include "game/app/startup/internal/boot_timeline.h"

#include "engine/ecs/api/singleton.h"
#include "engine/io/api/io.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/startup_clock.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {

BootTimeline::BootTimeline(kecs::world& world) : world_(&world) {}

void BootTimeline::AfterFrame(std::uint64_t, std::uint64_t) {
  if (logged_) return;
  const auto* state = ecs::FindSingleton<FrameState>(*world_, "::kemlin::app::FrameState");
  const double frame_ms = state != nullptr ? static_cast<double>(state->frame_seconds) * 1000.0 : 0.0;
  const auto* io = ecs::FindSingleton<io::Io>(*world_, "::kemlin::io::Io");
  const bool busy = io != nullptr && io->reader != nullptr && io->reader->Pending() != 0;
  platform::NoteFrame(frame_ms, busy);
  if (!platform::MilestoneMs(platform::Milestone::Playable)) return;
  KEMLIN_LOG_INFO("boot: {}", platform::Timeline());
  logged_ = true;
}

void BootTimeline::EndFrames() {
  if (!logged_) KEMLIN_LOG_INFO("boot: {} (not playable yet)", platform::Timeline());
  logged_ = true;
}

}  // namespace kemlin::app
