// Splashes: a blob that lands hard enough breaks into particles on a fixed lattice, which
// move as a small position-based fluid, land by the surface they meet, or gather back into
// a blob once they move together calmly.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/math/api/maths.h"
#include "engine/matter/body/internal/kernels.h"
#include "engine/matter/body/api/splash_fluid.h"

namespace kemlin::matter::body {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSixtyFourPi = 201.06192982974676;
// Cells are clamped here so a particle flung absurdly far cannot overflow the conversion or
// the neighbouring cell's coordinate; distances still decide who is a neighbour.
constexpr double kCellLimit = 4611686018427387904.0;  // 2^62
// Beyond this many spacings in the radius the lattice holds more offsets than any budget.
constexpr double kLatticeLimit = 1099511627776.0;  // 2^40

std::int64_t CellOf(double coordinate, double h) {
  double c = std::floor(coordinate / h);
  if (!(c >= -kCellLimit)) c = -kCellLimit;
  if (!(c <= kCellLimit)) c = kCellLimit;
  return static_cast<std::int64_t>(c);
}

struct CellLess {
  bool operator()(const CellEntry& a, const CellEntry& b) const {
    if (a.cx != b.cx) return a.cx < b.cx;
    if (a.cy != b.cy) return a.cy < b.cy;
    if (a.cz != b.cz) return a.cz < b.cz;
    return a.index < b.index;
  }
};

double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

// The lattice of offsets (i a, j a, k a) inside radius R, walked i, then j, then k
// ascending. Inside one plane the taken rows, and inside one row the taken offsets, form a
// run around 0, since the squared length only grows with |j| and |k|; each run is found
// from an estimate and settled with the exact test, so the walk costs one step per row.
class Lattice {
 public:
  Lattice(double spacing, double radius) : a_(spacing), r2_(radius * radius) {
    n_ = static_cast<std::int64_t>(std::floor(radius / spacing));
  }

  std::int64_t n() const { return n_; }
  bool Inside(std::int64_t i, std::int64_t j, std::int64_t k) const {
    const double x = static_cast<double>(i) * a_;
    const double y = static_cast<double>(j) * a_;
    const double z = static_cast<double>(k) * a_;
    return x * x + y * y + z * z <= r2_;
  }
  // Largest m in 0..n with Inside at (i, j, m) for k, or at (i, m, 0) for j; -1 when none.
  std::int64_t RunOf(std::int64_t i, std::int64_t j, bool along_k) const {
    const auto inside = [&](std::int64_t m) { return along_k ? Inside(i, j, m) : Inside(i, m, 0); };
    if (!inside(0)) return -1;
    const double x = static_cast<double>(i) * a_;
    const double y = along_k ? static_cast<double>(j) * a_ : 0.0;
    const double left = std::max(0.0, r2_ - x * x - y * y);
    std::int64_t m = static_cast<std::int64_t>(std::min(static_cast<double>(n_), std::floor(std::sqrt(left) / a_)));
    while (m < n_ && inside(m + 1)) ++m;
    while (m > 0 && !inside(m)) --m;
    return m;
  }

 private:
  double a_;
  double r2_;
  std::int64_t n_ = 0;
};

// Counts the lattice offsets, stopping as soon as more than `budget` are found.
std::int64_t CountLattice(const Lattice& lattice, std::int64_t budget) {
  std::int64_t taken = 0;
  for (std::int64_t i = -lattice.n(); i <= lattice.n(); ++i) {
    const std::int64_t rows = lattice.RunOf(i, 0, false);
    for (std::int64_t j = -rows; j <= rows; ++j) {
      taken += 2 * lattice.RunOf(i, j, true) + 1;
      if (taken > budget) return taken;
    }
  }
  return taken;
}

}  // namespace

SplashFluid FluidOf(double spacing, double density) {
  SplashFluid f;
  f.h = 2.0 * spacing;
  f.h2 = f.h * f.h;
  f.volume = spacing * spacing * spacing;
  f.mass = density * f.volume;
  f.density = density;
  const double h3 = f.h2 * f.h;
  const double h6 = h3 * h3;
  f.poly6 = 315.0 / (kSixtyFourPi * (h6 * h3));
  f.spiky = f.volume * (-45.0 / (kPi * h6));
  return f;
}

