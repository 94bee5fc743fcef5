// Tethers: a chain of beads held between a source and the wand, integrated position-based
// (Verlet, then compliant length constraints), shortened by surface tension, and broken
// into blobs once it is let go.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/math/api/maths.h"
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;
constexpr double kThird = 1.0 / 3.0;

double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

// One compliant distance constraint between two beads; returns the multiplier's change.
void ProjectSegment(Bead& a, Bead& b, double wa, double wb, double rest, double alpha, double& lambda) {
  const Vec3 d = b.position - a.position;
  const double length = Length(d);
  if (length == 0.0) return;
  const double delta = (-(length - rest) - alpha * lambda) / (wa + wb + alpha);
  lambda += delta;
  const Vec3 unit = d / length;
  a.position -= unit * (wa * delta);
  b.position += unit * (wb * delta);
}

// Index of the segment to cut, or n when none is due. Updates every segment's pinch time.
std::size_t PinchSegment(FreeBody& body, const BodyTuning& t, double volume) {
  const double rho = body.props.density;
  const double mu = body.props.viscosity;
  const double sigma = body.props.surface_tension;
  const std::size_t n = body.beads.size() - 1;
  std::size_t cut = n;
  double best = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double length = Length(body.beads[j + 1].position - body.beads[j].position);
    double r = 0.0;
    if (length > 0.0 && volume > 0.0 && sigma > 0.0) r = std::sqrt(volume / (kPi * length));
    if (!(r > 0.0 && length / r > t.pinch_aspect)) {
      body.pinch_times[j] = 0.0;
      continue;
    }
    body.pinch_times[j] += t.tick_s;
    if (j == 0) continue;
    const double capillary = std::max(r * mu / sigma, std::sqrt(rho * (r * r * r) / sigma));
    const double q = body.pinch_times[j] / (t.pinch_capillary_times * capillary);
    // Each piece keeps at least two beads; the first of equal ratios wins.
    if (q >= 1.0 && j + 2 < body.beads.size() && (cut == n || q > best)) {
      cut = j;
      best = q;
    }
  }
  return cut;
}

bool Touching(const FreeBody& body, const Surface& surface) {
  for (const Bead& bead : body.beads) {
    if (bead.position.y <= surface.Below(bead.position.x, bead.position.z).height_m) return true;
  }
  return false;
}

}  // namespace

std::uint32_t MakeTether(BodyWorld& world, const BodyTuning& tuning, const MatterProps& props, const Vec3& anchor,
                         const Vec3& wand, std::int64_t amount_mg, std::uint32_t ticks, double hold_compliance) {
  if (world.bodies.size() >= tuning.max_bodies || amount_mg <= 0 || tuning.beads < 2 || world.next_id == 0) {
    return 0;
  }
  std::size_t tethers = 0;
  for (const FreeBody& body : world.bodies) tethers += body.kind == BodyKind::Tether ? 1 : 0;
  if (tethers >= tuning.max_tethers) return 0;

  const std::uint32_t count = tuning.beads;
  const double segments = static_cast<double>(count - 1);
  const Vec3 span = wand - anchor;
  FreeBody tether;
  tether.id = world.next_id++;
  tether.kind = BodyKind::Tether;
  tether.props = props;
  tether.beads.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Vec3 at = anchor + span * static_cast<double>(i) / segments;
    tether.beads[i] = Bead{at, at};
  }
  tether.rest_lengths.assign(count - 1, Length(span) / segments);
  tether.pinch_times.assign(count - 1, 0.0);
  tether.drawing = 1;
  tether.draw_left_mg = amount_mg;
  tether.draw_per_tick_mg = std::max<std::int64_t>(1, amount_mg / std::max<std::int64_t>(1, ticks));
  tether.held = 1;
  tether.hold_target = wand;
  tether.hold_compliance = hold_compliance;
  world.bodies.push_back(std::move(tether));
  return world.bodies.back().id;
}

FreeBody BlobFromBeads(const FreeBody& tether, std::size_t first, std::size_t last, const MatterMix& mix,
                       const BodyTuning& tuning) {
  FreeBody blob;
  blob.kind = BodyKind::Blob;
  blob.props = tether.props;
  blob.mix = mix;
  if (first > last || last >= tether.beads.size()) return blob;

  const double dt = tuning.tick_s;
  const double k = static_cast<double>(last - first + 1);
  Vec3 position;
  Vec3 velocity;
  for (std::size_t i = first; i <= last; ++i) {
    const Bead& bead = tether.beads[i];
    position += bead.position;
    velocity += (bead.position - bead.previous) / dt;
  }
  blob.position = position / k;
  blob.velocity = velocity / k;

  const double rho = tether.props.density;
  if (rho <= 0.0) return blob;
  const double m = static_cast<double>(mix.Mass()) * 1e-6;
  const double r = VolumeRadius(mix.Mass(), rho);
  if (!(m > 0.0 && r > 0.0)) return blob;

  // Angular momentum of the beads about their mean, over a solid sphere's moment of inertia.
  Vec3 angular;
  const double bead_mass = m / k;
  for (std::size_t i = first; i <= last; ++i) {
    const Bead& bead = tether.beads[i];
    const Vec3 v = (bead.position - bead.previous) / dt;
    angular += Cross(bead.position - blob.position, (v - blob.velocity) * bead_mass);
  }
  blob.spin = angular / (0.4 * m * (r * r));

  // The blob starts stretched along the piece of thread it came from.
  const Vec3 extent = tether.beads[last].position - tether.beads[first].position;
  const double extent2 = Dot(extent, extent);
  if (extent2 > 0.0) {
    const double length = std::sqrt(extent2);
    const double s = std::max(1.0, length / (2.0 * r));
    const double amount = (s - 1.0) / (0.5 * s + 1.0);
    AddZonalWobble(blob.wobble, extent / length, 2, std::min(amount, tuning.max_wobble));
  }
  return blob;
}

