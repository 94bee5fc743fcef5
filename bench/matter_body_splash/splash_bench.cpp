// A 1,024-particle splash: its neighbour grid and density passes beside the same passes
// over every pair of particles, which give the same sums in another order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/matter/body/api/splash_fluid.h"

namespace {

using namespace kemlin::matter::body;

constexpr double kSpacing = 0.025;
constexpr std::uint32_t kPasses = 3;

// 16 x 8 x 8 particles squeezed to 0.9 of the rest spacing, each nudged off the lattice,
// so every pass has compression to correct.
const std::vector<SplashParticle>& Splash() {
  static const std::vector<SplashParticle> particles = [] {
    std::vector<SplashParticle> ps;
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    const auto jitter = [&] {
      h = h * 6364136223846793005ull + 1442695040888963407ull;
      return (static_cast<double>(h >> 11) / 9007199254740992.0 - 0.5) * 0.1 * kSpacing;
    };
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
          const Vec3 p{i * 0.9 * kSpacing + jitter(), 3.0 + j * 0.9 * kSpacing + jitter(), k * 0.9 * kSpacing + jitter()};
          ps.push_back(SplashParticle{p, p, 4});
        }
      }
    }
    return ps;
  }();
  return particles;
}

const SplashFluid& Fluid() {
  static const SplashFluid fluid = FluidOf(kSpacing, 1000.0);
  return fluid;
}

void BM_SplashNeighbourLists(benchmark::State& state) {
  std::vector<SplashParticle> particles = Splash();
  SplashScratch scratch;
  std::vector<double> gradients;
  std::uint64_t pairs = 0;
  for (auto _ : state) {
    std::copy(Splash().begin(), Splash().end(), particles.begin());
    pairs = BuildNeighbours(particles, Fluid().h, scratch);
    DensityPasses(particles, Fluid(), kPasses, scratch, gradients);
    benchmark::DoNotOptimize(particles.data());
  }
  state.counters["particles"] = static_cast<double>(particles.size());
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_SplashNeighbourLists)->Unit(benchmark::kMicrosecond);

void BM_SplashAllPairs(benchmark::State& state) {
  std::vector<SplashParticle> particles = Splash();
  std::vector<Vec3> start;
  std::vector<double> lambdas;
  std::vector<Vec3> corrections;
  for (auto _ : state) {
    std::copy(Splash().begin(), Splash().end(), particles.begin());
    DensityPassesAllPairs(particles, Fluid(), kPasses, start, lambdas, corrections);
    benchmark::DoNotOptimize(particles.data());
  }
  // How far the two orders of summing end up apart.
  std::vector<SplashParticle> listed = Splash();
  SplashScratch scratch;
  BuildNeighbours(listed, Fluid().h, scratch);
  std::vector<double> gradients;
  DensityPasses(listed, Fluid(), kPasses, scratch, gradients);
  double apart = 0.0, moved = 0.0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Vec3 d = listed[i].position - particles[i].position;
    const Vec3 m = listed[i].position - Splash()[i].position;
    apart = std::max(apart, std::sqrt(Dot(d, d)));
    moved = std::max(moved, std::sqrt(Dot(m, m)));
  }
  state.counters["particles"] = static_cast<double>(particles.size());
  state.counters["max_apart_m"] = apart;
  state.counters["max_moved_m"] = moved;
}
BENCHMARK(BM_SplashAllPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