std::uint64_t BuildNeighbours(const std::vector<SplashParticle>& particles, double h, SplashScratch& scratch) {
  const std::size_t count = particles.size();
  const double h2 = h * h;
  std::vector<CellEntry>& cells = scratch.cells;
  cells.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3& p = particles[i].position;
    cells[i] = CellEntry{CellOf(p.x, h), CellOf(p.y, h), CellOf(p.z, h), static_cast<std::uint32_t>(i)};
  }
  std::sort(cells.begin(), cells.end(), CellLess{});
  // The positions in cell order, so a walk over a run of cells reads memory in order.
  std::vector<Vec3>& sorted = scratch.corrections;
  sorted.resize(count);
  for (std::size_t e = 0; e < count; ++e) sorted[e] = particles[cells[e].index].position;

  std::vector<std::uint32_t>& neighbours = scratch.neighbours;
  neighbours.clear();
  scratch.starts.resize(count + 1);
  // The nine column runs depend on the cell alone; particles in a row often share one.
  std::size_t runs[9][2] = {};
  std::int64_t run_cell[3] = {0, 0, 0};
  bool have_runs = false;
  for (std::size_t i = 0; i < count; ++i) {
    scratch.starts[i] = static_cast<std::uint32_t>(neighbours.size());
    const Vec3 p = particles[i].position;
    const std::int64_t cx = CellOf(p.x, h);
    const std::int64_t cy = CellOf(p.y, h);
    const std::int64_t cz = CellOf(p.z, h);
    if (!have_runs || cx != run_cell[0] || cy != run_cell[1] || cz != run_cell[2]) {
      int column = 0;
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy, ++column) {
          const CellEntry low{cx + dx, cy + dy, cz - 1, 0};
          auto e = static_cast<std::size_t>(std::lower_bound(cells.begin(), cells.end(), low, CellLess{}) -
                                            cells.begin());
          runs[column][0] = e;
          while (e < count && cells[e].cx == low.cx && cells[e].cy == low.cy && cells[e].cz <= cz + 1) ++e;
          runs[column][1] = e;
        }
      }
      run_cell[0] = cx;
      run_cell[1] = cy;
      run_cell[2] = cz;
      have_runs = true;
    }
    for (const auto& run : runs) {
      for (std::size_t e = run[0]; e < run[1]; ++e) {
        const Vec3 d = p - sorted[e];
        if (Dot(d, d) < h2 && cells[e].index != i) neighbours.push_back(cells[e].index);
      }
    }
  }
  scratch.starts[count] = static_cast<std::uint32_t>(neighbours.size());
  return neighbours.size();
}

namespace {

// One density pass for particle i over the neighbours `begin..end` (indexes into
// particles): its multiplier.
template <typename Neighbours>
double Lambda(const std::vector<SplashParticle>& particles, std::size_t i, const SplashFluid& f,
              const Neighbours& neighbours) {
  const Vec3& p = particles[i].position;
  double rho = f.mass * f.W(0.0);
  double sum_sq = 0.0;
  Vec3 sum;
  neighbours([&](std::size_t j) {
    const Vec3 d = p - particles[j].position;
    const double r2 = Dot(d, d);
    rho += f.mass * f.W(r2);
    const Vec3 g = d * f.Gradient(std::sqrt(r2));
    sum_sq += Dot(g, g);
    sum += g;
  });
  const double denominator = sum_sq + Dot(sum, sum) + 1e-6;
  return -std::max(rho / f.density - 1.0, 0.0) / denominator;
}

template <typename Neighbours>
Vec3 Correction(const std::vector<SplashParticle>& particles, std::size_t i, const SplashFluid& f,
                const std::vector<double>& lambdas, const Neighbours& neighbours) {
  const Vec3& p = particles[i].position;
  Vec3 delta;
  neighbours([&](std::size_t j) {
    const Vec3 d = p - particles[j].position;
    delta += d * ((lambdas[i] + lambdas[j]) * f.Gradient(std::sqrt(Dot(d, d))));
  });
  return delta;
}

// The passes, with `each(i, visit)` calling visit(j) for every neighbour j of i in order.
template <typename Each>
void Passes(std::vector<SplashParticle>& particles, const SplashFluid& f, std::uint32_t iterations,
            std::vector<double>& lambdas, std::vector<Vec3>& corrections, const Each& each) {
  const std::size_t count = particles.size();
  // Without a rest density or a spacing there is no compression to measure.
  if (!(f.density > 0.0 && f.h > 0.0)) return;
  lambdas.resize(count);
  corrections.resize(count);
  for (std::uint32_t pass = 0; pass < iterations; ++pass) {
    for (std::size_t i = 0; i < count; ++i) {
      lambdas[i] = Lambda(particles, i, f, [&](const auto& visit) { each(i, visit); });
    }
    for (std::size_t i = 0; i < count; ++i) {
      corrections[i] = Correction(particles, i, f, lambdas, [&](const auto& visit) { each(i, visit); });
    }
    for (std::size_t i = 0; i < count; ++i) particles[i].position += corrections[i];
  }
}

}  // namespace

