// Poured streams: the fall from the rim is traced afresh every tick instead of simulated,
// and the poured matter waits in a queue of per-tick parcels until it has had time to fall.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

// Resamples the first `points` entries of `beads` (the traced path, in `position`) to
// `count` beads in place. Bead k takes point k * (points - 1) / (count - 1); walking toward
// the side the indexes move away from reads every point before it is overwritten.
void ResamplePath(std::vector<Bead>& beads, std::size_t points, std::size_t count) {
  const auto point_of = [&](std::size_t k) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(k) * (points - 1) / (count - 1));
  };
  if (beads.size() < count) beads.resize(count);
  if (points >= count) {
    for (std::size_t k = 0; k < count; ++k) beads[k].position = beads[point_of(k)].position;
  } else {
    for (std::size_t k = count; k-- > 0;) beads[k].position = beads[point_of(k)].position;
  }
  beads.resize(count);
  for (Bead& bead : beads) bead.previous = bead.position;
}

}  // namespace

std::uint32_t MakeStream(BodyWorld& world, const BodyTuning& tuning, const MatterProps& props, const Vec3& rim,
                         const Vec3& velocity, std::int64_t amount_mg, std::uint32_t ticks, std::uint16_t source) {
  // next_id 0 means the ids have run out: 0 never names a body.
  if (amount_mg <= 0 || world.bodies.size() >= tuning.max_bodies || world.next_id == 0) return 0;
  FreeBody stream;
  stream.id = world.next_id++;
  stream.kind = BodyKind::Stream;
  stream.props = props;
  stream.drawing = 1;
  stream.draw_left_mg = amount_mg;
  stream.draw_per_tick_mg = std::max<std::int64_t>(1, amount_mg / std::max<std::int64_t>(1, ticks));
  stream.source_index = source;
  stream.position = rim;
  stream.hold_target = rim;
  stream.velocity = velocity;
  world.bodies.push_back(std::move(stream));
  return world.bodies.back().id;
}

bool StepStream(FreeBody& body, StepContext& ctx) {
  const BodyTuning& t = ctx.tuning;
  const double dt = t.tick_s;
  const double g = t.gravity_m_s2;

  if (body.drawing == 1) {
    if (body.draw_left_mg < 1) {
      body.drawing = 0;
    } else {
      const std::int64_t amount = std::min(body.draw_per_tick_mg, body.draw_left_mg);
      ctx.report.draws.push_back(DrawRequest{body.id, body.hold_target, amount});
      body.draw_left_mg -= amount;
    }
  }

  // The trace writes its path into the bead list (whose storage is kept from tick to tick)
  // and resamples it in place.
  const std::uint32_t max_steps = t.max_stream_ticks == 0 ? 1 : t.max_stream_ticks;
  Vec3 p = body.hold_target;
  Vec3 v = body.velocity;
  std::vector<Bead>& path = body.beads;
  path.clear();
  path.push_back(Bead{p, p});
  SurfaceHit hit;
  std::uint32_t steps = 0;
  while (steps < max_steps) {
    p.x = p.x + v.x * dt;
    v.y = v.y - g * dt;
    p.y = p.y + v.y * dt;
    p.z = p.z + v.z * dt;
    ++steps;
    ++ctx.report.trace_steps;
    path.push_back(Bead{p, p});
    hit = ctx.surface.Below(p.x, p.z);
    if (p.y <= hit.height_m) break;
  }
  body.fall_ticks = static_cast<std::int32_t>(steps);
  body.position = p;
  body.landed_wet = hit.wet;
  body.landed_channel = hit.channel;
  body.landed_identity = hit.identity;

  const std::size_t bead_count = t.beads < 3 ? 2 : t.beads;
  ResamplePath(path, path.size(), bead_count);
  body.rest_lengths.assign(bead_count - 1, 0.0);
  body.pinch_times.assign(bead_count - 1, 0.0);

  std::int64_t queued = 0;
  for (std::int64_t parcel : body.parcels) queued += parcel;
  const std::int64_t fresh = body.mix.Mass() - queued;
  if (body.drawing == 1 || fresh > 0) body.parcels.push_back(std::max<std::int64_t>(fresh, 0));

  // While pouring a parcel arrives fall_ticks ticks after it entered; once the pour has
  // stopped the queue drains one parcel per tick.
  std::int64_t arrived = 0;
  std::size_t taken = 0;
  while (taken < body.parcels.size() &&
         (body.parcels.size() - taken > static_cast<std::size_t>(std::max(body.fall_ticks, 0)) ||
          body.drawing == 0)) {
    arrived += body.parcels[taken++];
    if (body.drawing == 0) break;
  }
  body.parcels.erase(body.parcels.begin(), body.parcels.begin() + static_cast<std::ptrdiff_t>(taken));

  const std::int64_t held_mass = body.mix.Mass();
  if (arrived > 0 || (body.parcels.empty() && (held_mass != 0 || body.mix.heat != 0))) {
    const MatterMix share = body.parcels.empty() || arrived >= held_mass ? TakeAll(body.mix)
                                                                         : TakeShare(body.mix, arrived, held_mass);
    const double share_kg = static_cast<double>(share.Mass()) * 1e-6;
    ctx.report.hand_backs.push_back(HandBack{body.id, body.position, share,
                                             Vec3{share_kg * body.velocity.x, share_kg * v.y, share_kg * body.velocity.z},
                                             body.landed_wet, body.landed_channel, body.landed_identity});
  }
  return body.drawing == 1 || !body.parcels.empty();
}

}  // namespace kemlin::matter::body
