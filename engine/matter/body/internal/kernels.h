#pragma once

// The pieces of one solver step, per body kind, and the helpers they share. StepBodies
// (solver.cpp) walks the list and calls StepTether, StepBlob, StepLanding, StepSplash or
// StepStream for each body; each returns whether the body stays in the list. A kernel
// that turns its body into another (a thread's first piece, a gathered splash) replaces
// `body` in place after TakeOver, so the successor keeps the id and the list order; bodies
// that need a new id (a pinched thread's second piece) go to ctx.new_bodies.
//
// Files: solver.cpp and blob.cpp (the walk, blobs, landings, shapes, shares), streams.cpp,
// tethers.cpp, splash.cpp.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/body/api/body_world.h"

namespace kemlin::matter::body {

struct StepContext {
  const BodyTuning& tuning;
  const Surface& surface;
  StepReport& report;
  std::size_t bodies_at_start;         // the list's length when the step began
  std::vector<FreeBody>& new_bodies;   // made this step, ids handed out at its end
  SplashScratch& splash;
  std::vector<double>& lambdas;        // a tether's segment multipliers, reused
  // Splash particles held by bodies of the list, those stepped and those still to step;
  // kept up to date by StepBodies, read by the blob's landing test as the budget's use.
  std::int64_t particles_in_list = 0;
};

// ---- solver.cpp / blob.cpp ----

// The successor of `old` takes over its id, owner, tension scale, draw matter, draw point,
// pending flag and source channel.
void TakeOver(FreeBody& successor, const FreeBody& old);

// Takes num/den of every mass and of the heat of `mix` (each rounded toward zero, in
// 128-bit arithmetic) and returns it with the same matters and count; `mix` keeps the rest.
// den must be above 0 and num at most den.
MatterMix TakeShare(MatterMix& mix, std::int64_t num, std::int64_t den);
// Takes everything: every mass and the heat; `mix` keeps its matters with zero masses.
MatterMix TakeAll(MatterMix& mix);

// 1 / (1 + air_drag_per_s * tick_s).
double Damping(const BodyTuning& tuning);

bool StepBlob(FreeBody& body, StepContext& ctx);
bool StepLanding(FreeBody& body, StepContext& ctx);

// ---- streams.cpp ----

// A new stream at `rim` pouring `amount_mg` over `ticks` (0 counts as 1) from ledger
// channel `source`; its id, or 0 when the amount is not above 0 or max_bodies are held.
std::uint32_t MakeStream(BodyWorld& world, const BodyTuning& tuning, const MatterProps& props, const Vec3& rim,
                         const Vec3& velocity, std::int64_t amount_mg, std::uint32_t ticks, std::uint16_t source);
bool StepStream(FreeBody& body, StepContext& ctx);

// ---- tethers.cpp ----

// A new held tether from `anchor` to `wand` drawing `amount_mg` over `ticks`; its id, or 0
// when max_bodies or max_tethers are held, the amount is not above 0 or beads is below 2.
std::uint32_t MakeTether(BodyWorld& world, const BodyTuning& tuning, const MatterProps& props, const Vec3& anchor,
                         const Vec3& wand, std::int64_t amount_mg, std::uint32_t ticks, double hold_compliance);
// A blob of beads first..last (inclusive) of `tether`, carrying `mix`.
FreeBody BlobFromBeads(const FreeBody& tether, std::size_t first, std::size_t last, const MatterMix& mix,
                       const BodyTuning& tuning);
bool StepTether(FreeBody& body, StepContext& ctx);

// ---- splash.cpp ----

// The splash test of a landing blob: true when it became a splash of at most `budget`
// particles (and posted the impact's hand-back).
bool TrySplash(FreeBody& body, const BodyTuning& tuning, std::uint8_t wet, std::int64_t budget,
               StepReport& report);
// One tick of a splash; a splash that gathers back into a blob is replaced by it in place.
bool StepSplash(FreeBody& body, StepContext& ctx);

}  // namespace kemlin::matter::body