void DensityPasses(std::vector<SplashParticle>& particles, const SplashFluid& f, std::uint32_t iterations,
                   SplashScratch& scratch, std::vector<double>& gradients) {
  const std::size_t count = particles.size();
  if (!(f.density > 0.0 && f.h > 0.0)) return;
  const std::vector<std::uint32_t>& neighbours = scratch.neighbours;
  const std::vector<std::uint32_t>& starts = scratch.starts;
  std::vector<double>& lambdas = scratch.lambdas;
  std::vector<Vec3>& corrections = scratch.corrections;
  lambdas.resize(count);
  corrections.resize(count);
  gradients.resize(neighbours.size());
  for (std::uint32_t pass = 0; pass < iterations; ++pass) {
    // The same sums as Lambda and Correction; nothing moves between the two sweeps, so
    // the second reuses each pair's gradient factor.
    for (std::size_t i = 0; i < count; ++i) {
      const Vec3& p = particles[i].position;
      double rho = f.mass * f.W(0.0);
      double sum_sq = 0.0;
      Vec3 sum;
      for (std::uint32_t e = starts[i]; e < starts[i + 1]; ++e) {
        const Vec3 d = p - particles[neighbours[e]].position;
        const double r2 = Dot(d, d);
        rho += f.mass * f.W(r2);
        gradients[e] = f.Gradient(std::sqrt(r2));
        const Vec3 g = d * gradients[e];
        sum_sq += Dot(g, g);
        sum += g;
      }
      lambdas[i] = -std::max(rho / f.density - 1.0, 0.0) / (sum_sq + Dot(sum, sum) + 1e-6);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Vec3& p = particles[i].position;
      Vec3 delta;
      for (std::uint32_t e = starts[i]; e < starts[i + 1]; ++e) {
        const std::uint32_t j = neighbours[e];
        delta += (p - particles[j].position) * ((lambdas[i] + lambdas[j]) * gradients[e]);
      }
      corrections[i] = delta;
    }
    for (std::size_t i = 0; i < count; ++i) particles[i].position += corrections[i];
  }
}

void DensityPassesAllPairs(std::vector<SplashParticle>& particles, const SplashFluid& fluid,
                           std::uint32_t iterations, std::vector<Vec3>& start, std::vector<double>& lambdas,
                           std::vector<Vec3>& corrections) {
  const std::size_t count = particles.size();
  start.resize(count);
  for (std::size_t i = 0; i < count; ++i) start[i] = particles[i].position;
  Passes(particles, fluid, iterations, lambdas, corrections, [&](std::size_t i, const auto& visit) {
    const Vec3& p = start[i];
    for (std::size_t j = 0; j < count; ++j) {
      const Vec3 d = p - start[j];
      if (Dot(d, d) < fluid.h2 && j != i) visit(j);
    }
  });
}

