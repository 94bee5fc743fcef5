// BuildCave of the demo cave (field, brick meshes with the lip filter, collider, terrain
// cut and air columns) beside the mesher's own floor: SampleBricks plus ExtractMesh over
// the same bricks of the same field in the same run. Target: at most 1.5 times the floor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/procgen/api/volume.h"
#include "game/caves/api/cave_build.h"

namespace {

using kemlin::caves::BuildInput;

// The demo cave (seed 0xc4fe5eed, heading 135) over gently rolling ground.
const BuildInput& DemoInput() {
  static const BuildInput input = [] {
    BuildInput in;
    in.plan = kemlin::caves::PlanCave(0xc4fe5eed, 135.0f, 0, 0);
    const auto& plan = in.plan;
    in.patch.x0 = std::floor(plan.lo[0] - 4.0f);
    in.patch.z0 = std::floor(plan.lo[2] - 4.0f);
    in.patch.nx = static_cast<std::int32_t>(std::ceil(plan.hi[0] + 4.0f) - in.patch.x0) + 1;
    in.patch.nz = static_cast<std::int32_t>(std::ceil(plan.hi[2] + 4.0f) - in.patch.z0) + 1;
    for (std::int32_t j = 0; j < in.patch.nz; ++j) {
      for (std::int32_t i = 0; i < in.patch.nx; ++i) {
        const float x = in.patch.x0 + static_cast<float>(i), z = in.patch.z0 + static_cast<float>(j);
        in.patch.heights.push_back(1.5f * std::sin(0.08f * x) + 1.0f * std::cos(0.06f * z) + 0.05f * (x + z));
      }
    }
    in.position = {50.0, 12.5, 67.0};
    return in;
  }();
  return input;
}

void BM_BuildCave(benchmark::State& state) {
  const BuildInput& input = DemoInput();
  std::uint32_t triangles = 0;
  for (auto _ : state) {
    const kemlin::caves::Built built = kemlin::caves::BuildCave(input);
    triangles = built.triangles;
    benchmark::DoNotOptimize(built.samples_cut);
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_BuildCave)->Unit(benchmark::kMillisecond);

// Baseline: SampleBricks + ExtractMesh alone over the same bricks of the same field.
void BM_SampleAndExtract(benchmark::State& state) {
  const BuildInput& input = DemoInput();
  const kemlin::caves::CaveShapeValues shape = kemlin::caves::ReadCaveShape();
  const kemlin::caves::CaveField field(input.plan, input.patch, {shape.lip_lift_m, shape.lip_m, shape.hole_m});
  const auto bricks = kemlin::caves::ListBricks(input.plan);
  std::size_t triangles = 0;
  for (auto _ : state) {
    triangles = 0;
    for (const auto& brick : bricks) {
      kemlin::procgen::volume::SampledVolume volume;
      kemlin::procgen::volume::SampleBricks(volume, field, kemlin::caves::kCaveGrid, brick);
      kemlin::procgen::volume::VolumeMesh mesh;
      kemlin::procgen::volume::ExtractMesh(mesh, volume, {0.1f, 0.0f});
      triangles += mesh.indices.size() / 3;
    }
    benchmark::DoNotOptimize(triangles);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_SampleAndExtract)->Unit(benchmark::kMillisecond);

}  // namespace

