// One solver step over the body list, and the share arithmetic every kind uses.

#include <utility>

#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

std::int64_t Part(std::int64_t value, std::int64_t num, std::int64_t den) {
  return static_cast<std::int64_t>(static_cast<__int128>(value) * num / den);
}

std::int64_t ParticlesOf(const std::vector<FreeBody>& bodies) {
  std::int64_t total = 0;
  for (const FreeBody& body : bodies) total += static_cast<std::int64_t>(body.particles.size());
  return total;
}

}  // namespace

void StepReport::Clear() {
  draws.clear();
  hand_backs.clear();
  projections = 0;
  wobble_updates = 0;
  neighbour_pairs = 0;
  particles_stepped = 0;
  bodies_stepped = 0;
  trace_steps = 0;
  thread_events = 0;
  blobs_made = 0;
  splashes = 0;
}

void TakeOver(FreeBody& successor, const FreeBody& old) {
  successor.id = old.id;
  successor.owner = old.owner;
  successor.tension_scale = old.tension_scale;
  successor.draw_matter = old.draw_matter;
  successor.draw_point_mm = old.draw_point_mm;
  successor.pending = old.pending;
  successor.source_index = old.source_index;
}

MatterMix TakeShare(MatterMix& mix, std::int64_t num, std::int64_t den) {
  MatterMix share;
  share.matter = mix.matter;
  share.count = mix.count;
  for (std::uint8_t i = 0; i < mix.count && i < 4; ++i) {
    share.mass_mg[i] = Part(mix.mass_mg[i], num, den);
    mix.mass_mg[i] -= share.mass_mg[i];
  }
  share.heat = Part(mix.heat, num, den);
  mix.heat -= share.heat;
  return share;
}

MatterMix TakeAll(MatterMix& mix) {
  MatterMix share;
  share.matter = mix.matter;
  share.count = mix.count;
  share.mass_mg = mix.mass_mg;
  share.heat = mix.heat;
  mix.mass_mg = {};
  mix.heat = 0;
  return share;
}

double Damping(const BodyTuning& tuning) { return 1.0 / (1.0 + tuning.air_drag_per_s * tuning.tick_s); }

void StepBodies(StepReport& report, BodyWorld& world, const BodyTuning& tuning, const Surface& surface) {
  report.Clear();
  SolverScratch& scratch = world.scratch;
  std::vector<FreeBody>& output = scratch.output;
  output.clear();
  output.reserve(world.bodies.size());
  scratch.new_bodies.clear();
  StepContext ctx{tuning, surface, report, world.bodies.size(), scratch.new_bodies, scratch.splash, scratch.lambdas};
  // The particle budget counts every splash particle of the list, stepped or not.
  ctx.particles_in_list = ParticlesOf(world.bodies);

  for (FreeBody& body : world.bodies) {
    ++report.bodies_stepped;
    const auto before = static_cast<std::int64_t>(body.particles.size());
    bool stays = true;
    switch (body.kind) {
      case BodyKind::Tether: stays = StepTether(body, ctx); break;
      case BodyKind::Blob: stays = StepBlob(body, ctx); break;
      case BodyKind::Landing: stays = StepLanding(body, ctx); break;
      case BodyKind::Splash: stays = StepSplash(body, ctx); break;
      case BodyKind::Stream: stays = StepStream(body, ctx); break;
    }
    ctx.particles_in_list += (stays ? static_cast<std::int64_t>(body.particles.size()) : 0) - before;
    if (stays) output.push_back(std::move(body));
  }
  for (FreeBody& made : scratch.new_bodies) {
    made.id = world.next_id++;
    output.push_back(std::move(made));
  }
  scratch.new_bodies.clear();
  world.bodies.swap(output);
  output.clear();
  ++world.step;
}

}  // namespace kemlin::matter::body