bool TrySplash(FreeBody& body, const BodyTuning& tuning, std::uint8_t wet, std::int64_t budget,
               StepReport& report) {
  const double rho = body.props.density;
  const double mu = body.props.viscosity;
  const double sigma = body.props.surface_tension;
  const double a = tuning.particle_spacing_m;
  const double w = -body.velocity.y;
  if (!(w > 0.0) || !(a > 0.0)) return false;

  const std::int64_t total_mg = body.mix.Mass();
  const double radius = VolumeRadius(total_mg, rho);
  const double diameter = 2.0 * radius;
  const double reynolds = mu > 0.0 ? rho * w * diameter / mu : 0.0;
  double k_splash = 0.0;
  if (sigma > 0.0 && radius > 0.0 && mu > 0.0) {
    const double weber = rho * (w * w) * diameter / sigma;
    k_splash = std::sqrt(weber) * math::Pow(reynolds, 0.25);
  }
  if (!(k_splash > tuning.splash_threshold && reynolds > tuning.splash_min_reynolds)) return false;

  // A radius of that many spacings holds more offsets than any budget could allow.
  if (!(radius / a < kLatticeLimit)) return false;
  const Lattice lattice(a, radius);
  const std::int64_t count = CountLattice(lattice, budget);
  if (count < 8 || count > budget) return false;

  const double s = tuning.spray;
  const Vec3 centre = body.position;
  const Vec3 v = body.velocity;
  const std::int64_t each_mg = total_mg / count;
  const std::int64_t extra = total_mg % count;
  const double particle_kg = static_cast<double>(total_mg) / static_cast<double>(count) / 1e6;
  Vec3 thrown;
  std::vector<SplashParticle>& particles = body.particles;
  particles.clear();
  particles.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = -lattice.n(); i <= lattice.n(); ++i) {
    const std::int64_t rows = lattice.RunOf(i, 0, false);
    for (std::int64_t j = -rows; j <= rows; ++j) {
      const std::int64_t run = lattice.RunOf(i, j, true);
      for (std::int64_t k = -run; k <= run; ++k) {
        const Vec3 q{static_cast<double>(i) * a, static_cast<double>(j) * a, static_cast<double>(k) * a};
        // The blob's fall turns into an upward throw, from 0 at its bottom to s w at its
        // top, spreading out radially; its horizontal velocity carries over.
        const Vec3 velocity{v.x + s * w * q.x / radius, 0.5 * s * w * (q.y / radius + 1.0), v.z + s * w * q.z / radius};
        const Vec3 position = centre + q;
        const auto index = static_cast<std::int64_t>(particles.size());
        particles.push_back(SplashParticle{position, position - velocity * tuning.tick_s,
                                           each_mg + (index < extra ? 1 : 0)});
        thrown += velocity * particle_kg;
      }
    }
  }

  const double body_kg = static_cast<double>(total_mg) * 1e-6;
  report.hand_backs.push_back(
      HandBack{body.id, body.position, MatterMix{}, v * body_kg - thrown, wet, body.landed_channel, body.landed_identity});
  body.kind = BodyKind::Splash;
  body.calm_ticks = 0;
  body.wobble = {};
  body.wobble_rate = {};
  ++report.splashes;
  return true;
}

