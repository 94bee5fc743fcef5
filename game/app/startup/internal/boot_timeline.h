#pragma once

// The run tool that logs the boot line once: "boot: <timeline>" when the game became
// playable during the frames, else "boot: <timeline> (not playable yet)" after them.

#include "game/app/api/loop.h"

namespace kecs {
class world;
}

namespace kemlin::app {

class BootTimeline final : public loop::Tool {
 public:
  explicit BootTimeline(kecs::world& world);
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames) override;
  void EndFrames() override;

 private:
  kecs::world* world_;
  bool logged_ = false;
};

}  // namespace kemlin::app
