// Blobs in flight or held, their wobble and landing test, and landings handing matter back.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/math/api/maths.h"
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kThird = 1.0 / 3.0;

// How far a wobble of `degree` rings, how fast it is damped and how much stress holds it,
// for a blob of radius r; each 0 where the radius or density leaves it undefined.
struct WobbleMode {
  double omega2 = 0.0;
  double damping = 0.0;
  double threshold = 0.0;
};

WobbleMode ModeOf(int degree, double r, double density, double viscosity, double tension) {
  WobbleMode mode;
  const bool two = degree == 2;
  if (r > 0.0 && density > 0.0) {
    mode.omega2 = (two ? 8.0 : 30.0) * tension / (density * r * r * r);
    mode.damping = 2.0 * ((two ? 5.0 : 14.0) * viscosity) / (density * r * r);
  }
  if (r > 0.0) mode.threshold = (two ? 4.0 : 10.0) * tension / r;
  return mode;
}

}  // namespace

std::array<double, kWobbleCount> WobbleBasis(const Vec3& d) {
  const double x = d.x;
  const double y = d.y;
  const double z = d.z;
  return {
      1.0925484305920792 * x * y,
      1.0925484305920792 * y * z,
      0.31539156525252005 * (3.0 * z * z - 1.0),
      1.0925484305920792 * x * z,
      0.5462742152960396 * (x * x - y * y),
      0.5900435899266435 * y * (3.0 * x * x - y * y),
      2.890611442640554 * x * y * z,
      0.4570457994644658 * y * (5.0 * z * z - 1.0),
      0.3731763325901154 * z * (5.0 * z * z - 3.0),
      0.4570457994644658 * x * (5.0 * z * z - 1.0),
      1.445305721320277 * z * (x * x - y * y),
      0.5900435899266435 * x * (x * x - 3.0 * y * y),
  };
}

double VolumeRadius(std::int64_t mass_mg, double density) {
  if (!(density > 0.0)) return 0.0;
  const double m = static_cast<double>(mass_mg) * 1e-6;
  const double v = 3.0 * m / (kFourPi * density);
  return v > 0.0 ? math::Pow(v, kThird) : 0.0;
}

double ShapeRadius(const FreeBody& body, const Vec3& d) {
  const double r = VolumeRadius(body.mix.Mass(), body.props.density);
  const std::array<double, kWobbleCount> y = WobbleBasis(d);
  double sum = 0.0;
  for (int i = 0; i < kWobbleCount; ++i) sum += body.wobble[i] * y[i];
  return r * (1.0 + sum);
}

void AddZonalWobble(std::array<double, kWobbleCount>& amplitudes, const Vec3& axis, int degree, double amount) {
  const std::array<double, kWobbleCount> y = WobbleBasis(axis);
  const int first = degree == 2 ? 0 : 5;
  const int end = degree == 2 ? 5 : kWobbleCount;
  const double scale = amount * kFourPi / (2.0 * degree + 1.0);
  for (int i = first; i < end; ++i) amplitudes[i] += scale * y[i];
}

bool StepBlob(FreeBody& body, StepContext& ctx) {
  const BodyTuning& t = ctx.tuning;
  const double dt = t.tick_s;
  const double damp = Damping(t);

  // Flight: gravity, and the wand's critically damped spring from the state before the tick.
  Vec3 a{0.0, -t.gravity_m_s2, 0.0};
  if (body.held != 0) {
    const double k = t.hold_stiffness_per_s2;
    a += (body.hold_target - body.position) * k - body.velocity * (2.0 * std::sqrt(k));
  }
  body.velocity = (body.velocity + a * dt) * damp;
  body.position += body.velocity * dt;
  body.spin = body.spin * damp;

  const double rho = body.props.density;
  const double sigma = body.props.surface_tension;
  const double r = VolumeRadius(body.mix.Mass(), rho);

  // A spinning blob flattens about its spin axis.
  std::array<double, kWobbleCount> target{};
  const double spin2 = Dot(body.spin, body.spin);
  if (spin2 > 0.0 && sigma > 0.0) {
    const double s = spin2 * rho * (r * r * r) / (12.0 * sigma);
    AddZonalWobble(target, body.spin / std::sqrt(spin2), 2, -std::min(s, t.max_wobble));
  }

  const WobbleMode modes[2] = {ModeOf(2, r, rho, body.props.viscosity, sigma),
                               ModeOf(3, r, rho, body.props.viscosity, sigma)};
  for (int i = 0; i < kWobbleCount; ++i) {
    ++ctx.report.wobble_updates;
    const WobbleMode& mode = modes[i < 5 ? 0 : 1];
    const double e = body.wobble[i] - target[i];
    if (body.props.yield_stress >= std::fabs(e) * mode.threshold) {
      body.wobble_rate[i] = 0.0;
      continue;
    }
    body.wobble_rate[i] =
        (body.wobble_rate[i] - e * mode.omega2 * dt) / (1.0 + mode.damping * dt + mode.omega2 * dt * dt);
    body.wobble[i] = std::clamp(body.wobble[i] + body.wobble_rate[i] * dt, -t.max_wobble, t.max_wobble);
  }

  const SurfaceHit hit = ctx.surface.Below(body.position.x, body.position.z);
  if (!(hit.height_m >= body.position.y - ShapeRadius(body, Vec3{0.0, -1.0, 0.0}))) return true;
  body.landed_channel = hit.channel;
  body.landed_identity = hit.identity;
  const std::int64_t budget = std::max<std::int64_t>(0, std::int64_t{t.max_particles} - ctx.particles_in_list);
  if (TrySplash(body, t, hit.wet, budget, ctx.report)) return true;
  body.kind = BodyKind::Landing;
  const std::uint32_t ticks = std::max<std::uint32_t>(1, t.landing_ticks);
  body.landing_ticks_left =
      static_cast<std::int32_t>(std::min<std::uint32_t>(ticks, std::numeric_limits<std::int32_t>::max()));
  body.landed_wet = hit.wet;
  body.held = 0;
  return StepLanding(body, ctx);
}

bool StepLanding(FreeBody& body, StepContext& ctx) {
  // A counter at 1 or below hands everything back and ends the landing (a restored state
  // cannot hold one below 1; this keeps a landing from ever outliving its matter).
  const std::int32_t left = body.landing_ticks_left;
  HandBack back;
  back.body = body.id;
  back.position = body.position;
  back.mix = left <= 1 ? TakeAll(body.mix) : TakeShare(body.mix, 1, left);
  back.momentum = body.velocity * (static_cast<double>(back.mix.Mass()) * 1e-6);
  back.wet = body.landed_wet;
  back.channel = body.landed_channel;
  back.identity = body.landed_identity;
  ctx.report.hand_backs.push_back(back);
  if (left > std::numeric_limits<std::int32_t>::min()) body.landing_ticks_left = left - 1;
  body.position += body.velocity * ctx.tuning.tick_s;
  return left > 1;
}

}  // namespace kemlin::matter::body
