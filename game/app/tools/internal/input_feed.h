#pragma once

// Turns a scenario's input spans back into one complete input frame per tick, with the
// pressed and released edges derived from the frame fed before.

#include <cstdint>
#include <memory>

#include "engine/platform/api/input.h"
#include "game/app/replay/api/replay.h"

namespace kemlin::app::tools {

class InputFeed {
 public:
  explicit InputFeed(std::shared_ptr<const Replay> replay);
  // The next tick's frame; after the last span every frame is idle.
  platform::InputFrame Next();

 private:
  std::shared_ptr<const Replay> replay_;
  std::uint64_t span_index_ = 0;
  std::uint32_t span_tick_ = 0;
  platform::InputFrame previous_;
};

}  // namespace kemlin::app::tools