bool StepTether(FreeBody& body, StepContext& ctx) {
  const BodyTuning& t = ctx.tuning;
  const std::size_t count = body.beads.size();
  // A thread needs two beads and one rest length and pinch time per segment.
  if (count < 2 || body.rest_lengths.size() != count - 1 || body.pinch_times.size() != count - 1) return true;
  const std::size_t n = count - 1;
  const double dt = t.tick_s;
  const double damp = Damping(t);
  const double rho = body.props.density;
  const double mu = body.props.viscosity;
  const double sigma = body.props.surface_tension;

  if (body.drawing == 1) {
    if (body.draw_left_mg < 1) {
      body.drawing = 0;
      ++ctx.report.thread_events;
    } else {
      const std::int64_t amount = std::min(body.draw_per_tick_mg, body.draw_left_mg);
      ctx.report.draws.push_back(DrawRequest{body.id, body.beads[0].position, amount});
      body.draw_left_mg -= amount;
    }
  }
  const bool drawing = body.drawing == 1;

  // Verlet; while drawing, the anchor bead stays where it is.
  const Vec3 fall{0.0, -t.gravity_m_s2 * (dt * dt), 0.0};
  for (std::size_t i = 0; i < count; ++i) {
    Bead& bead = body.beads[i];
    if (i == 0 && drawing) {
      bead.previous = bead.position;
      continue;
    }
    const Vec3 old = bead.position;
    bead.position = bead.position + (bead.position - bead.previous) * damp + fall;
    bead.previous = old;
  }

  // Surface tension shortens each segment at the lesser of the visco-capillary and the
  // inertial capillary speed, down to the diameter of a sphere of the segment's volume.
  const double m = static_cast<double>(body.mix.Mass()) * 1e-6;
  const double volume = rho > 0.0 ? m / rho / static_cast<double>(n) : 0.0;
  const double diameter = 2.0 * math::Pow(std::max(0.0, 3.0 * volume / kFourPi), kThird);
  for (std::size_t j = 0; j < n; ++j) {
    const double length = Length(body.beads[j + 1].position - body.beads[j].position);
    if (volume <= 0.0 || length == 0.0) {
      body.rest_lengths[j] = length;
      continue;
    }
    const double r = std::sqrt(volume / (kPi * length));
    const double speed = std::min(sigma / std::max(1e-9, mu), std::sqrt(2.0 * sigma / (rho * r)));
    body.rest_lengths[j] = std::max(length - speed * dt, diameter);
  }

  const double w = 1.0 / std::max(1e-6, m / static_cast<double>(count));
  const double alpha = t.stretch_compliance / std::max(1e-6, mu) / (dt * dt);
  const double hold_alpha = body.hold_compliance / (dt * dt);
  std::vector<double>& lambdas = ctx.lambdas;
  lambdas.assign(n, 0.0);
  double hold_lambda[3] = {0.0, 0.0, 0.0};
  for (std::uint32_t pass = 0; pass < t.iterations; ++pass) {
    ProjectSegment(body.beads[0], body.beads[1], drawing ? 0.0 : w, w, body.rest_lengths[0], alpha, lambdas[0]);
    for (std::size_t j = 1; j < n; ++j) {
      ProjectSegment(body.beads[j], body.beads[j + 1], w, w, body.rest_lengths[j], alpha, lambdas[j]);
    }
    ctx.report.projections += n;
    if (body.held == 1) {
      Vec3& p = body.beads[n].position;
      double* axes[3] = {&p.x, &p.y, &p.z};
      const double target[3] = {body.hold_target.x, body.hold_target.y, body.hold_target.z};
      for (int a = 0; a < 3; ++a) {
        const double delta = (-(*axes[a] - target[a]) - hold_alpha * hold_lambda[a]) / (hold_alpha + w);
        *axes[a] += w * delta;
        hold_lambda[a] += delta;
      }
      ++ctx.report.projections;
    }
  }

  if (drawing) return true;

  bool contracted = true;
  for (double rest : body.rest_lengths) contracted = contracted && rest <= diameter;
  const bool room = ctx.bodies_at_start + ctx.new_bodies.size() < t.max_bodies;

  std::size_t cut = n;
  if (room && body.held == 0) cut = PinchSegment(body, t, volume);
  if (cut < n) {
    MatterMix rest = body.mix;
    const MatterMix first_share =
        TakeShare(rest, static_cast<std::int64_t>(cut + 1), static_cast<std::int64_t>(count));
    FreeBody first = BlobFromBeads(body, 0, cut, first_share, t);
    ctx.new_bodies.push_back(BlobFromBeads(body, cut + 1, n, rest, t));
    ++ctx.report.thread_events;
    ctx.report.blobs_made += 2;
    TakeOver(first, body);
    body = std::move(first);
    return true;
  }
  if (contracted || Touching(body, ctx.surface) || (!room && body.held == 0)) {
    FreeBody whole = BlobFromBeads(body, 0, n, body.mix, t);
    whole.held = body.held;
    whole.hold_target = body.hold_target;
    ++ctx.report.blobs_made;
    TakeOver(whole, body);
    body = std::move(whole);
  }
  return true;
}

}  // namespace kemlin::matter::body
