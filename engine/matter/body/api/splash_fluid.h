#pragma once

// The particle fluid of a splash: the neighbour grid and the density passes of the splash
// step, open to the splash benchmark and its tests.

#include <cstdint>
#include <vector>

#include "engine/matter/body/api/body_world.h"

namespace kemlin::matter::body {

// Kernel constants of a splash with particle spacing `a` and rest density `density`.
struct SplashFluid {
  double h = 0.0;             // smoothing radius, 2a
  double h2 = 0.0;
  double volume = 0.0;        // a^3
  double mass = 0.0;          // density * a^3, the mass a particle counts with
  double density = 0.0;
  double poly6 = 0.0;         // 315 / (64 pi h^9)
  double spiky = 0.0;         // a^3 * -45 / (pi h^6)

  double W(double r2) const {
    if (!(r2 < h2)) return 0.0;
    const double d = h2 - r2;
    return poly6 * (d * d * d);
  }
  // The spiky gradient's factor on (p_i - p_j) at distance r; 0 at r = 0 and from h on.
  double Gradient(double r) const {
    if (!(r < h) || r == 0.0) return 0.0;
    return spiky * ((h - r) * (h - r)) / r;
  }
};

SplashFluid FluidOf(double spacing, double density);

// Sorts the particles into cells of side h (by cell x, y, z, then index) and builds every
// particle's neighbours closer than h into scratch.neighbours / scratch.starts, each list
// in cell order. Returns the number of entries. Uses scratch.corrections as working space.
std::uint64_t BuildNeighbours(const std::vector<SplashParticle>& particles, double h, SplashScratch& scratch);

// `iterations` density passes over the neighbour lists: only compression is corrected, and
// every correction of a pass is computed before any is applied. `gradients` holds one
// factor per neighbour entry during a pass.
void DensityPasses(std::vector<SplashParticle>& particles, const SplashFluid& fluid, std::uint32_t iterations,
                   SplashScratch& scratch, std::vector<double>& gradients);

// The same passes over every pair of particles, in index order, with the pairs closer than h
// before the passes (kept in `start`): the reference the neighbour lists are measured against.
void DensityPassesAllPairs(std::vector<SplashParticle>& particles, const SplashFluid& fluid,
                           std::uint32_t iterations, std::vector<Vec3>& start, std::vector<double>& lambdas,
                           std::vector<Vec3>& corrections);

}  // namespace kemlin::matter::body
