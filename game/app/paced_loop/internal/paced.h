#pragma once

// The paced loop driver and the loop it runs.

#include "game/app/api/loop.h"
#include "game/app/paced_loop/internal/loop_services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {

inline constexpr std::int64_t kMinimizedPumpNs = 50'000'000;
inline constexpr std::int64_t kReportFlushNs = 60'000'000'000;
// Frames counted from here on: the first ones measure start-up, not play.
inline constexpr std::uint64_t kFirstCountedFrame = 6;

// Steps `frames` until a step (or, while minimized, an input pump) says the run is over.
void RunPacedLoop(loop::Frames& frames, const LoopServices& services, LoopClock& clock);

// The loop driver the module installs: finds the services of the world it was made for
// when the run starts, then runs the loop on the system clock.
class Paced final : public loop::Driver {
 public:
  explicit Paced(const kecs::world& world) : world_(world.get_world()) {}
  void Run(loop::Frames& frames) override;

 private:
  kecs::world world_;  // a view, owning nothing
};

}  // namespace kemlin::app