bool StepSplash(FreeBody& body, StepContext& ctx) {
  const BodyTuning& t = ctx.tuning;
  const double dt = t.tick_s;
  const SplashFluid fluid = FluidOf(t.particle_spacing_m, body.props.density);
  SplashScratch& scratch = ctx.splash;
  std::vector<SplashParticle>& particles = body.particles;
  const std::size_t count = particles.size();
  ctx.report.particles_stepped += count;

  const double predict_scale = dt * (1.0 + t.air_drag_per_s * dt);
  for (SplashParticle& particle : particles) {
    Vec3 v = (particle.position - particle.previous) / predict_scale;
    v.y -= t.gravity_m_s2 * dt;
    particle.previous = particle.position;
    particle.position = particle.position + v * dt;
  }

  ctx.report.neighbour_pairs += BuildNeighbours(particles, fluid.h, scratch);
  // The tethers' multipliers are free outside a tether's tick: they hold the pairs' factors.
  DensityPasses(particles, fluid, t.particle_iterations, scratch, ctx.lambdas);

  // XSPH: each velocity moves toward its neighbours'. The smoothed velocities go to
  // `corrections`, free again after the passes.
  std::vector<Vec3>& velocities = scratch.velocities;
  std::vector<Vec3>& smoothed = scratch.corrections;
  velocities.resize(count);
  smoothed.resize(count);
  for (std::size_t i = 0; i < count; ++i) velocities[i] = (particles[i].position - particles[i].previous) / dt;
  Vec3 mean_velocity;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3& p = particles[i].position;
    Vec3 sum;
    for (std::uint32_t e = scratch.starts[i]; e < scratch.starts[i + 1]; ++e) {
      const std::uint32_t j = scratch.neighbours[e];
      const Vec3 d = p - particles[j].position;
      sum += (velocities[j] - velocities[i]) * (fluid.W(Dot(d, d)) * fluid.volume);
    }
    smoothed[i] = velocities[i] + sum * t.particle_viscosity;
    particles[i].previous = p - smoothed[i] * dt;
    mean_velocity += smoothed[i];
  }
  if (count > 0) mean_velocity = mean_velocity / static_cast<double>(count);

  // Landing, grouped by the surface met; the survivors close up in order.
  std::vector<LandingGroup>& groups = scratch.groups;
  groups.clear();
  std::int64_t flying_mg = 0;
  Vec3 flying_position;
  Vec3 flying_velocity;
  std::size_t flying = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const SplashParticle particle = particles[i];
    const SurfaceHit hit = ctx.surface.Below(particle.position.x, particle.position.z);
    if (particle.position.y > hit.height_m) {
      flying_mg += particle.mass_mg;
      flying_position += particle.position;
      flying_velocity += smoothed[i];
      particles[flying++] = particle;
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const LandingGroup& g) {
      return g.hit.wet == hit.wet && g.hit.channel == hit.channel && g.hit.identity == hit.identity;
    });
    if (group == groups.end()) group = groups.insert(groups.end(), LandingGroup{hit, 0, {}, {}});
    group->mass_mg += particle.mass_mg;
    group->mass_position += particle.position * static_cast<double>(particle.mass_mg);
    group->momentum += smoothed[i] * (static_cast<double>(particle.mass_mg) * 1e-6);
  }
  particles.resize(flying);
  std::sort(groups.begin(), groups.end(), [](const LandingGroup& a, const LandingGroup& b) {
    if (a.hit.channel != b.hit.channel) return a.hit.channel < b.hit.channel;
    if (a.hit.identity.hi != b.hit.identity.hi) return a.hit.identity.hi < b.hit.identity.hi;
    if (a.hit.identity.lo != b.hit.identity.lo) return a.hit.identity.lo < b.hit.identity.lo;
    return a.hit.wet < b.hit.wet;
  });

  std::int64_t left_mg = flying_mg;
  for (const LandingGroup& group : groups) left_mg += group.mass_mg;
  for (const LandingGroup& group : groups) {
    const std::int64_t g = group.mass_mg;
    if (g <= 0) continue;
    MatterMix share;
    if (g >= left_mg) {
      share = TakeAll(body.mix);
    } else if (left_mg >= 1) {
      share = TakeShare(body.mix, g, left_mg);
    }
    ctx.report.hand_backs.push_back(HandBack{body.id, group.mass_position / static_cast<double>(g), share,
                                             group.momentum, group.hit.wet, group.hit.channel, group.hit.identity});
    left_mg -= g;
  }

  if (flying == 0) {
    // Particles that carried no mass can leave matter behind; it goes with the last
    // particles rather than vanish with the splash.
    if (body.mix.Mass() != 0 || body.mix.heat != 0) {
      const LandingGroup* last = groups.empty() ? nullptr : &groups.back();
      const Vec3 at = last != nullptr && last->mass_mg > 0 ? last->mass_position / static_cast<double>(last->mass_mg)
                                                           : body.position;
      const SurfaceHit hit = last != nullptr ? last->hit
                                             : SurfaceHit{0.0, body.landed_wet, body.landed_channel, body.landed_identity};
      ctx.report.hand_backs.push_back(HandBack{body.id, at, TakeAll(body.mix), {}, hit.wet, hit.channel, hit.identity});
    }
    return false;
  }

  bool calm = true;
  for (const SplashParticle& particle : particles) {
    calm = calm && Length((particle.position - particle.previous) / dt - mean_velocity) <= t.calm_speed_m_s;
  }
  body.calm_ticks = calm ? body.calm_ticks + 1 : 0;
  if (calm && body.calm_ticks >= t.calm_ticks) {
    FreeBody blob;
    blob.kind = BodyKind::Blob;
    blob.props = body.props;
    blob.mix = body.mix;
    blob.position = flying_position / static_cast<double>(flying);
    blob.velocity = flying_velocity / static_cast<double>(flying);
    TakeOver(blob, body);
    body = std::move(blob);
    ++ctx.report.blobs_made;
  }
  return true;
}

}  // namespace kemlin::matter::body
